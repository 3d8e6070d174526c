#pragma once
#include <cstddef>

// Asks the kernel to back the whole huge pages inside [block, block + bytes)
// with huge pages. Meant for a large buffer before its first write: it is
// then faulted in a few large pages rather than in a great many small ones.
// Only advice: nothing changes where the kernel does not take it.
void ask_for_huge_pages(void* block, size_t bytes);

// Has the kernel fault in the whole pages inside [block, block + bytes) now,
// in one step, ready to be written. Meant for a buffer about to be filled
// at once: faulting its pages one at a time costs many times more, most on
// a virtual machine. Only advice, like the above.
void populate_pages(void* block, size_t bytes);
