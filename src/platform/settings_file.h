#pragma once
// What the settings file may be replaced with, and what its replacement keeps.

#include <QString>

class QFileDevice;

namespace miravel::platform {

/// True when the settings file may be replaced by a new one: it does not exist yet, or it is a
/// regular file of its own (not a link) that may be written. A read-only file counts as such
/// even for the administrator, as on a system where read-only files cannot be written at all.
bool May_Replace_Settings_File(const QString& path);

/// Gives the open replacement `out` the owner, group and mode of the file at `path`; false
/// when they cannot all be kept.
bool Take_Owner_And_Mode(const QString& path, QFileDevice& out);

}  // namespace miravel::platform
