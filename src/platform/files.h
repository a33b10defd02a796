#pragma once
// Files by their full names, the one place where Linux and Windows differ in opening them.
// A native name is a file's name as the file system spells it: its own bytes on Linux (they need
// not be valid text), UTF-8 of its UTF-16 name on Windows.

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <functional>
#include <source_location>
#include <vector>

namespace miravel::platform {

/// The native name of a path written as text.
QByteArray Native_Name(const QString& path);
/// A native name as text, for showing and for Qt's own file classes.
QString Display_Name(const QByteArray& native_name);

/// True when the name leads to a folder (links followed).
bool Is_Folder(const QByteArray& native_name);

/// The names of a folder's regular files (links to them included; FIFOs, devices and subfolders
/// never), in no particular order. `wanted` is asked first, so unwanted names cost no look at
/// the file. Throws Miravel_Error when the folder cannot be read.
std::vector<QByteArray> Regular_Files(const QByteArray& native_folder,
                                      const std::function<bool(const QByteArray&)>& wanted,
                                      std::source_location where = std::source_location::current());

/// The names of a folder's sub-folders, in no particular order; links to folders are not
/// followed, so a walk down them always ends. Throws Miravel_Error when the folder cannot be
/// read.
std::vector<QByteArray> Sub_Folders(const QByteArray& native_folder,
                                    std::source_location where = std::source_location::current());

/// What tells one version of a file from another: equal for the same file unchanged, different
/// once it is rewritten or replaced; empty when the file cannot be looked at.
QByteArray File_Version(const QString& path);

/// A regular file open for reading. Opening looks before it opens, so a FIFO or a device is
/// refused (75) without being opened and nothing ever blocks; other failures throw the error of
/// the cause (53, 76, 70, ...).
class Input_File {
  public:
    explicit Input_File(const QByteArray& native_name,
                        std::source_location where = std::source_location::current());
    ~Input_File();
    Input_File(const Input_File&) = delete;
    Input_File& operator=(const Input_File&) = delete;

    /// The file's size when it was opened.
    std::int64_t Size() const { return size_; }
    /// What tells this version of the open file from a later one, as File_Version does; asked
    /// again after reading, it shows whether the file changed meanwhile.
    QByteArray Version() const;
    /// Reads up to `length` bytes; 0 at the end of the file. Throws on a read error.
    std::int64_t Read(char* data, std::int64_t length,
                      std::source_location where = std::source_location::current());

  private:
    std::intptr_t handle_;
    std::int64_t size_;
};

/// Appends the bytes to the file (created when missing) in one piece or not at all: what a full
/// disk cut short is taken back, so a later append does not run on from it. Never blocks on a
/// FIFO. Throws Miravel_Error on failure.
void Append_All_Or_Nothing(const QString& path, const QByteArray& bytes,
                           std::source_location where = std::source_location::current());

/// Replaces the file's contents (created when missing) with the bytes in one piece or not at
/// all: they are written beside it and take its place only once they are all there. Only a
/// regular file that may be written is replaced (what is no file is refused with 75, a
/// read-only file with 70), and its replacement keeps its mode. Throws Miravel_Error on failure.
void Replace_All_Or_Nothing(const QString& path, const QByteArray& bytes,
                            std::source_location where = std::source_location::current());

}  // namespace miravel::platform
