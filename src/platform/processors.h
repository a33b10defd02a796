#pragma once
// How many processors this process may run on, and how many of them nothing else wants now.

#include <string>
#include <string_view>

namespace miravel::platform {

/// The processors this process may use (those of its affinity mask, and no more than the
/// processor quota of its control group on Linux or of its job on Windows), at least 1.
int Processor_Count();

/// The threads of the whole machine that are running or waiting for a processor right now
/// (the caller among them), or -1 when the system does not say.
int Runnable_Threads();

/// How many of Processor_Count's processors other work leaves to this process now: one fewer
/// for each runnable thread beyond the `own` that are this process's (the caller's among
/// them). At least 1, the caller's own.
int Free_Processors(int own);

/// The runnable threads in the text of /proc/loadavg ("0.50 0.40 0.30 3/271 30443": 3), or -1.
int Runnable_Of_Load_Average(std::string_view text);

/// The processors a control group's quota leaves, rounded up: version 2's cpu.max ("150000
/// 100000": 2), version 1's cpu.cfs_quota_us over cpu.cfs_period_us, the least of the group's
/// and those of the groups above it. `root` is where the groups are mounted (/sys/fs/cgroup),
/// `self` the text of /proc/self/cgroup. -1 when no quota is set.
int Control_Group_Processors(const std::string& root, const std::string& self);

}  // namespace miravel::platform
