#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <vector>

#include "platform/control_group.h"
#include "platform/processors.h"

namespace miravel::platform {

namespace {

// The whole of a small kernel file, or "" when it cannot be read.
std::string Read_Small_File(const std::string& path) {
    const int file = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (file < 0) return {};
    char buffer[512];
    const ssize_t got = ::read(file, buffer, sizeof buffer);
    ::close(file);
    return got > 0 ? std::string(buffer, std::size_t(got)) : std::string();
}

bool Is_Folder(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// The processors one group's quota leaves, rounded up; -1 when it sets none.
int Quota_Processors(long long quota, long long period) {
    if (quota <= 0 || period <= 0) return -1;
    return int(std::min<long long>((quota + period - 1) / period, 1 << 20));
}

int Group_Processors(const std::string& folder, bool version2) {
    long long quota = -1, period = -1;
    if (version2) {
        // "max 100000" sets none.
        const std::string text = Read_Small_File(folder + "/cpu.max");
        if (std::sscanf(text.c_str(), "%lld %lld", &quota, &period) != 2) return -1;
    } else {
        const std::string q = Read_Small_File(folder + "/cpu.cfs_quota_us");
        const std::string p = Read_Small_File(folder + "/cpu.cfs_period_us");
        if (std::sscanf(q.c_str(), "%lld", &quota) != 1 || std::sscanf(p.c_str(), "%lld", &period) != 1)
            return -1;
    }
    return Quota_Processors(quota, period);
}

// The least that the group at `base` + `path` and the groups above it, up to `base`, leave.
int Hierarchy_Processors(const std::string& base, std::string path, bool version2) {
    // Inside a container the mount may show only the container's own group, as its root.
    if (!Is_Folder(base + path)) path.clear();
    int least = -1;
    for (;;) {
        const int processors = Group_Processors(base + path, version2);
        if (processors > 0 && (least < 0 || processors < least)) least = processors;
        if (path.empty() || path == "/") break;
        path.erase(path.rfind('/'));
    }
    return least;
}

int Least(int a, int b) {
    if (a < 0) return b;
    if (b < 0) return a;
    return std::min(a, b);
}

}  // namespace

int Control_Group_Processors(const std::string& root, const std::string& self) {
    int least = -1;
    for (const Control_Group& group : Control_Groups(root, self, "cpu"))
        least = Least(least, Hierarchy_Processors(group.mount, group.path, group.version2));
    return least;
}

int Processor_Count() {
    // A group's quota is set from outside and seldom changes: read once.
    static const int quota = [] {
        std::ifstream self("/proc/self/cgroup");
        std::stringstream text;
        text << self.rdbuf();
        return Control_Group_Processors("/sys/fs/cgroup", text.str());
    }();
    int count = -1;
    // Machines with more processors than one set holds need a larger set.
    for (std::size_t sets = 1; sets <= 64 && count < 0; sets *= 2) {
        std::vector<cpu_set_t> mask(sets);
        if (::sched_getaffinity(0, sets * sizeof(cpu_set_t), mask.data()) == 0)
            count = CPU_COUNT_S(sets * sizeof(cpu_set_t), mask.data());
    }
    if (count < 1) count = int(std::max(1L, ::sysconf(_SC_NPROCESSORS_ONLN)));
    if (quota > 0) count = std::min(count, quota);
    return std::max(1, count);
}

int Runnable_Threads() { return Runnable_Of_Load_Average(Read_Small_File("/proc/loadavg")); }

}  // namespace miravel::platform
