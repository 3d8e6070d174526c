// In place of the program's memory check: prints what the check would ask for,
// as the totals of the process it compares with each limit, and refuses
// nothing.
#include <cstdio>

#include "memory_check.h"
#include "memory_limits.h"

void check_memory(const planned_memory& need, int r) {
    const memory_use use = current_memory_use();
    std::fprintf(stderr, "memory plan: %d rows, address space %.0Lf bytes, resident %.0Lf bytes\n", r,
                 use.mapped + need.mapped, use.resident + need.resident);
}
