#include <windows.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/processors.h"

namespace miravel::platform {

int Processor_Count() {
    SYSTEM_INFO info{};
    ::GetSystemInfo(&info);
    int count = int(info.dwNumberOfProcessors);
    DWORD_PTR process_mask = 0, system_mask = 0;
    if (::GetProcessAffinityMask(::GetCurrentProcess(), &process_mask, &system_mask) && process_mask != 0)
        count = std::min(count, std::popcount(std::uint64_t(process_mask)));
    // A job (a container, a service's limits) may cap the processor time of all its processes.
    JOBOBJECT_CPU_RATE_CONTROL_INFORMATION rate{};
    if (::QueryInformationJobObject(nullptr, JobObjectCpuRateControlInformation, &rate, sizeof rate,
                                    nullptr) &&
        (rate.ControlFlags & JOB_OBJECT_CPU_RATE_CONTROL_ENABLE) &&
        (rate.ControlFlags & JOB_OBJECT_CPU_RATE_CONTROL_HARD_CAP) && rate.CpuRate > 0) {
        // In hundredths of a percent of every processor of the machine.
        const long long all = static_cast<long long>(info.dwNumberOfProcessors) * rate.CpuRate;
        count = std::min(count, int((all + 9999) / 10000));
    }
    return std::max(1, count);
}

int Runnable_Threads() {
    // The system's list of processes and their threads (NtQuerySystemInformation's
    // SystemProcessInformation, 5) gives each thread's scheduling state. Its layout on x64:
    // an entry's next-entry offset at 0, thread count at 4, process id at 0x50, then its
    // threads from 0x100 on, 0x50 bytes each, the state at 0x44 of each.
    if (sizeof(void*) != 8) return -1;
    using Query = LONG(WINAPI*)(int, void*, ULONG, ULONG*);
    static const Query query = [] {
        const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
        return ntdll ? reinterpret_cast<Query>(
                           reinterpret_cast<void*>(::GetProcAddress(ntdll, "NtQuerySystemInformation")))
                     : nullptr;
    }();
    if (query == nullptr) return -1;
    std::vector<unsigned char> list(256 * 1024);
    constexpr LONG Length_Mismatch = LONG(0xC0000004);
    for (int tries = 0;; ++tries) {
        ULONG needed = 0;
        const LONG status = query(5, list.data(), ULONG(list.size()), &needed);
        if (status == 0) break;
        if (status != Length_Mismatch || tries >= 4) return -1;
        list.resize(std::max<std::size_t>(list.size() * 2, std::size_t(needed) + 64 * 1024));
    }
    const auto read32 = [&](std::size_t at) {
        std::uint32_t v = 0;
        if (at + 4 <= list.size()) std::memcpy(&v, list.data() + at, 4);
        return v;
    };
    const auto read64 = [&](std::size_t at) {
        std::uint64_t v = 0;
        if (at + 8 <= list.size()) std::memcpy(&v, list.data() + at, 8);
        return v;
    };
    int runnable = 0;
    for (std::size_t entry = 0;;) {
        const std::uint32_t next = read32(entry), threads = read32(entry + 4);
        // The idle process's threads "run" on the idle processors.
        if (read64(entry + 0x50) != 0) {
            for (std::uint32_t t = 0; t < threads; ++t) {
                const std::size_t at = entry + 0x100 + std::size_t(t) * 0x50 + 0x44;
                if (at + 4 > list.size()) break;
                // Ready, running, chosen to run next, or ready on another processor.
                const std::uint32_t state = read32(at);
                if (state == 1 || state == 2 || state == 3 || state == 7) ++runnable;
            }
        }
        if (next == 0 || entry + next >= list.size()) break;
        entry += next;
    }
    return runnable;
}

// Windows has no control groups; a job's processor cap is asked in Processor_Count.
int Control_Group_Processors(const std::string&, const std::string&) { return -1; }

}  // namespace miravel::platform
