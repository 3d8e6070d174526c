#pragma once
#include <string>

// A table of rows x cols: header "#id", c0, c1, ...; row r named prefix + r,
// its values value(r, c).
template <typename Value>
std::string generated_table(int rows, int cols, const std::string& prefix, Value value) {
    std::string t = "#id";
    for (int c = 0; c < cols; ++c) t += "\tc" + std::to_string(c);
    t += "\n";
    for (int r = 0; r < rows; ++r) {
        t += prefix + std::to_string(r);
        for (int c = 0; c < cols; ++c) t += "\t" + value(r, c);
        t += "\n";
    }
    return t;
}
