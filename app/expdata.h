#pragma once
#include <cstddef>
#include <string>
#include <vector>

#include "table_rows.h"

typedef std::vector<std::string> string_st;

// How read_data spreads the reading of a file over threads.
struct read_plan {
    // Workers that parse a round, its parts (up to four a worker) taken in
    // turn; never more than the round has parts.
    std::size_t workers;
    // The least bytes of a part.
    std::size_t part_bytes;
    // Bytes taken from the file in each round, cut into parts at line ends
    // (more when one line is longer, never more than the file has left).
    std::size_t batch_bytes;
    // The first round of a pipe or other stream, whose length is not known,
    // so that a small one stays small; each full round of long rows doubles
    // the next, up to batch_bytes.
    std::size_t stream_bytes = std::size_t{64} << 10;
};

// Fewer rows than these are made or given back faster on one thread than
// threads start.
inline constexpr std::size_t rows_worth_workers = 16384;

// The plan of a run: a worker per core, parts of at least 512 KiB, and rounds
// of 4 MiB per worker up to 32 MiB, so that the text held at once stays
// small beside the rows whatever the number of cores; a round of short rows
// is a part for each worker.
read_plan machine_read_plan();

// The input table as read from the file: row names, column names and one
// vector of values per row, in file order.
class expdata {
public:
    int nrow;
    int sub_nrow;
    int ncol;
    std::vector<table_row> dmatrix;
    std::vector<std::string> rname;
    std::vector<std::string> cname;
    std::vector<int> jgroup;
    std::vector<int> sub_index;
    // 1-based line number in the file of each row, in step with rname.
    std::vector<std::size_t> row_line;

    expdata();
    virtual ~expdata();

    // The table in file order: a file that makes one part is parsed on the
    // calling thread, a larger one on several.
    void read_data(std::string file_name);
    void read_data(std::string file_name, const read_plan& plan);
    void subsample(int j);
    // Hand the table (the sample's rows under fill_subdata) to the object's
    // buffers, moving the names and releasing each row once copied: the
    // reader holds no table afterwards.
    void fill_data(std::string* rlab, std::string* clab, double** sdata);
    void fill_subdata(std::string* rlab, std::string* clab, double** sdata);
    // The memory that the hand-over gives back to the system, mapped and
    // touched: the rows kept in the pool's chunks and in slabs, each unmapped
    // with its last row.
    struct held_bytes {
        std::size_t mapped, touched;
    };
    held_bytes given_back() const;
    // Ends the run with a message when the table has no header line, no row,
    // or a row with fewer values than column names.
    void check_table(const std::string& file_name);

private:
    friend struct expdata_probe;  // tests reach the line helpers
    struct table_part;            // the rows of one part of the file
    // A line's text up to its first carriage return: the string form of the
    // cut that the part parser makes in place.
    void trim_string(std::string& src);
    static string_st str_split(std::string& src, std::string delimit);
    void save_cname(string_st& split_vec);
    void release_table();
    void hand_over(std::string* rlab, std::string* clab, double** sdata, int rows, const int* index);
    static void parse_part(char* begin, char* end, table_part& part);
    void put_part(table_part& part, std::size_t first, std::size_t line_base);
    void join_round(std::vector<table_part>& parts, std::size_t& line_base, std::size_t workers, bool keep_room);
    void reserve_rows(std::size_t rows);
    static bool cut_part_row(char* begin, char* end, std::string& name, std::vector<double>& values);
};
