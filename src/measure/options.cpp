// miravel-measure's command line: the options, the usage and the help.

#include <QString>
#include <algorithm>

#include "common/version.h"
#include "measure/measure_cli.h"

namespace miravel::measure {

namespace {

constexpr int Max_Jobs = 1024;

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

}  // namespace miravel::measure
