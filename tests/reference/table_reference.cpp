#include "table_reference.h"

#include <cstdlib>
#include <utility>
#include <vector>

void reference_save_data(expdata& table, string_st& split_vec) {
    table.rname.push_back(split_vec[0]);
    table_row values;
    values.reserve(split_vec.size() - 1);
    for (size_t f = 1; f < split_vec.size(); ++f) values.push_back(std::atof(split_vec[f].c_str()));
    table.dmatrix.push_back(std::move(values));
}
