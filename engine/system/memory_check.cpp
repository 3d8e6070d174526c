/*
 * Refuses a run whose planned bytes exceed any memory limit known now.
 */
#include "memory_check.h"

#include "memory_limits.h"
#include "zeroed_matrix.h"

void check_memory(const planned_memory& need, int r) {
    if (!fits_within(need.mapped, need.resident, current_memory_use(), current_memory_bounds()))
        not_enough_memory_for(r);
}
