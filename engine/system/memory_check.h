#pragma once
#include "memory_plan.h"

// Ends the run with "not enough memory for r rows." unless the process can
// take need beside what it holds now, within every limit known. Alone in its
// file, so that a benchmark build can put one in its place that reports the
// need and lets the run go on.
void check_memory(const planned_memory& need, int r);
