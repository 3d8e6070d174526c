#pragma once
#include <cstdint>
#include <optional>
#include <string>

// How much memory a run may still take, so that a job too large for it is
// refused before its buffers are allocated.

// The limit of the memory cgroup that self_cgroup (a file in the form of
// /proc/self/cgroup) names for the process: the smallest memory.max (cgroup
// v2) or memory.limit_in_bytes (v1, under the directory of the memory
// controller) of its own cgroup and of every cgroup above it, all under
// cgroup_root. A file that cannot be read or that says "max" sets no limit.
std::optional<uint64_t> cgroup_memory_limit(const std::string& cgroup_root, const std::string& self_cgroup);

// What the process holds now, in bytes: its address space, its data
// mappings and its resident set (0 where /proc cannot tell).
struct memory_use {
    long double mapped = 0, data = 0, resident = 0;
};
memory_use current_memory_use();

// The limits a run must keep within, each on what it measures: RLIMIT_AS on
// the address space, RLIMIT_DATA on the data mappings, physical memory and
// the memory cgroup's limit on the resident set. Unset where none is known.
struct memory_bounds {
    std::optional<long double> address_space, data, physical, cgroup;
};
memory_bounds current_memory_bounds(const std::string& cgroup_root = "/sys/fs/cgroup",
                                    const std::string& self_cgroup = "/proc/self/cgroup");

// Whether the process, holding use, can take mapped more bytes of address
// space (all of it private data) and resident more of memory within bounds.
bool fits_within(long double mapped, long double resident, const memory_use& use, const memory_bounds& bounds);

// Has every thread allocate from the one arena of the process. The allocator
// would otherwise reserve tens of megabytes of address space for each thread
// that allocates, room that the memory check cannot foresee and that a later
// buffer of the plan then lacks under an address-space or data limit.
void share_one_allocator_arena();

// While one lives, the allocator keeps the large blocks given back to it for
// the next request rather than unmapping them. A step that allocates and
// frees the same large temporaries round after round (the library's
// eigensolver does) then has its pages zeroed by the system once rather than
// every round; it holds no more at once than it would with the blocks
// unmapped. When it goes, large blocks are mapped on their own again and the
// pages kept are given back to the system. One at a time, made and ended on
// one thread.
class large_blocks_kept {
public:
    large_blocks_kept();
    ~large_blocks_kept();
    large_blocks_kept(const large_blocks_kept&) = delete;
    large_blocks_kept& operator=(const large_blocks_kept&) = delete;
};
