// miravel-measure's run: the rows in order of the paths and the lists, measured by a pool of
// workers while the lists are still read, printed in that order with the progress line.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <utility>

#include "common/errors.h"
#include "measure/measure_cli.h"
#include "opening/picture_loader.h"
#include "platform/console.h"
#include "platform/decimal_point.h"
#include "platform/processors.h"
#include "report/report_writer.h"

namespace miravel::measure {

namespace {

constexpr char Output_Name[] = "стандартный вывод";
constexpr char Input_Name[] = "стандартный ввод";

// The line for a failed write to standard output.
std::string Output_Failure_Line(int failure) {
    if (failure == platform::Output_Closed)
        return Failure_Line(Output_Name, "вывод закрыт: программа, читавшая его, завершилась");
    return Failure_Line(Output_Name, Error_Description(failure));
}

std::string Empty_Folder_Line(const std::string& folder, bool recursive) {
    return Failure_Line(folder, recursive ? "ни в папке, ни во вложенных папках нет изображений "
                                            "(.jpg, .jpeg, .bmp, .gif)"
                                          : "в папке нет изображений (.jpg, .jpeg, .bmp, .gif)");
}

// One row of the run: a picture to measure, or a failure line for standard error alone (a
// list that cannot be read, a folder without images), which makes the run fail.
struct Row {
    Item item;
    std::string notice;
    bool ready = false;
    Outcome outcome;
};

// What the run's threads share. The list reader and the workers hold it too, so that a run
// ended by an interrupt returns at once, whatever they are waiting for.
struct Run_State {
    explicit Run_State(std::size_t window_rows) : window(window_rows) {}

    std::mutex mutex;
    std::condition_variable work_ready;    // a row to measure, or the run closes
    std::condition_variable result_ready;  // a row measured, a row added, or the lists done
    std::condition_variable room;          // the window moved on
    std::deque<Row> rows;                  // rows[0] is the row printed next
    std::size_t first = 0;                 // its number
    std::size_t known = 0;                 // rows added so far
    std::size_t next = 0;                  // the row the next worker takes
    bool complete = false;                 // every row is added
    bool closing = false;
    // Rows are read ahead of the printing, and measured, at most this far. Each worker holds one
    // picture at a time and a finished row is a few numbers, so the bound is loose: one slow
    // file does not stall the others, yet a stalled reader of the output soon stops the work,
    // and an endless list costs no more memory than this.
    const std::size_t window;

    Row& At(std::size_t row) { return rows[row - first]; }
    bool Has_Room() const { return known < first + window; }
    bool Work_Waiting() const { return next < known && next < first + window; }

    // Adds a row unless the run closes first; waits for room (a reader ahead of the printing).
    bool Add(Row row, bool wait_for_room) {
        std::unique_lock lock(mutex);
        if (wait_for_room) room.wait(lock, [this] { return closing || Has_Room(); });
        if (closing) return false;
        if (!row.notice.empty()) row.ready = true;
        rows.push_back(std::move(row));
        ++known;
        lock.unlock();
        work_ready.notify_one();
        result_ready.notify_all();
        return true;
    }

    void Close() {
        {
            const std::lock_guard lock(mutex);
            closing = true;
        }
        work_ready.notify_all();
        room.notify_all();
        result_ready.notify_all();
    }
};

Row Notice(std::string line) {
    Row row;
    row.notice = std::move(line);
    return row;
}

Row Picture(Item item) {
    Row row;
    row.item = std::move(item);
    return row;
}

// The rows of one path: a folder's images (or a line saying it has none), else the path itself.
// False when the run closed meanwhile.
bool Add_Path(Run_State& state, const std::string& path, bool recursive,
              const std::atomic<bool>& stop, bool wait_for_room) {
    Expansion expansion = Expand({path}, recursive, &stop);
    for (const std::string& folder : expansion.empty_folders)
        if (!state.Add(Notice(Empty_Folder_Line(folder, recursive)), wait_for_room)) return false;
    for (Item& item : expansion.items)
        if (!state.Add(Picture(std::move(item)), wait_for_room)) return false;
    return true;
}

// The lists' names, each as the command line's paths are taken, added while the lists are read.
void Read_Lists(const std::shared_ptr<Run_State>& state, const std::vector<std::string>& lists,
                bool null_separated, bool recursive, const std::atomic<bool>& stop) {
    for (const std::string& list : lists) {
        const std::string shown = list == "-" ? std::string(Input_Name) : list;
        bool going = true;
        try {
            Read_Names(list, null_separated, [&](Listed_Name&& entry) {
                if (stop.load()) return going = false;
                if (entry.too_long)
                    return going = state->Add(
                               Notice(Failure_Line(shown, "имя длиннее " +
                                                              std::to_string(Longest_Listed_Name) +
                                                              " байт пропущено")),
                               true);
                return going = Add_Path(*state, entry.name, recursive, stop, true);
            });
        } catch (const Miravel_Error& e) {
            going = state->Add(Notice(Failure_Line(shown, e.description())), true);
        } catch (const std::exception&) {
            going = state->Add(Notice(Failure_Line(shown, Error_Description(Err_Out_Of_Memory))),
                               true);
        }
        if (!going) return;
    }
    {
        const std::lock_guard lock(state->mutex);
        state->complete = true;
    }
    state->work_ready.notify_all();
    state->result_ready.notify_all();
}

// One row's file measured; with a report, its thumbnail made from the picture as it is measured
// and written out at once.
Outcome Measure_Row(const Item& item, std::size_t row, int threads_per_picture,
                    analysis::Thread_Share share, report::Report_Writer* report) {
    if (report == nullptr) return Measure_File(item, threads_per_picture, share);
    Thumbnail_Seen thumbnail;
    Outcome outcome = Measure_File(item, threads_per_picture, share, &thumbnail);
    if (outcome.measured) report->Store_Thumbnail(row, thumbnail.Take_Jpeg());
    return outcome;
}

// The report is shared: a worker left running by an interrupt may still hand it a thumbnail.
void Work(const std::shared_ptr<Run_State>& state, int threads_per_picture,
          analysis::Thread_Share share, const std::atomic<bool>& stop,
          const std::shared_ptr<report::Report_Writer>& report) {
    // Each worker holds one picture at a time: one short of memory waits for the others'.
    loading::Wait_For_Memory_Of_Others(true);
    // And reuses its last picture's memory for the next, given back when it ends.
    loading::Keep_Picture_Memory(true);
    struct Give_Back_Kept {
        ~Give_Back_Kept() { loading::Keep_Picture_Memory(false); }
    } const give_back;
    std::unique_lock lock(state->mutex);
    for (;;) {
        state->work_ready.wait(lock, [&] {
            return state->closing || state->Work_Waiting() ||
                   (state->complete && state->next >= state->known);
        });
        if (state->closing || stop.load() || !state->Work_Waiting()) return;
        const std::size_t row = state->next++;
        if (state->At(row).ready) continue;
        const Item item = state->At(row).item;
        lock.unlock();
        Outcome outcome = Measure_Row(item, row, threads_per_picture, share, report.get());
        lock.lock();
        Row& done = state->At(row);
        done.outcome = std::move(outcome);
        done.ready = true;
        state->result_ready.notify_all();
    }
}

// The progress line on a terminal's standard error: count and time left, redrawn in place.
class Progress {
public:
    explicit Progress(bool enabled)
        : enabled_(enabled), start_(Clock::now()),
          stdout_terminal_(platform::Is_Terminal(platform::Stream::Output)) {}

    // Before a line goes to standard error, or to standard output on the same terminal.
    void Clear(bool for_stdout) {
        if (!shown_ || (for_stdout && !stdout_terminal_)) return;
        platform::Erase_Progress();
        shown_ = false;
    }

    // `total` is 0 while the lists are still read.
    void Update(std::size_t done, std::size_t total) {
        if (!enabled_) return;
        const auto now = Clock::now();
        const bool drawn_before = drawn_ != Clock::time_point{};
        // Redrawn at most ten times a second, and once a second while the count stands still.
        if (drawn_before && now - drawn_ < std::chrono::milliseconds(100)) return;
        if (shown_ && done == done_ && total == total_ && now - drawn_ < std::chrono::seconds(1))
            return;
        done_ = done;
        total_ = total;
        drawn_ = now;
        std::string text = "Измерено " + std::to_string(done);
        if (total > 0) text += " из " + std::to_string(total);
        if (done > 0 && done < total) {
            const double elapsed = std::chrono::duration<double>(now - start_).count();
            const auto left = static_cast<long long>(
                std::llround(elapsed / static_cast<double>(done) *
                             static_cast<double>(total - done)));
            if (left >= 60)
                text += ", осталось около " + std::to_string(left / 60) + " мин " +
                        std::to_string(left % 60) + " с";
            else
                text += ", осталось около " + std::to_string(left) + " с";
        }
        platform::Show_Progress(text);
        shown_ = true;
    }

private:
    using Clock = std::chrono::steady_clock;
    bool enabled_;
    Clock::time_point start_;
    Clock::time_point drawn_{};
    std::size_t done_ = 0;
    std::size_t total_ = 0;
    bool shown_ = false;
    bool stdout_terminal_;
};

}  // namespace

int Run(const Options& options, const std::atomic<bool>& stop) {
    if (stop.load()) return 130;
    std::shared_ptr<report::Report_Writer> report;
    if (!options.report.empty()) {
        try {
            report::Page_Options page;
            page.decimal_separator = platform::Decimal_Point();
            report = std::make_shared<report::Report_Writer>(options.report, page);
        } catch (const Miravel_Error& e) {
            platform::Write_All(platform::Stream::Error, Failure_Line(options.report, e.description()));
            return 1;
        }
    }
    // The page once every row is there; a page that cannot be written fails the run. A run that
    // stops gives it up: nothing of it stays.
    const auto finish_report = [&](int status) {
        if (!report) return status;
        if (status == 130) {
            report->Abandon();
            return status;
        }
        try {
            report->Finish();
        } catch (const Miravel_Error& e) {
            platform::Write_All(platform::Stream::Error, Failure_Line(options.report, e.description()));
            return status == 0 ? 1 : status;
        }
        return status;
    };
    if (options.format == Format::Csv) {
        if (const int failure = platform::Write_All(platform::Stream::Output, Csv_Header())) {
            platform::Write_All(platform::Stream::Error, Output_Failure_Line(failure));
            if (report) report->Abandon();
            return 1;
        }
    }
    const int processors = platform::Processor_Count();
    const int jobs = options.jobs > 0 ? options.jobs : processors;
    const auto state = std::make_shared<Run_State>(
        std::max<std::size_t>(64, static_cast<std::size_t>(jobs) * 8));

    // The command line's paths first, all of them: with no list, the count is known from the start.
    for (const std::string& path : options.paths) {
        if (stop.load()) return finish_report(130);
        if (path == "-") {
            state->Add(Picture({path, 0, true}), false);
        } else {
            Add_Path(*state, path, options.recursive, stop, false);
        }
    }
    if (stop.load()) return finish_report(130);
    // Without lists every row is known from the start.
    const bool all_known = options.lists.empty();
    state->complete = all_known;
    if (all_known && state->known == 0) return finish_report(0);
    // A folder without images is the only row a run without lists may have.
    const auto only_notices = [&state] {
        return std::all_of(state->rows.begin(), state->rows.end(),
                           [](const Row& row) { return !row.notice.empty(); });
    };

    // With fewer files than jobs, each picture's analysis gets the spare processors; a list's
    // count is not known before it ends.
    const std::size_t measured = all_known ? std::size_t(std::count_if(
                                                       state->rows.begin(), state->rows.end(),
                                                       [](const Row& row) { return row.notice.empty(); }))
                                                 : std::size_t(jobs);
    const int workers = static_cast<int>(
        std::min<std::size_t>(static_cast<std::size_t>(jobs), std::max<std::size_t>(measured, 1)));
    const int threads_per_picture = std::max(1, std::min(processors, jobs / workers));
    // By default a picture's analysis takes only the processors other work leaves it: on a
    // busy machine, helpers waiting for a processor only hold up the decoder's thread.
    const analysis::Thread_Share share =
        options.jobs > 0 ? analysis::Thread_Share::All : analysis::Thread_Share::Free;

    std::vector<std::thread> threads;
    threads.reserve(static_cast<std::size_t>(workers) + 1);
    bool reader_failed = false;
    if (!all_known) {
        try {
            threads.emplace_back(Read_Lists, state, options.lists, options.null_separated,
                                 options.recursive, std::cref(stop));
        } catch (const std::system_error&) {
            reader_failed = true;
            state->complete = true;
        }
    }
    const std::size_t readers = threads.size();
    if (!(all_known && only_notices())) {
        for (int i = 0; i < workers; ++i) {
            try {
                threads.emplace_back(Work, state, threads_per_picture, share, std::cref(stop), report);
            } catch (const std::system_error&) {
                // The system gave fewer threads than asked for: go on with those it gave.
                break;
            }
        }
    }
    const bool no_worker = threads.size() == readers;

    const std::string decimal_separator = platform::Decimal_Point();
    Progress progress(options.progress && platform::Is_Terminal(platform::Stream::Error) &&
                      (!all_known || measured > 1));
    bool any_failed = false;
    int output_failure = 0;
    if (reader_failed) {
        any_failed = true;
        platform::Write_All(platform::Stream::Error,
                            Failure_Line(Input_Name, Error_Description(Err_Out_Of_Memory)));
    }
    // Without lists no thread adds rows.
    progress.Update(0, all_known ? state->known : 0);
    for (;;) {
        Row row;
        std::size_t row_index = 0;
        {
            std::unique_lock lock(state->mutex);
            for (;;) {
                if (stop.load()) break;
                if (!state->rows.empty() && state->rows.front().ready) break;
                if (state->complete && state->rows.empty()) break;
                // Not even one worker thread could start: this thread measures each file itself.
                if (no_worker && !state->rows.empty() && state->next == state->first) {
                    const std::size_t index = state->next++;
                    const Item item = state->At(index).item;
                    lock.unlock();
                    Outcome measured_here = Measure_Row(item, index, threads_per_picture, share, report.get());
                    lock.lock();
                    state->At(index).outcome = std::move(measured_here);
                    state->At(index).ready = true;
                    continue;
                }
                // Polled, because a signal handler cannot wake a condition variable.
                state->result_ready.wait_for(lock, std::chrono::milliseconds(50));
                const std::size_t done = state->first;
                const std::size_t total = state->complete ? state->known : 0;
                lock.unlock();
                progress.Update(done, total);
                lock.lock();
            }
            if (stop.load() || state->rows.empty()) break;
            row = std::move(state->rows.front());
            state->rows.pop_front();
            row_index = state->first;
            ++state->first;
            if (state->next < state->first) state->next = state->first;
        }
        state->work_ready.notify_all();
        state->room.notify_all();

        if (!row.notice.empty()) {
            any_failed = true;
            progress.Clear(false);
            platform::Write_All(platform::Stream::Error, row.notice);
            continue;
        }
        const Outcome& outcome = row.outcome;
        const std::string& path = row.item.path;
        std::string line;
        switch (options.format) {
            case Format::Text: line = Text_Line(path, outcome, decimal_separator); break;
            case Format::Csv: line = Csv_Line(path, outcome); break;
            case Format::Json: line = Json_Line(path, outcome); break;
            case Format::None: break;
        }
        if (report)
            report->Add({path, outcome.measured, outcome.width, outcome.height, outcome.measures,
                         outcome.error_number, outcome.error_description},
                        row_index);
        if (!outcome.measured) {
            any_failed = true;
            progress.Clear(false);
            platform::Write_All(platform::Stream::Error,
                                Failure_Line(path, outcome.error_description));
        }
        if (!line.empty()) {
            progress.Clear(true);
            output_failure = platform::Write_All(platform::Stream::Output, line);
            if (output_failure != 0) break;
        }
        std::size_t done = 0, total = 0;
        {
            const std::lock_guard lock(state->mutex);
            done = state->first;
            total = state->complete ? state->known : 0;
        }
        progress.Update(done, total);
    }

    state->Close();
    progress.Clear(false);
    bool lists_read = false;
    {
        const std::lock_guard lock(state->mutex);
        lists_read = state->complete;
    }
    if (stop.load()) {
        // The rows written are all there is: the files being measured and a list still read
        // (a pipe whose writer goes on, a terminal) are not waited for.
        for (std::thread& thread : threads) thread.detach();
        return finish_report(130);
    }
    for (std::size_t i = 0; i < threads.size(); ++i) {
        // A reader stopped early (the output closed) may be waiting for a list that never ends.
        if (i < readers && !lists_read) {
            threads[i].detach();
        } else {
            threads[i].join();
        }
    }
    if (output_failure != 0) {
        platform::Write_All(platform::Stream::Error, Output_Failure_Line(output_failure));
        if (report) report->Abandon();
        return 1;
    }
    return finish_report(any_failed ? 1 : 0);
}

}  // namespace miravel::measure
