/*
 * Folds errno values into the program's smaller set of error numbers with one switch.
 */
#include <cerrno>

#include "common/errors.h"
#include "platform/system_errors.h"

namespace miravel {

int Error_From_Errno(int errno_value) {
    switch (errno_value) {
        case ENOENT:
            return Err_File_Not_Found;
        case ENOTDIR:
            return Err_Path_Not_Found;
        case EACCES:
        case EPERM:
        case EROFS:
            return Err_Permission_Denied;
        // A used-up quota counts as a full disk.
        case ENOSPC:
        case EDQUOT:
            return Err_Disk_Full;
        case ENOMEM:
            return Err_Out_Of_Memory;
        case ENAMETOOLONG:
            return Err_Bad_File_Name;
        case EIO:
            return Err_Device_IO;
        // Even 0 lands here, so the value must come from a call that failed.
        default:
            return Err_Path_File_Access;
    }
}

}  // namespace miravel
