#pragma once
#include <string>

#include "expdata.h"

// The table rules one line at a time, in the most direct form: each line
// taken by getline, cut at its first carriage return, split into field
// strings, and stored as a header (its first field beginning with "#", two
// fields or more: the rows above it dropped) or a data row (two fields or
// more, each value converted by atof). Fills the public members of table as
// read_data does; ends with the program's message when the file cannot be
// opened or read.
void reference_read_lines(expdata& table, const std::string& path);
