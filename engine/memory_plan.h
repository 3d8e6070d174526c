#pragma once
#include <cstddef>

// The bytes a run of n objects, c columns and k clusters allocates, each
// stage stating its own beside the buffers it makes, in long double so that
// no product of two counts can overflow. planned_bytes composes them: what
// lives for the whole run, and the largest of the stages that exist one at a
// time. Left out: buffers of a few kilobytes, and what exists before the
// object (the table as read, whose names and rows the object takes over),
// which the memory check finds already held.

// The object's own buffers and the workers' stacks (kmeans.cpp).
long double object_bytes(size_t n, size_t c, size_t k);
// The prepared rows of the distance phase (prepared_rows.cpp).
long double prepared_rows_bytes(size_t n, size_t c);
// The distance phase: its order, its slices, the prepared rows and the
// workers' groups of own rows (distance_matrix.cpp).
long double distance_phase_bytes(size_t n, size_t c);
// The projection of seeding method 0, the library's storage included
// (projection.cpp).
long double projection_bytes(size_t n, size_t c, size_t k);
// The swap passes: the bookkeeping and the workers' trial scratch (swap_pass.cpp).
long double swap_pass_bytes(size_t n, size_t k);
// The report: its text buffers and its ordered member lists (report.cpp).
long double report_bytes(size_t n, size_t c, size_t k);

long double planned_bytes(size_t n, size_t c, size_t k);
