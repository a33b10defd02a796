#pragma once
// For tests that run in a child process (EXPECT_EXIT): a limit on the address space a little
// above what the process holds, so that a big allocation fails there and nowhere else.

#include "test_system_calls.h"

#include <QFile>

namespace miravel::test {

/// Limits this process's address space to what it holds now plus `extra` bytes; ends the
/// process with 90 or 91 when that cannot be done.
inline void Limit_Address_Space_To_Current_Plus(rlim_t extra) {
    QFile status(QStringLiteral("/proc/self/statm"));
    if (!status.open(QIODevice::ReadOnly)) _exit(90);
    const rlim_t pages = status.readAll().split(' ').value(0).toULongLong();
    const rlimit limit{pages * rlim_t(::sysconf(_SC_PAGESIZE)) + extra, RLIM_INFINITY};
    if (::setrlimit(RLIMIT_AS, &limit) != 0) _exit(91);
}

}  // namespace miravel::test
