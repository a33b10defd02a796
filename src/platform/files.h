#pragma once
// Files by names written as Qt's text, for the window's code: the native names of
// native_files.h to and from QString, and the writes of the window's files.

#include <QByteArray>
#include <QString>
#include <source_location>

#include "platform/native_files.h"

namespace miravel::platform {

/// The native name of a path written as text.
QByteArray Native_Name(const QString& path);
/// A native name as text, for showing and for Qt's own file classes.
QString Display_Name(const QByteArray& native_name);

/// What tells one version of a file from another: equal for the same file unchanged, different
/// once it is rewritten or replaced; empty when the file cannot be looked at.
QByteArray File_Version(const QString& path);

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
