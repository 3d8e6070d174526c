#pragma once
#include <cstddef>

// How the report of a run is formatted: on one thread through one buffer, or
// by `workers` threads, each block of `lines_per_block` consecutive lines
// formatted into one of `blocks` buffers of `block_bytes` and written in
// order. A block whose text outgrows its buffer (a very long name, a very
// wide row) is written straight through once its turn has come, so the
// buffers never grow.
struct report_layout {
    int workers;
    size_t blocks;
    size_t block_bytes;
    size_t lines_per_block;
};

// The layout for a report of at most nrow member lines, ncol columns and k
// clusters, formatted by at most thread_n workers.
report_layout plan_report(int nrow, int ncol, int k, int thread_n);

// The most memory the report takes while it is written, beside the object's
// own buffers: its text buffers, its plan of the blocks and the sorting of a
// cluster's members. Small and bounded: at most 48 MiB of buffers whatever the
// table, and some 150 bytes per row and per cluster.
size_t report_working_bytes(int nrow, int ncol, int k, int thread_n);
