#pragma once
// The program's message box as the system shows one: on Windows the system's own box (its "ОК"
// and its message font, in the user's language), elsewhere, and wherever Qt does not draw on
// the Windows desktop itself (its offscreen platform), Qt's box shaped like it.

#include <QString>
#include <optional>

class QWidget;

namespace miravel::platform {

/// Makes the system's common controls ready for the program's system windows (on Windows
/// InitCommonControls: with the manifest's Common Controls 6, its message box is drawn in the
/// system's visual style); nothing elsewhere.
void Init_Common_Controls();

/// Shows the system's own box with the text, the title and an OK button only, modal to the
/// owner's window and to the program's other windows, and returns once it is answered. False
/// when the system has no box of its own here; then nothing was shown.
bool System_Message_Box(QWidget* owner, const QString& title, const QString& text);

/// The text of a system box of this program open now, which is then answered with OK (for the
/// program's own MIRAVEL_QUIT_AFTER_MS hook); nothing when none is open.
std::optional<QString> Answer_System_Message_Box();

}  // namespace miravel::platform
