#pragma once
#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

#include "table_rows.h"

typedef std::vector<std::string> string_st;

// How read_data spreads the reading of a file over threads.
struct read_plan {
    // Workers that parse a round, its parts (up to four a worker) taken in
    // turn.
    std::size_t workers;
    // The least bytes of a part. A regular file smaller than this is read line
    // by line on the calling thread.
    std::size_t part_bytes;
    // Bytes taken from the file in each round, cut into parts at line ends
    // (more when one line is longer).
    std::size_t batch_bytes;
};

// The plan of a run: a worker per core, parts of at least 1 MiB, and rounds
// of 4 MiB per worker, so that the text held at once stays small beside the
// rows.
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

    // The table in file order, parsed on several threads.
    void read_data(std::string file_name);
    void read_data(std::string file_name, const read_plan& plan);
    // The same reading, line by line on the calling thread: the form for a
    // small file, and the one the threaded reading is held to.
    void read_lines(std::string file_name);
    void subsample(int j);
    // Hand the table (the sample's rows under fill_subdata) to the object's
    // buffers, moving the names and releasing each row once copied: the
    // reader holds no table afterwards.
    void fill_data(std::string* rlab, std::string* clab, double** sdata);
    void fill_subdata(std::string* rlab, std::string* clab, double** sdata);
    // Ends the run with a message when the table has no header line, no row,
    // or a row with fewer values than column names.
    void check_table(const std::string& file_name);

private:
    friend struct expdata_probe;  // tests reach the line helpers
    struct table_part;            // the rows of one part of the file
    void trim_string(std::string& src);
    static string_st str_split(std::string& src, std::string delimit);
    void save_cname(string_st& split_vec);
    void release_table();
    void hand_over(std::string* rlab, std::string* clab, double** sdata, int rows, const int* index);
    void read_lines_from(std::FILE* fp, const std::string& file_name);
    static void parse_part(char* begin, char* end, table_part& part);
    void take_part(table_part& part, std::size_t line_base);
    // A value field [from, to) as atof reads it; *to must be writable.
    static double field_value(char* from, char* to);
    static const char* plain_number(const char* from, const char* end);
    static double convert_field(char* from, char* to, bool plain);
    static bool cut_part_row(char* begin, char* end, std::string& name, table_row& values,
                             std::size_t& width);
};
