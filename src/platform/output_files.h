#pragma once
// Files a run writes beside its output (the report page and the folder of its pictures), by
// native names (native_files.h), without Qt.

#include <cstdint>
#include <source_location>
#include <string>
#include <string_view>

namespace miravel::platform {

/// The process's current folder as a native name, for making relative names absolute.
/// Throws Miravel_Error.
std::string Working_Folder(std::source_location where = std::source_location::current());

/// Whether the native name is absolute ("/..." here; a drive or a share on Windows).
bool Is_Absolute_Name(std::string_view native_name);

/// Makes the folder, unless a folder of that name is there already. Throws Miravel_Error.
void Make_Folder(const std::string& native_name,
                 std::source_location where = std::source_location::current());

/// Makes a new folder: false when anything of that name is there already. Throws Miravel_Error
/// for any other failure.
bool Make_New_Folder(const std::string& native_name,
                     std::source_location where = std::source_location::current());

/// What a name leads to, links followed.
enum class Name_Kind { Nothing, File, Folder, Other };
Name_Kind Kind_Of(const std::string& native_name);

/// The name a link leads to (every link on the way resolved), the name itself when it is no
/// link. A link to a name that is not there leads to that name (its folder may be missing too);
/// a link to something without a name of its own (a pipe behind /proc/self/fd) is the link's
/// name. Throws Miravel_Error for a loop of links.
std::string Final_Name(const std::string& native_name,
                       std::source_location where = std::source_location::current());

/// A file made anew (emptied when it is there), for writing from its first byte.
class Output_File {
  public:
    /// Throws Miravel_Error: 76 no such folder, 70 permission denied, 75 not a regular file...
    /// With `new_only`, nothing of that name may be there yet (it fails when something is).
    explicit Output_File(const std::string& native_name, bool new_only = false,
                         std::source_location where = std::source_location::current());
    /// Closes the file if Close was not called (its errors lost).
    ~Output_File();
    Output_File(const Output_File&) = delete;
    Output_File& operator=(const Output_File&) = delete;

    /// Writes all the bytes. Throws Miravel_Error (61 a full disk).
    void Write(std::string_view bytes, std::source_location where = std::source_location::current());
    /// Closes the file; what the system reports only then (a full disk) throws.
    void Close(std::source_location where = std::source_location::current());

  private:
    std::intptr_t handle_;
};

/// Puts the file `from` in the place of `to` in one step (`to` replaced when it is there).
/// Throws Miravel_Error.
void Rename_Over(const std::string& from, const std::string& to,
                 std::source_location where = std::source_location::current());

/// Removes a file; false when it could not be removed (or was not there).
bool Remove_File(const std::string& native_name);

/// Removes an empty folder; false when it could not be removed (not empty, say).
bool Remove_Empty_Folder(const std::string& native_name);

}  // namespace miravel::platform
