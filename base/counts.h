#pragma once
#include <cstddef>

// An int count as a size, for indexing the buffers; a negative count is none.
inline size_t count_of(int n) { return n > 0 ? static_cast<size_t>(n) : 0; }
