#include "platform/system_errors.h"

#include <cerrno>

#include "common/errors.h"

namespace miravel {

// The C runtime's errno values; the system's own calls report through Error_From_Windows.
int Error_From_Errno(int errno_value) {
    switch (errno_value) {
        case ENOENT: return Err_File_Not_Found;
        case ENOTDIR: return Err_Path_Not_Found;
        case EACCES:
        case EPERM:
        case EROFS: return Err_Permission_Denied;
        case ENOSPC: return Err_Disk_Full;
        case ENOMEM: return Err_Out_Of_Memory;
        case ENAMETOOLONG:
        case EINVAL: return Err_Bad_File_Name;
        case EIO: return Err_Device_IO;
        default: return Err_Path_File_Access;
    }
}

}  // namespace miravel
