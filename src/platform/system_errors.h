#pragma once
// The system's error codes in the program's error numbers.

namespace miravel {

/// Maps an errno value of a failed file operation to the program's error number.
int Error_From_Errno(int errno_value);

}  // namespace miravel
