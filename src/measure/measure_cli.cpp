#include "measure/measure_cli.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <memory>
#include <new>
#include <optional>
#include <system_error>
#include <thread>

#include "analysis/parallel_measure.h"
#include "common/errors.h"
#include "common/text.h"
#include "opening/get_extension.h"
#include "opening/picture_loader.h"
#include "platform/console.h"
#include "platform/decimal_point.h"
#include "platform/memory.h"
#include "platform/native_files.h"
#include "platform/processors.h"

namespace miravel::measure {

namespace {

std::string Join_Path(const std::string& folder, const std::string& name) {
    if (!folder.empty() && folder.back() == '/') return folder + name;
    return folder + '/' + name;
}

// Sorted as the folder's images are: case-insensitively (as the window's Qt compares names),
// with a byte-wise tiebreak.
void Sort_Names(std::vector<std::string>& names) {
    std::vector<std::pair<std::u16string, std::string>> keyed;
    keyed.reserve(names.size());
    for (std::string& name : names)
        keyed.emplace_back(Case_Folded(platform::Name_Text(name)), std::move(name));
    std::sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
        if (a.first != b.first) return a.first < b.first;
        return a.second < b.second;
    });
    names.clear();
    for (auto& entry : keyed) names.push_back(std::move(entry.second));
}

}  // namespace

std::vector<std::string> Folder_Images(const std::string& folder) {
    // The name test first: a folder of many other files costs no look at each file.
    std::vector<std::string> names = platform::Regular_Files(folder, [](const std::string& name) {
        return Get_Extension(std::u16string_view(platform::Name_Text(name)));
    });
    Sort_Names(names);
    return names;
}

namespace {

// The folder's images, then (recursive) those of each sub-folder in name order. A folder that
// cannot be read becomes one item carrying its error.
void Walk_Folder(const std::string& folder, bool recursive, const std::atomic<bool>* stop,
                 std::vector<Item>& items) {
    if (stop != nullptr && stop->load()) return;
    std::vector<std::string> sub_folders;
    try {
        for (const std::string& name : Folder_Images(folder))
            items.push_back({Join_Path(folder, name), 0});
        if (recursive) sub_folders = platform::Sub_Folders(folder);
    } catch (const Miravel_Error& e) {
        items.push_back({folder, e.number()});
        return;
    }
    Sort_Names(sub_folders);
    for (const std::string& name : sub_folders)
        Walk_Folder(Join_Path(folder, name), recursive, stop, items);
}

}  // namespace

Expansion Expand(const std::vector<std::string>& paths, bool recursive,
                 const std::atomic<bool>* stop) {
    Expansion expansion;
    for (const std::string& path : paths) {
        if (stop != nullptr && stop->load()) break;
        if (!platform::Is_Folder(path)) {
            // Not a folder: measured as a file, which reports a missing path in its turn.
            expansion.items.push_back({path, 0});
            continue;
        }
        const std::size_t before = expansion.items.size();
        Walk_Folder(path, recursive, stop, expansion.items);
        if (expansion.items.size() == before && !(stop != nullptr && stop->load()))
            expansion.empty_folders.push_back(path);
    }
    return expansion;
}

std::vector<Item> Expand_Paths(const std::vector<std::string>& paths,
                               const std::atomic<bool>* stop) {
    return Expand(paths, false, stop).items;
}

std::vector<std::string> Split_Name_List(const std::string& list, bool null_separated) {
    std::vector<std::string> names;
    const char end = null_separated ? '\0' : '\n';
    std::size_t start = 0;
    while (start < list.size()) {
        std::size_t stop = list.find(end, start);
        if (stop == std::string::npos) stop = list.size();
        // Empty entries (a blank line, the last line's end) name nothing.
        if (stop > start) names.push_back(list.substr(start, stop - start));
        start = stop + 1;
    }
    return names;
}

std::string Read_Name_List(const std::string& list_path) {
    // Through the system's own calls: Qt's file on standard input takes the end of a pipe
    // for a read error on Windows.
    if (list_path == "-") return platform::Read_Standard_Input();
    platform::Input_File input(list_path);
    std::string bytes;
    char buffer[65536];
    while (const std::int64_t got = input.Read(buffer, sizeof buffer)) bytes.append(buffer, std::size_t(got));
    return bytes;
}

namespace {

analysis::Pixel_View View_Of(const loading::Picture& picture) {
    return {picture.Bits(), picture.Width(), picture.Height(), picture.Bytes_Per_Line()};
}

// Measures a picture on the spare processors while the decoder writes it, row by row.
class Measure_While_Decoding final : public loading::Row_Watcher {
public:
    explicit Measure_While_Decoding(int threads) : threads_(threads) {}
    // The analysis stops before the picture's memory can go.
    ~Measure_While_Decoding() override { measure_.reset(); }

    void Started(const loading::Picture& picture) noexcept override {
        measure_.reset();
        frame_ = picture;
        try {
            measure_ = std::make_unique<analysis::Streamed_Measure>(View_Of(frame_), threads_);
            measure_->Prepare_Ahead(platform::Prepare_Picture_Memory);
        } catch (const std::exception&) {
            // Out of memory for the analysis's own bookkeeping: measured after loading instead.
            measure_.reset();
        }
    }
    void Rows_Written(int rows) noexcept override {
        if (!measure_) return;
        try {
            measure_->Rows_Ready(rows);
        } catch (const std::exception&) {
            measure_.reset();
        }
    }
    /// Whether `picture` is the one measured while it was written.
    bool Watched(const loading::Picture& picture) const {
        return measure_ && picture.Bits() == frame_.Bits() && picture.Width() == frame_.Width() &&
               picture.Height() == frame_.Height();
    }
    analysis::Measures Finish() { return measure_->Finish(); }

private:
    int threads_;
    loading::Picture frame_;
    std::unique_ptr<analysis::Streamed_Measure> measure_;
};

}  // namespace

Outcome Measure_Loaded(const std::function<loading::Picture()>& load, int threads) {
    Outcome outcome;
    try {
        // With processors to spare, the analysis starts while the picture is decoded.
        std::optional<Measure_While_Decoding> watcher;
        loading::Picture picture;
        if (threads > 1) {
            watcher.emplace(threads);
            const loading::Watch_Rows watching(*watcher);
            picture = load();
        } else {
            picture = load();
        }
        if (picture.Is_Null()) throw Miravel_Error(Err_Invalid_Picture);
        outcome.measures = watcher && watcher->Watched(picture)
                               ? watcher->Finish()
                               : analysis::Measure_Picture(View_Of(picture), threads);
        outcome.width = picture.Width();
        outcome.height = picture.Height();
        outcome.measured = true;
    } catch (const Miravel_Error& e) {
        outcome.error_number = e.number();
        outcome.error_description = e.description();
    } catch (const std::bad_alloc&) {
        outcome.error_number = Err_Out_Of_Memory;
        outcome.error_description = Error_Description(Err_Out_Of_Memory);
    } catch (...) {
        outcome.error_number = Err_Invalid_Picture;
        outcome.error_description = Error_Description(Err_Invalid_Picture);
    }
    return outcome;
}

Outcome Measure_File(const Item& item, int threads) {
    return Measure_Loaded(
        [&item] {
            if (item.error_number != 0) throw Miravel_Error(item.error_number);
            // By its native name: a name that is not valid text opens all the same, and a FIFO
            // or a device is refused before anything opens it.
            return loading::Load_File(item.path);
        },
        threads);
}


namespace {

constexpr char Output_Name[] = "стандартный вывод";

// The line for a failed write to standard output.
std::string Output_Failure_Line(int failure) {
    if (failure == platform::Output_Closed)
        return Failure_Line(Output_Name, "вывод закрыт: программа, читавшая его, завершилась");
    return Failure_Line(Output_Name, Error_Description(failure));
}

// The images to measure: the command line's paths, then those of the lists, folders expanded.
// A list that cannot be read and a folder without images are reported here and make `failed`.
struct Gathered {
    std::vector<Item> items;
    bool failed = false;
};

Gathered Gather_Items(const Options& options, const std::atomic<bool>& stop) {
    Gathered gathered;
    std::vector<std::string> paths = options.paths;
    for (const std::string& list : options.lists) {
        try {
            for (std::string& name : Split_Name_List(Read_Name_List(list), options.null_separated))
                paths.push_back(std::move(name));
        } catch (const Miravel_Error& e) {
            const std::string shown = list == "-" ? std::string("стандартный ввод") : list;
            platform::Write_All(platform::Stream::Error, Failure_Line(shown, e.description()));
            gathered.failed = true;
        }
    }
    Expansion expansion = Expand(paths, options.recursive, &stop);
    for (const std::string& folder : expansion.empty_folders) {
        platform::Write_All(
            platform::Stream::Error,
            Failure_Line(folder, options.recursive
                                     ? "ни в папке, ни во вложенных папках нет изображений (.jpg, "
                                       ".jpeg, .bmp, .gif)"
                                     : "в папке нет изображений (.jpg, .jpeg, .bmp, .gif)"));
        gathered.failed = true;
    }
    gathered.items = std::move(expansion.items);
    return gathered;
}

// The progress line on a terminal's standard error: count and time left, redrawn in place.
class Progress {
public:
    Progress(bool enabled, std::size_t total)
        : enabled_(enabled), total_(total), start_(Clock::now()),
          stdout_terminal_(platform::Is_Terminal(platform::Stream::Output)) {}

    // Before a line goes to standard error, or to standard output on the same terminal.
    void Clear(bool for_stdout) {
        if (!shown_ || (for_stdout && !stdout_terminal_)) return;
        platform::Erase_Progress();
        shown_ = false;
    }

    void Update(std::size_t done) {
        if (!enabled_) return;
        const auto now = Clock::now();
        const bool drawn_before = drawn_ != Clock::time_point{};
        // Redrawn at most ten times a second, and once a second while the count stands still.
        if (drawn_before && now - drawn_ < std::chrono::milliseconds(100)) return;
        if (shown_ && done == done_ && now - drawn_ < std::chrono::seconds(1)) return;
        done_ = done;
        drawn_ = now;
        std::string text = "Измерено " + std::to_string(done) + " из " + std::to_string(total_);
        if (done > 0 && done < total_) {
            const double elapsed = std::chrono::duration<double>(now - start_).count();
            const auto left = static_cast<long long>(
                std::llround(elapsed / static_cast<double>(done) *
                             static_cast<double>(total_ - done)));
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
    std::size_t total_;
    Clock::time_point start_;
    Clock::time_point drawn_{};
    std::size_t done_ = 0;
    bool shown_ = false;
    bool stdout_terminal_;
};

}  // namespace

int Run(const Options& options, const std::atomic<bool>& stop) {
    const Gathered gathered = Gather_Items(options, stop);
    const std::vector<Item>& items = gathered.items;
    if (stop.load()) return 130;
    if (options.format == Format::Csv) {
        if (const int failure = platform::Write_All(platform::Stream::Output, Csv_Header())) {
            platform::Write_All(platform::Stream::Error, Output_Failure_Line(failure));
            return 1;
        }
    }
    const std::size_t total = items.size();
    if (total == 0) return gathered.failed ? 1 : 0;

    const int processors = platform::Processor_Count();
    const int jobs = options.jobs > 0 ? options.jobs : processors;
    const int workers = static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(jobs), total));
    // With fewer files than jobs, each picture's analysis gets the spare processors.
    const int threads_per_picture = std::max(1, std::min(processors, jobs / workers));
    // Workers run at most this far ahead of the printer. Each holds one picture at a time and a
    // finished result is a few numbers, so the bound is loose: one slow file does not stall
    // the others, yet a stalled reader of the output soon stops the work.
    const std::size_t window = std::max<std::size_t>(64, static_cast<std::size_t>(workers) * 8);

    const std::string decimal_separator = platform::Decimal_Point();
    Progress progress(options.progress && total > 1 && platform::Is_Terminal(platform::Stream::Error),
                      total);

    std::mutex mutex;
    std::condition_variable work_ready, result_ready;
    std::vector<Outcome> results(total);
    std::vector<char> ready(total, 0);
    std::size_t next = 0;
    std::size_t printed = 0;
    bool closing = false;

    auto worker = [&] {
        // Each worker holds one picture at a time: one short of memory waits for the others'.
        loading::Wait_For_Memory_Of_Others(true);
        // And reuses its last picture's memory for the next, given back when it ends.
        loading::Keep_Picture_Memory(true);
        struct Give_Back_Kept {
            ~Give_Back_Kept() { loading::Keep_Picture_Memory(false); }
        } const give_back;
        std::unique_lock lock(mutex);
        for (;;) {
            work_ready.wait(lock, [&] {
                return closing || next >= total || next < printed + window;
            });
            if (closing || next >= total || stop.load()) return;
            const std::size_t index = next++;
            lock.unlock();
            Outcome outcome = Measure_File(items[index], threads_per_picture);
            lock.lock();
            results[index] = std::move(outcome);
            ready[index] = 1;
            result_ready.notify_all();
        }
    };
    std::vector<std::thread> pool;
    pool.reserve(static_cast<std::size_t>(workers));
    for (int i = 0; i < workers; ++i) {
        try {
            pool.emplace_back(worker);
        } catch (const std::system_error&) {
            // The system gave fewer threads than asked for: go on with those it gave.
            break;
        }
    }

    bool any_failed = false;
    int output_failure = 0;
    progress.Update(0);
    for (std::size_t index = 0; index < total && !stop.load(); ++index) {
        Outcome outcome;
        {
            std::unique_lock lock(mutex);
            // Not even one worker thread could start: this thread measures each file itself.
            if (pool.empty() && !ready[index]) {
                lock.unlock();
                Outcome measured = Measure_File(items[index], threads_per_picture);
                lock.lock();
                results[index] = std::move(measured);
                ready[index] = 1;
            }
            // Polled, because a signal handler cannot wake a condition variable.
            while (!ready[index] && !stop.load()) {
                result_ready.wait_for(lock, std::chrono::milliseconds(50));
                lock.unlock();
                progress.Update(index);
                lock.lock();
            }
            if (!ready[index]) break;
            outcome = std::move(results[index]);
            printed = index + 1;
        }
        work_ready.notify_all();

        const std::string& path = items[index].path;
        std::string line;
        switch (options.format) {
            case Format::Text: line = Text_Line(path, outcome, decimal_separator); break;
            case Format::Csv: line = Csv_Line(path, outcome); break;
            case Format::Json: line = Json_Line(path, outcome); break;
        }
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
        progress.Update(index + 1);
    }

    {
        std::lock_guard lock(mutex);
        closing = true;
    }
    work_ready.notify_all();
    for (std::thread& thread : pool) thread.join();
    progress.Clear(false);

    if (output_failure != 0) {
        platform::Write_All(platform::Stream::Error, Output_Failure_Line(output_failure));
        return 1;
    }
    if (stop.load()) return 130;
    return any_failed || gathered.failed ? 1 : 0;
}

}  // namespace miravel::measure
