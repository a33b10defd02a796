#include <sys/mman.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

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

std::int64_t Available_Memory() {
    std::int64_t available = Read_Number("/proc/meminfo", "MemAvailable:");
    if (available >= 0) available *= 1024;
    const std::int64_t group_max = Read_Number("/sys/fs/cgroup/memory.max", nullptr);
    const std::int64_t group_used = Read_Number("/sys/fs/cgroup/memory.current", nullptr);
    if (group_max >= 0 && group_used >= 0) {
        const std::int64_t group_free = group_max > group_used ? group_max - group_used : 0;
        available = available < 0 ? group_free : std::min(available, group_free);
    }
    return available;
}

Picture_Memory Allocate_Picture_Memory(std::size_t bytes) {
    const std::size_t length = bytes + Huge_Page;
    void* base =
        ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (base == MAP_FAILED) return {};
    // Start on a huge-page boundary so the kernel can back the whole picture with huge pages.
    const auto address = reinterpret_cast<std::uintptr_t>(base);
    auto* start = reinterpret_cast<unsigned char*>((address + Huge_Page - 1) &
                                                   ~std::uintptr_t(Huge_Page - 1));
    ::madvise(start, bytes, MADV_HUGEPAGE);
    auto* mapping = new (std::nothrow) Mapping{base, length};
    if (mapping == nullptr) {
        ::munmap(base, length);
        return {};
    }
    return {start, mapping};
}

void Free_Picture_Memory(void* token) {
    auto* mapping = static_cast<Mapping*>(token);
    ::munmap(mapping->base, mapping->length);
    delete mapping;
}

}  // namespace miravel::platform
