#pragma once
#include <cstddef>
#include <string>
#include <vector>

typedef std::vector<std::string> string_st;

// The input table as read from the file: row names, column names and one
// vector of values per row, in file order.
class expdata {
public:
    int nrow;
    int sub_nrow;
    int ncol;
    std::vector<std::vector<double>> dmatrix;
    std::vector<std::string> rname;
    std::vector<std::string> cname;
    std::vector<int> jgroup;
    std::vector<int> sub_index;
    // 1-based line number in the file of each row, in step with rname.
    std::vector<std::size_t> row_line;

    expdata();
    virtual ~expdata();

    void read_data(std::string file_name);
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
    void trim_string(std::string& src);
    string_st str_split(std::string& src, std::string delimit);
    void save_cname(string_st& split_vec);
    void release_table();
};
