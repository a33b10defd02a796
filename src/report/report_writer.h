#pragma once
// The report: one HTML page that shows a set of measured pictures side by side, each with its
// thumbnail, its size and its six measures, sortable and filterable by name, with the set's
// figures at a glance (counts, minimum, median and maximum, histograms, a brightness-contrast
// scatter) above the table. The page needs nothing from anywhere: its one small script and its
// style are inside it, allowed by their hashes in its Content-Security-Policy, and it fetches
// nothing. Used by miravel-measure --report and by the Python module.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/statistics.h"

namespace miravel::report {

/// One picture of the report, in the order of the run's output.
struct Row {
    std::string path;  ///< as the run names it, a native name
    bool measured = false;
    std::int64_t width = 0;
    std::int64_t height = 0;
    analysis::Measures measures;
    int error_number = 0;  ///< for a failure: the program's error number and its text
    std::string error_description;
};

struct Page_Options {
    /// The numbers shown as the program writes them: two decimals and this separator.
    std::string decimal_separator = ",";
    /// Up to this many pictures the thumbnails are inside the page; beyond, they are files in
    /// the folder beside it, loaded as they scroll into view.
    std::size_t inline_limit = 100;
    /// The folder relative paths are taken from, for the links to the files; empty: the
    /// process's current folder.
    std::string working_folder;
};

/// The folder of a page's thumbnails: "report.html" -> "report_files".
std::string Thumbnail_Folder(const std::string& page_path);

/// Writes a report as its rows come: each thumbnail is written to the folder beside the page
/// as soon as it is made (so a run holds none of them longer than the picture being measured),
/// and the page once every row is there.
class Report_Writer {
  public:
    /// Opens the page's file beside it ("PAGE.part"); throws Miravel_Error when it cannot be
    /// made.
    explicit Report_Writer(std::string page_path, Page_Options options = {});
    /// Removes the thumbnails written and the unfinished page when Finish did not succeed.
    ~Report_Writer();
    Report_Writer(const Report_Writer&) = delete;
    Report_Writer& operator=(const Report_Writer&) = delete;

    /// Writes the thumbnail (a JPEG file's bytes) of the row that is added with this key
    /// (by Add(row): its place among the rows, from 0); keeps nothing of it. Thread-safe. A
    /// thumbnail that cannot be written is left out (its row shows none); the first such failure
    /// is kept for Finish to report.
    void Store_Thumbnail(std::size_t key, std::string_view jpeg);
    /// The next row; its thumbnail is the one stored with its place among the rows.
    void Add(Row row);
    /// The next row, its thumbnail the one stored with `key`.
    void Add(Row row, std::size_t key);
    /// Gives up the page: the thumbnails written and the unfinished page are removed at once,
    /// and whatever comes later is not written (a run stopped, which ends without unwinding).
    void Abandon();
    /// Writes the page (beside it first, then in its place), with the thumbnails inside it for
    /// a small set (their files then removed). Throws Miravel_Error when the page cannot be
    /// written.
    void Finish();
    /// How many rows came.
    std::size_t Rows() const;

  private:
    struct State;
    std::unique_ptr<State> state_;
};

namespace detail {

/// Text as HTML text or a quoted attribute's value: & < > " ' as references.
std::string Html_Escaped(std::string_view utf8);
/// A native name as HTML text: its valid UTF-8 as text, each byte that is no UTF-8 as a
/// "\xNN" marked "байт вне UTF-8", each control character as a "\xNN" (ASCII's) or "\u00NN"
/// (U+0080-U+009F) marked "управляющий символ", so that every name shows readably.
std::string Name_Html(std::string_view native_name);
/// The same as plain text (the same escapes, unmarked), for the filter and the hover names.
std::string Name_Text(std::string_view native_name);
/// The file: address of a native name, relative names taken from `working_folder`; every byte
/// but letters, digits and - . _ ~ / : percent-encoded, so any name, text or not, leads to
/// its own file.
std::string File_Url(std::string_view native_name, std::string_view working_folder);
/// A relative address of a native name (the thumbnails' folder beside the page).
std::string Relative_Url(std::string_view native_name);

/// The middle value of the sorted values (the mean of the two middle ones for an even count).
double Median(std::vector<double> values);

/// The flags of the rows: bit 0 among the 5 % least sharp, 1 darkest, 2 brightest, 3 lowest in
/// contrast. Each flag goes to n * 5 / 100 measured rows (rounded down: none below 20), taken
/// by their value, equal values in the rows' order.
std::vector<unsigned> Flags(const std::vector<Row>& rows);

/// Where the page's rows find their thumbnails: the data: address or the relative file address
/// of row `index`, or empty for none.
using Thumbnail_Source = std::function<std::string(std::size_t index)>;

/// Writes the page of the rows in pieces to `sink`.
void Write_Page(const std::vector<Row>& rows, const Page_Options& options,
                const Thumbnail_Source& thumbnail, const std::function<void(std::string_view)>& sink);

/// The page's Content-Security-Policy.
std::string Content_Security_Policy();

}  // namespace detail

}  // namespace miravel::report
