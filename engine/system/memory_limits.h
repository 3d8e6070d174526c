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

// Bytes the process may still take: the smallest of physical memory less the
// resident set, RLIMIT_AS less the address space mapped, RLIMIT_DATA less the
// data mapped, and the memory cgroup's limit less the resident set. Nothing
// when no limit is known.
std::optional<long double> memory_headroom();

// Has every thread allocate from the one arena of the process. The allocator
// would otherwise reserve tens of megabytes of address space for each thread
// that allocates, room that the memory check cannot foresee and that a later
// buffer of the plan then lacks under an address-space or data limit.
void share_one_allocator_arena();
