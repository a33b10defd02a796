#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

#include <fstream>
#include <sstream>

#include "platform/control_group.h"
#include "platform/memory.h"

namespace miravel::platform {

namespace {

constexpr std::size_t Huge_Page = 2 << 20;

// A number from a kernel file, or -1 when it is absent or not a number ("max").
std::int64_t Read_Number(const char* path, const char* key) {
    std::FILE* file = std::fopen(path, "re");
    if (!file) return -1;
    std::int64_t result = -1;
    char line[256];
    const std::size_t key_length = key ? std::strlen(key) : 0;
    while (std::fgets(line, sizeof line, file)) {
        if (key && std::strncmp(line, key, key_length) != 0) continue;
        long long value = 0;
        if (std::sscanf(line + key_length, " %lld", &value) == 1) result = value;
        break;
    }
    std::fclose(file);
    return result;
}

struct Mapping {
    void* base;
    std::size_t length;
};

}  // namespace

namespace {

bool Is_Folder(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// What one group's limit leaves free, -1 when it sets none. Version 1 writes its "no limit" as
// a number near 2^63.
std::int64_t Group_Free(const std::string& folder, const char* limit_file, const char* used_file) {
    const std::int64_t limit = Read_Number((folder + '/' + limit_file).c_str(), nullptr);
    const std::int64_t used = Read_Number((folder + '/' + used_file).c_str(), nullptr);
    if (limit < 0 || used < 0 || limit >= (std::int64_t(1) << 62)) return -1;
    return limit > used ? limit - used : 0;
}

// The least that the group at `base` + `path` and the groups above it, up to `base`, leave free.
std::int64_t Hierarchy_Free(const std::string& base, std::string path, const char* limit_file,
                            const char* used_file) {
    // Inside a container the mount may show only the container's own group, as its root.
    if (!Is_Folder(base + path)) path.clear();
    std::int64_t least = -1;
    for (;;) {
        const std::int64_t free = Group_Free(base + path, limit_file, used_file);
        if (free >= 0 && (least < 0 || free < least)) least = free;
        if (path.empty() || path == "/") break;
        path.erase(path.rfind('/'));
    }
    return least;
}

// What the address-space limit (ulimit -v) leaves to this process, -1 when there is none.
std::int64_t Address_Space_Free() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return -1;
    const std::int64_t pages = Read_Number("/proc/self/statm", nullptr);
    if (pages < 0) return -1;
    const std::int64_t used = pages * ::sysconf(_SC_PAGESIZE);
    const std::int64_t most = std::int64_t(limit.rlim_cur);
    return most > used ? most - used : 0;
}

std::int64_t Least(std::int64_t a, std::int64_t b) {
    if (a < 0) return b;
    if (b < 0) return a;
    return std::min(a, b);
}

}  // namespace

std::int64_t Control_Group_Free(const std::string& root, const std::string& self) {
    std::int64_t least = -1;
    for (const Control_Group& group : Control_Groups(root, self, "memory")) {
        least = Least(least, group.version2
                                 ? Hierarchy_Free(group.mount, group.path, "memory.max",
                                                  "memory.current")
                                 : Hierarchy_Free(group.mount, group.path,
                                                  "memory.limit_in_bytes", "memory.usage_in_bytes"));
    }
    return least;
}

std::int64_t Available_Memory() {
    std::int64_t available = Read_Number("/proc/meminfo", "MemAvailable:");
    if (available >= 0) available *= 1024;
    std::ifstream self("/proc/self/cgroup");
    std::stringstream text;
    text << self.rdbuf();
    available = Least(available, Control_Group_Free("/sys/fs/cgroup", text.str()));
    return Least(available, Address_Space_Free());
}

Picture_Memory Allocate_Picture_Memory(std::size_t bytes) {
    // A picture of a huge page or more ends on a huge-page boundary too: its last part, in
    // small pages, would cost a fault per 4 KB (a 1 MP picture: 0.5 ms of its 4 MB's 0.7 ms).
    // The part past the picture is touched only in that last huge page: under 2 MB.
    const std::size_t span =
        bytes >= Huge_Page ? (bytes + Huge_Page - 1) / Huge_Page * Huge_Page : bytes;
    if (span < bytes) return {};
    const std::size_t length = span + Huge_Page;
    void* base =
        ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (base == MAP_FAILED) return {};
    // Start on a huge-page boundary so the kernel can back the whole picture with huge pages.
    const auto address = reinterpret_cast<std::uintptr_t>(base);
    auto* start = reinterpret_cast<unsigned char*>((address + Huge_Page - 1) &
                                                   ~std::uintptr_t(Huge_Page - 1));
    ::madvise(start, span, MADV_HUGEPAGE);
    auto* mapping = new (std::nothrow) Mapping{base, length};
    if (mapping == nullptr) {
        ::munmap(base, length);
        return {};
    }
    return {start, mapping};
}

void Prepare_Picture_Memory(const unsigned char* start, std::size_t bytes) {
    static const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    const auto from = reinterpret_cast<std::uintptr_t>(start) & ~(page - 1);
    const auto to = reinterpret_cast<std::uintptr_t>(start) + bytes;
    // Faults the pages in as a write would, without writing. Kernels before 5.14 refuse it; the
    // pages then come as they are first written.
    ::madvise(reinterpret_cast<void*>(from), to - from, MADV_POPULATE_WRITE);
}

void Free_Picture_Memory(void* token) {
    auto* mapping = static_cast<Mapping*>(token);
    ::munmap(mapping->base, mapping->length);
    delete mapping;
}

}  // namespace miravel::platform
