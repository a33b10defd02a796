#include "measure/measure_cli.h"

#include <QFile>
#include <QImage>
#include <QLocale>
#include <QThread>
#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#include "common/errors.h"
#include "common/version.h"
#include "opening/get_extension.h"
#include "opening/picture_loader.h"
#include "platform/console.h"
#include "platform/files.h"

namespace miravel::measure {

namespace {

constexpr int Max_Jobs = 1024;

// The bytes of a path as one line may show them: control characters (line breaks above all)
// become "?", so a text line or an error line is always exactly one line.
QByteArray Printable_Path(const QByteArray& path) {
    QByteArray shown = path;
    for (char& c : shown) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) c = '?';
    }
    return shown;
}

QByteArray Join_Path(const QByteArray& folder, const QByteArray& name) {
    if (folder.endsWith('/')) return folder + name;
    return folder + '/' + name;
}

bool Is_Digits(const QByteArray& text) {
    return !text.isEmpty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

Parsed Parse_Arguments(const std::vector<QByteArray>& args) {
    Parsed parsed;
    Options& options = parsed.options;
    bool options_ended = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const QByteArray& arg = args[i];
        // A lone "-" is a file name like any other: this program never reads standard input.
        if (options_ended || !arg.startsWith('-') || arg == "-") {
            options.paths.push_back(arg);
            continue;
        }
        if (arg == "--") {
            options_ended = true;
            continue;
        }
        QByteArray name = arg;
        QByteArray value;
        bool has_value = false;
        if (const qsizetype equals = arg.indexOf('='); arg.startsWith("--") && equals > 0) {
            name = arg.left(equals);
            value = arg.mid(equals + 1);
            has_value = true;
        }
        const QString shown = QString::fromLocal8Bit(name);
        const bool takes_value = name == "--format" || name == "--jobs";
        if (!takes_value && has_value) {
            parsed.error = QStringLiteral("у параметра %1 не бывает значения").arg(shown);
            return parsed;
        }
        if (takes_value && !has_value) {
            if (i + 1 >= args.size()) {
                parsed.error = QStringLiteral("после %1 нужно значение").arg(shown);
                return parsed;
            }
            value = args[++i];
        }
        if (name == "--format") {
            if (value == "text") {
                options.format = Format::Text;
            } else if (value == "csv") {
                options.format = Format::Csv;
            } else if (value == "json") {
                options.format = Format::Json;
            } else {
                parsed.error = QStringLiteral("неизвестный формат «%1» (нужен text, csv или json)")
                                   .arg(QString::fromLocal8Bit(value));
                return parsed;
            }
        } else if (name == "--jobs") {
            const int jobs = Is_Digits(value) && value.size() <= 5 ? value.toInt() : 0;
            if (jobs < 1 || jobs > Max_Jobs) {
                parsed.error = QStringLiteral("число заданий должно быть от 1 до %1, а не «%2»")
                                   .arg(Max_Jobs)
                                   .arg(QString::fromLocal8Bit(value));
                return parsed;
            }
            options.jobs = jobs;
        } else if (name == "--no-progress") {
            options.progress = false;
        } else if (name == "--version") {
            options.version = true;
        } else if (name == "--help" || name == "-h") {
            options.help = true;
        } else {
            parsed.error = QStringLiteral("неизвестный параметр «%1»").arg(shown);
            return parsed;
        }
    }
    if (options.paths.empty() && !options.help && !options.version)
        parsed.error = QStringLiteral("не указан ни один файл или папка");
    return parsed;
}

QString Usage_Text() {
    return QStringLiteral(
        "Использование: miravel-measure [--format text|csv|json] [--jobs N] [--no-progress] "
        "[--version] [--help] ПУТЬ...\n");
}

QString Help_Text() {
    return Usage_Text() + QStringLiteral(
        "Измеряет изображения: доли красного, зеленого и голубого, яркость, контрастность и "
        "резкость.\n"
        "ПУТЬ - файл изображения или папка; из папки берутся файлы .jpg, .jpeg, .bmp и .gif "
        "(без вложенных папок), по имени.\n"
        "\n"
        "  --format text|csv|json  вид вывода: строки журнала результатов (по умолчанию), CSV "
        "или JSON Lines\n"
        "  --jobs N                сколько файлов измерять одновременно (по умолчанию - по "
        "числу процессоров)\n"
        "  --no-progress           не показывать ход работы\n"
        "  --version               показать версию\n"
        "  --help                  показать эту справку\n"
        "  --                      дальше только пути (для имен, начинающихся с \"-\")\n"
        "\n"
        "Код завершения: 0 - все изображения измерены, 1 - были ошибки, 2 - неверный вызов, "
        "130 - работа прервана.\n");
}

QByteArray Version_Text() { return QByteArrayLiteral("miravel-measure " MIRAVEL_VERSION_TEXT "\n"); }

std::vector<QByteArray> Folder_Images(const QByteArray& folder) {
    struct Entry {
        QString key;
        QByteArray name;
    };
    std::vector<Entry> entries;
    // The name test first: a folder of many other files costs no look at each file.
    for (QByteArray& name : platform::Regular_Files(folder, [](const QByteArray& name) {
             return Get_Extension(platform::Display_Name(name));
         }))
        entries.push_back({platform::Display_Name(name), std::move(name)});
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
        const int order = QString::compare(a.key, b.key, Qt::CaseInsensitive);
        if (order != 0) return order < 0;
        return a.name < b.name;
    });
    std::vector<QByteArray> names;
    names.reserve(entries.size());
    for (Entry& entry : entries) names.push_back(std::move(entry.name));
    return names;
}

std::vector<Item> Expand_Paths(const std::vector<QByteArray>& paths,
                               const std::atomic<bool>* stop) {
    std::vector<Item> items;
    for (const QByteArray& path : paths) {
        if (stop != nullptr && stop->load()) break;
        if (!platform::Is_Folder(path)) {
            // Not a folder: measured as a file, which reports a missing path in its turn.
            items.push_back({path, 0});
            continue;
        }
        try {
            for (const QByteArray& name : Folder_Images(path))
                items.push_back({Join_Path(path, name), 0});
        } catch (const Miravel_Error& e) {
            items.push_back({path, e.number()});
        }
    }
    return items;
}

Outcome Measure_File(const Item& item, int threads) {
    Outcome outcome;
    try {
        if (item.error_number != 0) throw Miravel_Error(item.error_number);
        // By its native name: a name that is not valid text opens all the same, and a FIFO or
        // a device is refused before anything opens it.
        QImage image = Load_Picture_File(item.path);
        if (image.isNull()) throw Miravel_Error(Err_Invalid_Picture);
        if (image.format() != QImage::Format_RGB32 && image.format() != QImage::Format_ARGB32)
            image = image.convertToFormat(QImage::Format_RGB32);
        const analysis::Pixel_View view{image.constBits(), image.width(), image.height(),
                                        image.bytesPerLine()};
        outcome.measures = analysis::Measure_Picture(view, threads);
        outcome.width = image.width();
        outcome.height = image.height();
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

std::string Shortest_Number(double value) {
    if (!std::isfinite(value)) return {};
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    if (result.ec != std::errc{}) return {};
    return std::string(buffer, result.ptr);
}

QByteArray Json_String(const QByteArray& utf8) {
    // Qt's decoder replaces every byte of an invalid sequence with U+FFFD.
    const QByteArray valid = QString::fromUtf8(utf8).toUtf8();
    QByteArray out;
    out.reserve(valid.size() + 2);
    out += '"';
    for (const char c : valid) {
        const auto byte = static_cast<unsigned char>(c);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (byte < 0x20) {
                    char escape[8];
                    std::snprintf(escape, sizeof escape, "\\u%04x", byte);
                    out += escape;
                } else {
                    out += c;
                }
        }
    }
    out += '"';
    return out;
}

QByteArray Csv_Field(const QByteArray& field) {
    const bool quoted = field.contains(',') || field.contains('"') || field.contains('\r') ||
                        field.contains('\n');
    if (!quoted) return field;
    QByteArray out = field;
    out.replace("\"", "\"\"");
    return '"' + out + '"';
}

QByteArray Text_Line(const QByteArray& path, const Outcome& outcome,
                     const QString& decimal_separator) {
    if (!outcome.measured) return {};
    QString result = QString::fromStdString(
        analysis::Result_Text(outcome.measures, decimal_separator.toStdString()));
    result.replace(QStringLiteral("\r\n"), QStringLiteral(" "));
    return Printable_Path(path) + platform::Output_Text(QStringLiteral(" - ") + result) + '\n';
}

QByteArray Csv_Header() {
    return QByteArrayLiteral(
        "path,width,height,red,green,blue,brightness,contrast,sharpness,error\n");
}

namespace {

std::vector<double> Measure_List(const analysis::Measures& m) {
    return {m.Red, m.Green, m.Blue, m.Brightness, m.Contrast, m.Sharpness};
}

}  // namespace

QByteArray Csv_Line(const QByteArray& path, const Outcome& outcome) {
    QByteArray line = Csv_Field(path);
    if (outcome.measured) {
        line += ',' + QByteArray::number(outcome.width) + ',' + QByteArray::number(outcome.height);
        for (const double value : Measure_List(outcome.measures))
            line += ',' + QByteArray::fromStdString(Shortest_Number(value));
        line += ',';
    } else {
        line += ",,,,,,,,,";
        line += Csv_Field(platform::Output_Text(QString::number(outcome.error_number) + u' ' +
                                                outcome.error_description));
    }
    return line + '\n';
}

QByteArray Json_Line(const QByteArray& path, const Outcome& outcome) {
    static const char* const names[] = {"red",        "green",    "blue",
                                        "brightness", "contrast", "sharpness"};
    QByteArray line = "{\"path\": " + Json_String(path);
    if (outcome.measured) {
        line += ", \"width\": " + QByteArray::number(outcome.width) +
                ", \"height\": " + QByteArray::number(outcome.height);
        const std::vector<double> values = Measure_List(outcome.measures);
        for (std::size_t i = 0; i < values.size(); ++i) {
            const std::string number = Shortest_Number(values[i]);
            line += QByteArray(", \"") + names[i] + "\": " +
                    (number.empty() ? QByteArray("null") : QByteArray::fromStdString(number));
        }
        line += ", \"error\": null}";
    } else {
        line += ", \"width\": null, \"height\": null";
        for (const char* name : names) line += QByteArray(", \"") + name + "\": null";
        line += ", \"error\": {\"number\": " + QByteArray::number(outcome.error_number) +
                ", \"description\": " + Json_String(outcome.error_description.toUtf8()) + "}}";
    }
    return line + '\n';
}

QByteArray Failure_Line(const QByteArray& path, const QString& description) {
    return "miravel-measure: " + Printable_Path(path) + ": " + platform::Output_Text(description) +
           '\n';
}

namespace {

QByteArray Output_Name() { return platform::Output_Text(QStringLiteral("стандартный вывод")); }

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
        QString text = QStringLiteral("Измерено %1 из %2").arg(done).arg(total_);
        if (done > 0 && done < total_) {
            const double elapsed = std::chrono::duration<double>(now - start_).count();
            const auto left = static_cast<long long>(
                std::llround(elapsed / static_cast<double>(done) *
                             static_cast<double>(total_ - done)));
            if (left >= 60)
                text += QStringLiteral(", осталось около %1 мин %2 с").arg(left / 60).arg(left % 60);
            else
                text += QStringLiteral(", осталось около %1 с").arg(left);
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
    const std::vector<Item> items = Expand_Paths(options.paths, &stop);
    if (stop.load()) return 130;
    if (options.format == Format::Csv) {
        if (const int failure = platform::Write_All(platform::Stream::Output, Csv_Header())) {
            platform::Write_All(platform::Stream::Error,
                                Failure_Line(Output_Name(), Error_Description(failure)));
            return 1;
        }
    }
    const std::size_t total = items.size();
    if (total == 0) return 0;

    const int processors = std::max(1, QThread::idealThreadCount());
    const int jobs = options.jobs > 0 ? options.jobs : processors;
    const int workers = static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(jobs), total));
    // With fewer files than jobs, each picture's analysis gets the spare processors.
    const int threads_per_picture = std::max(1, std::min(processors, jobs / workers));
    // Workers run at most this far ahead of the printer. Each holds one picture at a time and a
    // finished result is a few numbers, so the bound is loose: one slow file does not stall
    // the others, yet a stalled reader of the output soon stops the work.
    const std::size_t window = std::max<std::size_t>(64, static_cast<std::size_t>(workers) * 8);

    const QString decimal_separator = QLocale::system().decimalPoint();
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

        const QByteArray& path = items[index].path;
        QByteArray line;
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
        if (!line.isEmpty()) {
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
        platform::Write_All(platform::Stream::Error,
                            Failure_Line(Output_Name(), Error_Description(output_failure)));
        return 1;
    }
    if (stop.load()) return 130;
    return any_failed ? 1 : 0;
}

}  // namespace miravel::measure
