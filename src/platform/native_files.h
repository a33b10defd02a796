#pragma once
// Files by their native names, the one place where Linux and Windows differ in opening them.
// A native name is a file's name as the file system spells it: its own bytes on Linux (they need
// not be valid text), UTF-8 of its UTF-16 name on Windows (WTF-8: an unpaired surrogate, which a
// Windows name may hold, kept as its own three bytes).

#include <cstdint>
#include <functional>
#include <source_location>
#include <string>
#include <string_view>
#include <vector>

namespace miravel::platform {

/// A native name as UTF-16 text, as the window shows it (bytes that are no text on Linux become
/// U+FFFD each).
std::u16string Name_Text(std::string_view native_name);
/// A native name as text for a message line: UTF-8 on Linux, WTF-8 on Windows.
std::string Shown_Name(std::string_view native_name);

/// True when the name leads to a folder (links followed).
bool Is_Folder(const std::string& native_name);

/// The names of a folder's regular files (links to them included; FIFOs, devices and subfolders
/// never), in no particular order. `wanted` is asked first, so unwanted names cost no look at
/// the file. Throws Miravel_Error when the folder cannot be read.
std::vector<std::string> Regular_Files(const std::string& native_folder,
                                       const std::function<bool(const std::string&)>& wanted,
                                       std::source_location where = std::source_location::current());

/// The names of a folder's sub-folders, in no particular order; links to folders are not
/// followed, so a walk down them always ends. Throws Miravel_Error when the folder cannot be
/// read.
std::vector<std::string> Sub_Folders(const std::string& native_folder,
                                     std::source_location where = std::source_location::current());

/// What tells one version of a file from another: equal for the same file unchanged, different
/// once it is rewritten or replaced; empty when the file cannot be looked at.
std::string File_Version(const std::string& native_name);

/// A regular file open for reading. Opening looks before it opens, so a FIFO or a device is
/// refused (75) without being opened and nothing ever blocks; other failures throw the error of
/// the cause (53, 76, 70, ...).
class Input_File {
  public:
    explicit Input_File(const std::string& native_name,
                        std::source_location where = std::source_location::current());
    ~Input_File();
    Input_File(const Input_File&) = delete;
    Input_File& operator=(const Input_File&) = delete;

    /// The file's size when it was opened.
    std::int64_t Size() const { return size_; }
    /// What tells this version of the open file from a later one, as File_Version does; asked
    /// again after reading, it shows whether the file changed meanwhile.
    std::string Version() const;
    /// The same for the file's contents only: which file it is, its size and when it was last
    /// written, but not when its names or attributes last changed (a file renamed over this
    /// one's name changes that, its contents stay whole). For readers that check the bytes
    /// themselves too.
    std::string Contents_Version() const;
    /// Reads up to `length` bytes; 0 at the end of the file. Throws on a read error.
    std::int64_t Read(char* data, std::int64_t length,
                      std::source_location where = std::source_location::current());
    /// Goes back to the file's first byte, to read this same open file once more (a file
    /// renamed over its name meanwhile is not the one read again). Throws on failure.
    void Rewind(std::source_location where = std::source_location::current());

  private:
    std::intptr_t handle_;
    std::int64_t size_;
};

}  // namespace miravel::platform
