/*
 * Reads a tab-separated table into an expdata line by line: each cleaned line is split by
 * fields_of, a header resets the table, and a data row appends its name, atof values and line
 * number.
 */
#include "table_reference.h"

#include <sys/types.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <utility>
#include <vector>

#include "fatal.h"

namespace {

// The fields of a line between its tabs; a tab at the very end adds no field.
std::vector<std::string> fields_of(const std::string& line) {
    std::vector<std::string> fields;
    size_t from = 0;
    // Empty fields between tabs are kept, so "a\t\tb" gives {"a","","b"}, while "a\tb\t" gives
    // {"a","b"}.
    for (size_t tab; (tab = line.find('\t', from)) != std::string::npos; from = tab + 1)
        fields.push_back(line.substr(from, tab - from));
    if (from < line.size()) fields.push_back(line.substr(from));
    return fields;
}

}  // namespace

void reference_read_lines(expdata& table, const std::string& path) {
    std::FILE* fp = std::fopen(path.c_str(), "r");
    if (fp == nullptr) fatal("cannot open file (" + path + ")");
    char* buf = nullptr;
    size_t cap = 0;
    size_t line_no = 0;
    for (;;) {
        // errno is cleared so that an ENOMEM failure can be told apart after getline.
        errno = 0;
        const ssize_t got = ::getline(&buf, &cap, fp);
        if (got < 0) {
            // ferror separates a read error from end of file; the buffer and stream are released
            // before leaving or failing.
            const bool failed = std::ferror(fp) != 0;
            const int error = errno;
            std::free(buf);
            std::fclose(fp);
            if (!failed) break;
            if (error == ENOMEM) throw std::bad_alloc();
            fatal("cannot read file (" + path + ")");
        }
        // line_no counts every line, skipped ones too, so row_line holds positions in the file.
        ++line_no;
        std::string line(buf, static_cast<size_t>(got));
        if (!line.empty() && line.back() == '\n') line.pop_back();
        line = line.substr(0, line.find('\r'));
        const std::vector<std::string> fields = fields_of(line);
        if (fields.size() < 2) continue;
        // An empty first field yields the terminating null here, so it is never taken as a header.
        if (fields[0][0] == '#') {
            table.cname.assign(fields.begin() + 1, fields.end());
            table.ncol = static_cast<int>(table.cname.size());
            table.rname.clear();
            table.dmatrix.clear();
            table.row_line.clear();
            continue;
        }
        table.rname.push_back(fields[0]);
        table_row values;
        for (size_t f = 1; f < fields.size(); ++f) values.push_back(std::atof(fields[f].c_str()));
        table.dmatrix.push_back(std::move(values));
        table.row_line.push_back(line_no);
    }
    table.nrow = static_cast<int>(table.rname.size());
}
