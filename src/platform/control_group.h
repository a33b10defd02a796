#pragma once
// The limits Linux sets on a group of processes (control groups, versions 1 and 2).

#include <cstdint>
#include <string>
#include <vector>

namespace miravel::platform {

/// One hierarchy the process's group lies in: the folder it is mounted at, the group's path
/// below it ("" for the root) and whether it is version 2's.
struct Control_Group {
    std::string mount;
    std::string path;
    bool version2 = false;
};

/// The hierarchies that `self` (the text of /proc/self/cgroup) names for `controller` ("cpu",
/// "memory"), mounted under `root` (/sys/fs/cgroup): version 2's at the root and beside version 1
/// under "unified", version 1's under the controller's own name.
std::vector<Control_Group> Control_Groups(const std::string& root, const std::string& self,
                                          const std::string& controller);

/// What the memory limits of the process's control group and of every group above it leave
/// free: the least of version 2's memory.max less memory.current and version 1's
/// memory.limit_in_bytes less memory.usage_in_bytes. `root` is where the groups are mounted
/// (/sys/fs/cgroup), `self` the text of /proc/self/cgroup. -1 when no limit is set.
std::int64_t Control_Group_Free(const std::string& root, const std::string& self);

}  // namespace miravel::platform
