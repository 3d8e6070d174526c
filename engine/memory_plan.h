#pragma once
#include <cstddef>

// The bytes a run of n objects, c columns and k clusters allocates, each
// stage stating its own beside the buffers it makes, in long double so that
// no product of two counts can overflow. planned_memory composes them: what
// lives for the whole run, and the largest of the stages that exist one at a
// time. Left out: buffers of a few kilobytes, and what exists before the
// object (the table as read, whose names and rows the object takes over),
// which the memory check finds already held.

// The settings that change what a run allocates: the projection exists only
// under seeding method 0, the ranking and the centred rows only under the
// measures that use them.
struct plan_settings {
    int cini_method;
    int distance_type;
};

// The object's own buffers (kmeans.cpp): those of a run, or, with
// ranks_block, also the block of data_rank that only the object made without
// a run's settings allocates.
long double object_bytes(size_t n, size_t c, size_t k, bool ranks_block = false);
// What of object_bytes is address space only: the part of the workers'
// stacks that no step touches.
long double untouched_stack_bytes(size_t n);
// The prepared rows of the distance phase (prepared_rows.cpp).
long double prepared_rows_bytes(size_t n, size_t c, int distance_type);
// The distance phase: its order, its slices, the ranking's scratch, the
// prepared rows and the workers' groups of own rows (distance_matrix.cpp).
long double distance_phase_bytes(size_t n, size_t c, int distance_type);
// The projection of seeding method 0, the library's storage included
// (projection.cpp).
long double projection_bytes(size_t n, size_t c, size_t k);
// The swap passes: the bookkeeping and the workers' trial scratch (swap_pass.cpp).
long double swap_pass_bytes(size_t n, size_t k);
// The report: its text buffers and its ordered member lists (report.cpp).
long double report_bytes(size_t n, size_t c, size_t k);

// What a run adds to what the process holds when it is planned: the address
// space it maps and the memory it touches, at the most of its course.
struct planned_memory {
    long double mapped = 0;
    long double resident = 0;
};

// The run of these settings. released is what the table as read holds and
// gives back at the hand-over, before the first stage (its mapped and its
// touched bytes): the object's buffers are all there while the table still
// is, and each stage comes after it.
planned_memory planned_memory_of(size_t n, size_t c, size_t k, const plan_settings& settings,
                                 const planned_memory& released = {});
// Whatever the settings (the object without a run's settings): every stage
// and data_rank's block counted, nothing released.
planned_memory planned_memory_of(size_t n, size_t c, size_t k);
