#pragma once
// The memory limits Linux sets on a group of processes (control groups, versions 1 and 2).

#include <cstdint>
#include <string>

namespace miravel::platform {

/// What the memory limits of the process's control group and of every group above it leave
/// free: the least of version 2's memory.max less memory.current and version 1's
/// memory.limit_in_bytes less memory.usage_in_bytes. `root` is where the groups are mounted
/// (/sys/fs/cgroup), `self` the text of /proc/self/cgroup. -1 when no limit is set.
std::int64_t Control_Group_Free(const std::string& root, const std::string& self);

}  // namespace miravel::platform
