#pragma once
// The system calls that tests about Linux facilities use: FIFOs, links, file modes, the user's
// id, resource limits, mounts, malloc's arenas. The Windows build takes
// windows/test_system_calls.h instead.

#include <fcntl.h>
#include <malloc.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
