#pragma once
// miravel-measure: the command line's pieces as plain functions (arguments, folder listing,
// the lists of names, measuring one file, the three output formats) and the run that ties them
// together. Paths are native names (platform/native_files.h), texts UTF-8.

#include <atomic>
#include <functional>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/statistics.h"
#include "opening/picture.h"
#include "opening/picture_loader.h"
#include "report/thumbnail.h"

namespace miravel::measure {

/// None: nothing on standard output (with --report).
enum class Format { Text, Csv, Json, None };

/// What the command line asks for.
struct Options {
    Format format = Format::Text;
    int jobs = 0;  ///< 0: one per processor
    bool recursive = false;       ///< folders' sub-folders too
    std::vector<std::string> lists;  ///< files of further paths (--files-from); "-" standard input
    bool null_separated = false;  ///< the lists' names end with NUL, not a line end
    bool progress = true;
    std::string report;  ///< the report page to write (--report), empty for none
    bool help = false;
    bool version = false;
    std::vector<std::string> paths;  ///< as given, in the file system's bytes; "-" standard input
};

/// The arguments read; `error` is empty when they make sense.
struct Parsed {
    Options options;
    std::string error;
};

/// Reads the arguments that follow the program name.
/// `wildcards` marks the words whose * and ? the program expands itself (see
/// platform::Wildcard_Arguments); only paths are expanded, never an option's value.
Parsed Parse_Arguments(const std::vector<std::string>& args, const std::vector<bool>& wildcards = {});

/// The full help text (--help).
std::string Help_Text();
/// The short usage text shown after wrong usage.
std::string Usage_Text();
/// "miravel-measure 1.02".
std::string Version_Text();

/// One picture to measure: its path as the user wrote it (a folder's files joined to it), and
/// an error already known for it (a folder that cannot be read), 0 if none.
struct Item {
    std::string path;
    int error_number = 0;
    bool standard_input = false;  ///< the picture comes on standard input ("-" on the command line)
};

/// Sorts names as a folder's images are: case-insensitively (as the window's Qt compares names),
/// with a byte-wise tiebreak.
void Sort_Names(std::vector<std::string>& names);

/// The names of a folder's files that a run measures: regular files (or links to them) whose
/// names pass Get_Extension, sorted case-insensitively with a byte-wise tiebreak.
/// Throws Miravel_Error when the folder cannot be read.
std::vector<std::string> Folder_Images(const std::string& folder);

/// The images of the paths, and the folders among the paths that held none.
struct Expansion {
    std::vector<Item> items;
    std::vector<std::string> empty_folders;
};

/// The paths in order, each folder replaced by its images and, when `recursive`, by those of
/// its sub-folders after them (each level in name order; links to folders not followed). A
/// folder that cannot be read is one item with its error. Stops early when `stop` becomes true.
Expansion Expand(const std::vector<std::string>& paths, bool recursive,
                 const std::atomic<bool>* stop = nullptr);

/// The command line's paths in order, each folder replaced by its images; stops early when
/// `stop` becomes true.
std::vector<Item> Expand_Paths(const std::vector<std::string>& paths,
                               const std::atomic<bool>* stop = nullptr);

/// The longest name a list may hold, in bytes: well over any path the systems take (32767
/// UTF-16 units on Windows), so that a list without line ends (a device of zeros read without
/// -0) costs no more memory than this.
inline constexpr std::size_t Longest_Listed_Name = 128 * 1024;

/// A name of a --files-from list; a name over the longest is kept as `too_long` alone.
struct Listed_Name {
    std::string name;
    bool too_long = false;

    bool operator==(const Listed_Name&) const = default;
};

/// Cuts the bytes of a list into names as they come, in pieces of any size: one name a line, or
/// NUL-ended; empty entries name nothing.
class Name_Splitter {
public:
    explicit Name_Splitter(bool null_separated, std::size_t longest = Longest_Listed_Name);
    /// Appends to `names` those that `bytes` complete.
    void Add(std::string_view bytes, std::vector<Listed_Name>& names);
    /// Appends the last name, when the list did not end with a separator.
    void Finish(std::vector<Listed_Name>& names);

private:
    void Complete(std::vector<Listed_Name>& names);

    char separator_;
    std::size_t longest_;
    std::string name_;
    bool too_long_ = false;
};

/// The names of a whole --files-from list held in memory, none too long.
std::vector<std::string> Split_Name_List(const std::string& list, bool null_separated);

/// Reads a --files-from list from anything readable (a file, a pipe, a FIFO, a device; standard
/// input for "-"), handing `take` each name as soon as its end has come, in order, until the
/// list ends or `take` returns false. Throws Miravel_Error when the list cannot be opened or
/// read.
void Read_Names(const std::string& list_path, bool null_separated,
                const std::function<bool(Listed_Name&&)>& take);

/// The result of one file: its size and measures, or the error that stopped it.
struct Outcome {
    bool measured = false;
    std::int64_t width = 0;
    std::int64_t height = 0;
    analysis::Measures measures;
    int error_number = 0;
    std::string error_description;
};

/// Shown a picture while it is measured (the report's thumbnail is made from it): its rows as a
/// decoder writes them, when it writes them row by row, and the whole picture once it is
/// measured, while its pixels are still there. Must not throw.
class Picture_Seen : public loading::Row_Watcher {
  public:
    virtual void Measured(const loading::Picture& picture) noexcept = 0;
};

/// The thumbnail of the picture measured (report::Thumbnail_Jpeg), made from its rows as they
/// were decoded where it can be.
class Thumbnail_Seen final : public Picture_Seen {
  public:
    void Started(const loading::Picture& picture) noexcept override { maker_.Started(picture); }
    void Rows_Written(int rows) noexcept override { maker_.Rows_Written(rows); }
    void Measured(const loading::Picture& picture) noexcept override;
    /// The JPEG file's bytes; empty when the picture failed or memory ran short.
    std::string Take_Jpeg() { return std::move(jpeg_); }

  private:
    report::Thumbnail_Maker maker_;
    std::string jpeg_;
};

/// Loads and measures one file, the analysis spread over `threads` threads (with
/// Thread_Share::Free, no more than the processors other work leaves); `seen`, if any, is shown
/// the picture. Never throws.
Outcome Measure_File(const Item& item, int threads,
                     analysis::Thread_Share share = analysis::Thread_Share::All,
                     Picture_Seen* seen = nullptr);

/// Measures the picture that `load` gives (it may throw the program's errors or run out of
/// memory), the analysis spread over `threads` threads as for Measure_File; `seen`, if any, is
/// shown the picture. Never throws.
Outcome Measure_Loaded(const std::function<loading::Picture()>& load, int threads,
                       analysis::Thread_Share share = analysis::Thread_Share::All,
                       Picture_Seen* seen = nullptr);

/// The text-format line: exactly the results-log line, ended by "\n"; empty for a failure.
std::string Text_Line(const std::string& path, const Outcome& outcome,
                      const std::string& decimal_separator);
/// The CSV header line.
std::string Csv_Header();
/// One CSV row (RFC 4180 quoting), ended by "\n".
std::string Csv_Line(const std::string& path, const Outcome& outcome);
/// One JSON Lines object, ended by "\n". A path that is not valid UTF-8 (a Linux name's own
/// bytes, a Windows name's unpaired surrogate) is shown with U+FFFD for its invalid bytes and
/// given exactly in "path_base64" too, its bytes in standard Base64 (RFC 4648, padded).
std::string Json_Line(const std::string& path, const Outcome& outcome);
/// "miravel-measure: PATH: DESCRIPTION\n" for a failure.
std::string Failure_Line(const std::string& path, const std::string& description);

/// The shortest text that reads back as the same double ("." as separator); empty for NaN
/// and infinities.
std::string Shortest_Number(double value);
/// A JSON string literal of UTF-8 bytes; each byte of an invalid sequence becomes U+FFFD.
std::string Json_String(const std::string& utf8);
/// One CSV field, quoted when it holds a comma, a quote, CR or LF.
std::string Csv_Field(const std::string& field);

/// Runs the whole command on standard output and standard error; returns the exit status.
/// The names of the lists are measured while the lists are read, the rows printed in their
/// order, with no more than a few rows a job read ahead of the printing. `stop` is set from the
/// signal handler and must live as long as the program: the run ends after the rows already
/// written, without waiting for the files being measured or for the lists, and returns 130
/// (the process is then to end by the signal, see platform/stop_signals.h).
int Run(const Options& options, const std::atomic<bool>& stop);

}  // namespace miravel::measure
