#pragma once
#include <cstddef>

// A rows x cols matrix of doubles as row pointers into one block that the
// allocator hands out already zeroed (a large block comes fresh from the
// kernel, so no page is touched until a step writes it). Transparent huge
// pages are asked for. When the block cannot be had, the run ends with "not
// enough memory for r rows.".
double** zeroed_matrix(size_t rows, size_t cols, int r);
// Ends the run with that message.
[[noreturn]] void not_enough_memory_for(int r);
// Releases a matrix of zeroed_matrix with its rows; null is allowed.
void release_matrix(double** m, size_t rows);
