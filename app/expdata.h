#pragma once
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

    expdata();
    virtual ~expdata();

    void read_data(std::string file_name);
    void subsample(int j);
    void fill_data(std::string* rlab, std::string* clab, double** sdata);
    void fill_subdata(std::string* rlab, std::string* clab, double** sdata);

private:
    void trim_string(std::string& src);
    string_st str_split(std::string& src, std::string delimit);
    void save_cname(string_st& split_vec);
    void save_data(string_st& split_vec);
};
