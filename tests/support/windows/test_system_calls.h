#pragma once
// Stand-ins for the Linux calls that tests about Linux facilities use (FIFOs, links, file
// modes, the user's id, resource limits, mounts), so that their files compile for Windows. The
// cases that use them are left out of the Windows suite (tests/windows_left_out.cmake); a
// stand-in reached all the same ends the test program with its name.

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>

namespace miravel::test {
[[noreturn]] inline void Linux_Call_Reached(const char* call) {
    std::fprintf(stderr, "%s: a Linux-only call reached in the Windows suite\n", call);
    std::abort();
}
}  // namespace miravel::test

using rlim_t = unsigned long long;
struct rlimit {
    rlim_t rlim_cur;
    rlim_t rlim_max;
};
inline constexpr rlim_t RLIM_INFINITY = ~rlim_t(0);
inline constexpr int RLIMIT_FSIZE = 1;
inline constexpr int RLIMIT_AS = 9;
inline constexpr int _SC_PAGESIZE = 30;
inline constexpr int MNT_DETACH = 2;
inline constexpr int M_ARENA_MAX = -8;
#ifndef SIGXFSZ
#define SIGXFSZ SIGTERM
#endif
inline int mkfifo(const char*, int) { miravel::test::Linux_Call_Reached("mkfifo"); }
inline int symlink(const char*, const char*) { miravel::test::Linux_Call_Reached("symlink"); }
inline int lstat(const char*, struct stat*) { miravel::test::Linux_Call_Reached("lstat"); }
inline int ftruncate(int, long long) { miravel::test::Linux_Call_Reached("ftruncate"); }
inline long long pwrite(int, const void*, unsigned long long, long long) {
    miravel::test::Linux_Call_Reached("pwrite");
}
inline int chown(const char*, unsigned, unsigned) { miravel::test::Linux_Call_Reached("chown"); }
inline long sysconf(int) { miravel::test::Linux_Call_Reached("sysconf"); }
inline unsigned geteuid() { miravel::test::Linux_Call_Reached("geteuid"); }
inline int getrlimit(int, rlimit*) { miravel::test::Linux_Call_Reached("getrlimit"); }
inline int setrlimit(int, const rlimit*) { miravel::test::Linux_Call_Reached("setrlimit"); }
inline int mount(const char*, const char*, const char*, unsigned long, const void*) {
    miravel::test::Linux_Call_Reached("mount");
}
inline int umount2(const char*, int) { miravel::test::Linux_Call_Reached("umount2"); }
inline int mallopt(int, int) { miravel::test::Linux_Call_Reached("mallopt"); }
