#pragma once
// miravel-measure: the command line's pieces as plain functions (arguments, folder listing,
// measuring one file, the three output formats) and the run that ties them together. Paths are
// native names (platform/native_files.h), texts UTF-8.

#include <atomic>
#include <functional>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/statistics.h"
#include "opening/picture.h"

namespace miravel::measure {

enum class Format { Text, Csv, Json };

/// What the command line asks for.
struct Options {
    Format format = Format::Text;
    int jobs = 0;  ///< 0: one per processor
    bool recursive = false;       ///< folders' sub-folders too
    std::vector<std::string> lists;  ///< files of further paths (--files-from); "-" standard input
    bool null_separated = false;  ///< the lists' names end with NUL, not a line end
    bool progress = true;
    bool help = false;
    bool version = false;
    std::vector<std::string> paths;  ///< as given, in the file system's bytes
};

/// The arguments read; `error` is empty when they make sense.
struct Parsed {
    Options options;
    std::string error;
};

/// Reads the arguments that follow the program name.
Parsed Parse_Arguments(const std::vector<std::string>& args);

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
};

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

/// The names of a --files-from list: one a line, or NUL-ended; empty entries name nothing.
std::vector<std::string> Split_Name_List(const std::string& list, bool null_separated);
/// The bytes of a --files-from list: the file, or standard input for "-". Throws Miravel_Error.
std::string Read_Name_List(const std::string& list_path);

/// The result of one file: its size and measures, or the error that stopped it.
struct Outcome {
    bool measured = false;
    std::int64_t width = 0;
    std::int64_t height = 0;
    analysis::Measures measures;
    int error_number = 0;
    std::string error_description;
};

/// Loads and measures one file, the analysis spread over `threads` threads. Never throws.
Outcome Measure_File(const Item& item, int threads);

/// Measures the picture that `load` gives (it may throw the program's errors or run out of
/// memory), the analysis spread over `threads` threads. Never throws.
Outcome Measure_Loaded(const std::function<loading::Picture()>& load, int threads);

/// The text-format line: exactly the results-log line, ended by "\n"; empty for a failure.
std::string Text_Line(const std::string& path, const Outcome& outcome,
                      const std::string& decimal_separator);
/// The CSV header line.
std::string Csv_Header();
/// One CSV row (RFC 4180 quoting), ended by "\n".
std::string Csv_Line(const std::string& path, const Outcome& outcome);
/// One JSON Lines object, ended by "\n".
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
/// `stop` is set from the signal handler: no new file is started, and 130 is returned.
int Run(const Options& options, const std::atomic<bool>& stop);

}  // namespace miravel::measure
