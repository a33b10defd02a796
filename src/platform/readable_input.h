#pragma once
// Reading from anything readable, as a list of names may come: a file, a pipe, a FIFO, a device,
// a terminal, or standard input. (Pictures keep the stricter rule of Input_File, which refuses
// whatever is not a regular file.)

#include <cstdint>
#include <source_location>
#include <string>

namespace miravel::platform {

class Readable_Input {
  public:
    /// How the bytes come. As_Text, on Windows: names typed on a console come as native names
    /// (see native_files.h), a line that begins with Ctrl+Z ends them, as the console's users
    /// expect, and CRs (of CR LF line ends) are left out, since no Windows name holds one; on
    /// Linux, where a name may, exactly the bytes read. As_Bytes: exactly the bytes read.
    enum class Mode { As_Text, As_Bytes };

    /// Opens the native name for reading, or takes standard input for "-". A FIFO is waited on
    /// until its writer opens it, as any reader of one does. Throws Miravel_Error (53, 70, ...).
    explicit Readable_Input(const std::string& native_name, Mode mode = Mode::As_Text,
                            std::source_location where = std::source_location::current());
    ~Readable_Input();
    Readable_Input(const Readable_Input&) = delete;
    Readable_Input& operator=(const Readable_Input&) = delete;

    /// The next bytes as they come, waiting for them; empty at the end. Throws Miravel_Error on
    /// a read error (a folder, for instance).
    std::string Read_Some(std::source_location where = std::source_location::current());

  private:
    std::intptr_t handle_;
    bool owned_;
    // Only Windows tells a console's text from its bytes.
    [[maybe_unused]] Mode mode_;
    // A Windows console's state (unused on Linux): whether the next character starts a line,
    // whether Ctrl+Z ended the text, a high surrogate waiting for its pair.
    [[maybe_unused]] bool at_line_start_ = true;
    [[maybe_unused]] bool ended_ = false;
    [[maybe_unused]] wchar_t pending_high_ = 0;
};

}  // namespace miravel::platform
