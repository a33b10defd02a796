#include "platform/memory.h"
#include "platform/control_group.h"

#include <windows.h>
// After windows.h, which it needs.
#include <psapi.h>

#include <algorithm>

namespace miravel::platform {

std::int64_t Available_Memory() {
    MEMORYSTATUSEX status{};
    status.dwLength = sizeof status;
    if (!::GlobalMemoryStatusEx(&status)) return -1;
    // Physical memory not in use, and no more than the process's address space has room for.
    std::int64_t available = std::int64_t(std::min(status.ullAvailPhys, status.ullAvailVirtual));
    // A job object (a container, a service's limits) may cap the process's memory below that.
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION job{};
    PROCESS_MEMORY_COUNTERS_EX used{};
    used.cb = sizeof used;
    if (::QueryInformationJobObject(nullptr, JobObjectExtendedLimitInformation, &job, sizeof job,
                                    nullptr) &&
        (job.BasicLimitInformation.LimitFlags & JOB_OBJECT_LIMIT_PROCESS_MEMORY) &&
        ::K32GetProcessMemoryInfo(::GetCurrentProcess(),
                                  reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&used), sizeof used)) {
        const std::int64_t limit = std::int64_t(job.ProcessMemoryLimit);
        const std::int64_t in_use = std::int64_t(used.PrivateUsage);
        available = std::min(available, limit > in_use ? limit - in_use : 0);
    }
    return available;
}

Picture_Memory Allocate_Picture_Memory(std::size_t bytes) {
    // Fresh pages of their own, zeroed by the system and given back whole when the picture goes.
    void* base = ::VirtualAlloc(nullptr, bytes, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
    if (base == nullptr) return {};
    return {static_cast<unsigned char*>(base), base};
}

// The committed pages come as they are first written; no call faults them in ahead without
// writing them.
void Prepare_Picture_Memory(const unsigned char*, std::size_t) {}

void Free_Picture_Memory(void* token) { ::VirtualFree(token, 0, MEM_RELEASE); }

}  // namespace miravel::platform

namespace miravel::platform {

// Windows has no control groups; its job objects are asked in Available_Memory.
std::int64_t Control_Group_Free(const std::string&, const std::string&) { return -1; }

}  // namespace miravel::platform
