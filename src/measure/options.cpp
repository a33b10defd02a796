// miravel-measure's command line: the options, the usage and the help.

#include <algorithm>
#include <string>

#include "common/version.h"
#include "measure/measure_cli.h"
#include "common/text.h"
#include "opening/get_extension.h"
#include "platform/console.h"
#include "platform/native_files.h"

namespace miravel::measure {

namespace {

// Turns the argument words into Options, or into one error text at the first mistake.
// Parse_Arguments walks the words once, sorting them into paths and options; long names and
// letters are both looked up in Known_Options, and Apply checks and stores the value under the
// long name, so both spellings obey the same rules. Rules that join several options are checked
// after the walk, when their order no longer matters. The usage, help and version texts are plain
// strings kept beside the parser.
constexpr int Max_Jobs = 1024;

// Stricter than std::stoi, which would also take leading spaces, a sign or trailing text: "+4", "
// 4" and "4x" are refused here, and so is an empty value.
bool Is_Digits(const std::string& text) {
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// An argument's bytes as text: the arguments are native names (UTF-8 of the UTF-16 command line
// on Windows), whatever the system's code page.
std::string Shown(const std::string& bytes) { return platform::Shown_Name(bytes); }

// The character that starts at byte `k` of an argument: a letter outside ASCII is several bytes.
std::string Character_At(const std::string& arg, std::size_t k) {
    // Must be called with k at the start of a character. The parser's loop keeps to this, since it
    // steps one byte past each known letter, all of them ASCII, and stops at the first unknown
    // one.
    const std::u16string rest = platform::Name_Text(std::string_view(arg).substr(k));
    // A character beyond U+FFFF takes two UTF-16 units, a high surrogate (D800 to DBFF) first;
    // cutting after one unit would leave half a character in the message.
    const bool pair = rest.size() > 1 && rest[0] >= 0xD800 && rest[0] < 0xDC00;
    return Utf8_Of(std::u16string_view(rest).substr(0, pair ? 2 : 1));
}

// The text with "%1" replaced by `value`.
std::string With(std::string text, const std::string& value) {
    // The text must contain "%1": otherwise find gives npos and replace throws std::out_of_range.
    // Only the first "%1" is replaced, so one inside the value stays as typed.
    const std::size_t at = text.find("%1");
    return text.replace(at, 2, value);
}

// Each option by its long name, with its one-letter name where it has one.
struct Option_Name {
    const char* name;
    char letter;
    bool takes_value;
};
// A letter of 0 means that there is no short form, while '0' for --null is the digit typed as -0.
// A new option needs a row here and a branch in Apply: without the branch it would be accepted and
// do nothing.
constexpr Option_Name Known_Options[] = {
    {"--format", 'f', true},       {"--jobs", 'j', true},      {"--recursive", 'r', false},
    {"--files-from", 0, true},     {"--null", '0', false},     {"--no-progress", 0, false},
    {"--help", 'h', false},        {"--version", 'V', false},     {"--report", 0, true},
};

const Option_Name* Find_Long(const std::string& name) {
    for (const Option_Name& option : Known_Options)
        if (name == option.name) return &option;
    return nullptr;
}

const Option_Name* Find_Letter(char letter) {
    // The test for 0 keeps a NUL character from matching the rows that have no letter.
    for (const Option_Name& option : Known_Options)
        if (option.letter != 0 && option.letter == letter) return &option;
    return nullptr;
}

// Applies one option (by its long name) and its value; the error text, or empty.
std::string Apply(Options& options, const std::string& name, const std::string& value) {
    if (name == "--format") {
        if (value == "text") {
            options.format = Format::Text;
        } else if (value == "csv") {
            options.format = Format::Csv;
        } else if (value == "json") {
            options.format = Format::Json;
        } else if (value == "none") {
            options.format = Format::None;
        } else {
            return With("неизвестный формат «%1» (нужен text, csv, json или none)", Shown(value));
        }
    } else if (name == "--jobs") {
        // At most five digits reach std::stoi, so it can neither throw nor overflow: "99999"
        // converts and then fails the range, while "abc" and "123456" become 0 and fail it too.
        const int jobs = Is_Digits(value) && value.size() <= 5 ? std::stoi(value) : 0;
        if (jobs < 1 || jobs > Max_Jobs)
            return "число заданий должно быть от 1 до " + std::to_string(Max_Jobs) + ", а не «" +
                   Shown(value) + "»";
        options.jobs = jobs;
    } else if (name == "--recursive") {
        options.recursive = true;
    } else if (name == "--files-from") {
        if (value.empty()) return "после --files-from нужно имя файла или -";
        // Lists add up in the order given, whereas a repeated --format, --jobs or --report
        // replaces the earlier value.
        options.lists.push_back(value);
    } else if (name == "--report") {
        if (value.empty() || value == "-") return "после --report нужно имя файла";
        // A picture's name there is a slip (a glob, a name typed in the wrong place): the page
        // would take that picture's place.
        if (Get_Extension(std::u16string_view(platform::Name_Text(value))))
            return With("отчет --report не записывается в файл изображения («%1»)", Shown(value));
        options.report = value;
    } else if (name == "--null") {
        options.null_separated = true;
    } else if (name == "--no-progress") {
        options.progress = false;
    } else if (name == "--version") {
        options.version = true;
    } else if (name == "--help") {
        options.help = true;
    }
    // An empty text means success, which is why each refusal above returns a message that is never
    // empty.
    return {};
}

}  // namespace

Parsed Parse_Arguments(const std::vector<std::string>& args, const std::vector<bool>& wildcards) {
    Parsed parsed;
    Options& options = parsed.options;
    bool options_ended = false;
    // Returns a copy of parsed with the error set; its options hold whatever was read before the
    // mistake, so error has to be looked at first.
    auto fail = [&parsed](const std::string& text) {
        parsed.error = text;
        return parsed;
    };
    // i is the index into both args and wildcards, so the two must line up word for word. It also
    // moves on inside the loop when an option takes the next word as its value; that word is then
    // never seen as a path and never expanded.
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // A lone "-" is the picture on standard input, as image tools take it, even after "--"
        // (a file of that name is "./-").
        if (options_ended || !arg.starts_with('-') || arg == "-") {
            // wildcards may be shorter than args, or empty as by default; words beyond its end are
            // taken literally.
            if (i < wildcards.size() && wildcards[i]) {
                // Windows hands a pattern on as typed: its files in the order of a folder's.
                std::vector<std::string> matches = platform::Wildcard_Matches(arg);
                // Each pattern's matches are sorted on their own and added in place, so the paths
                // keep the order of the command line: for "b* a*" the files of b* come first.
                Sort_Names(matches);
                options.paths.insert(options.paths.end(), matches.begin(), matches.end());
            } else {
                options.paths.push_back(arg);
            }
            continue;
        }
        if (arg == "--") {
            // From here on every word is a path, even one like "-r" or a second "--".
            options_ended = true;
            continue;
        }
        if (arg.starts_with("--")) {
            std::string name = arg;
            std::string value;
            bool has_value = false;
            // The cut is at the first "=", so a value may contain more of them: "--files-from=a=b"
            // gives the name "--files-from" and the value "a=b".
            if (const std::size_t equals = arg.find('='); equals != std::string::npos && equals > 0) {
                name = arg.substr(0, equals);
                value = arg.substr(equals + 1);
                // Kept apart from the value because "--report=" does give one, an empty one: it
                // goes to Apply, which refuses it, instead of swallowing the next word.
                has_value = true;
            }
            const std::string shown = Shown(name);
            const Option_Name* option = Find_Long(name);
            // Long names must match in full; a shortened "--rec" is unknown.
            if (option == nullptr) return fail(With("неизвестный параметр «%1»", shown));
            if (!option->takes_value && has_value)
                return fail(With("у параметра %1 не бывает значения", shown));
            if (option->takes_value && !has_value) {
                if (i + 1 >= args.size()) return fail(With("после %1 нужно значение", shown));
                // The next word is taken whatever it looks like, which lets "--files-from -" mean
                // standard input; "--jobs --help" is then refused by Apply as a bad number.
                value = args[++i];
            }
            if (std::string error = Apply(options, name, value); !error.empty()) return fail(error);
            continue;
        }
        // One-letter options, joined as "-r0" or with their value as "-j4" or "-j 4".
        for (std::size_t k = 1; k < arg.size(); ++k) {
            const char letter = arg[k];
            const Option_Name* option = Find_Letter(letter);
            const std::string shown = '-' + Character_At(arg, k);
            if (option == nullptr) return fail(With("неизвестный параметр «%1»", shown));
            std::string value;
            if (option->takes_value) {
                // The rest of the word is the value as it stands: in "-r0j4" r and 0 are applied
                // as flags, then j takes "4". An "=" is not skipped here, so "-j=4" gives "=4" and
                // is refused.
                if (k + 1 < arg.size()) {
                    value = arg.substr(k + 1);
                } else if (i + 1 < args.size()) {
                    value = args[++i];
                } else {
                    return fail(With("после %1 нужно значение", shown));
                }
                // The value has used up the rest of the word, so this ends the loop over letters;
                // otherwise the "4" of "-j4" would be looked up as an option.
                k = arg.size();
            }
            if (std::string error = Apply(options, option->name, value); !error.empty())
                return fail(error);
        }
    }
    // Help and version need no paths, so they leave before the checks below. A wrong option
    // anywhere on the line has already failed by now, even one after --help.
    if (options.help || options.version) return parsed;
    // With no rows and no report the run would measure everything and show nothing.
    if (options.format == Format::None && options.report.empty())
        return fail("-f none (без вывода) действует только вместе с --report");
    if (options.null_separated && options.lists.empty())
        return fail("-0 (--null) действует только вместе с --files-from");
    // Reached also when the only path was a pattern that gave no matches. Lists count without
    // being opened here, so an empty list passes this check.
    if (options.paths.empty() && options.lists.empty())
        return fail("не указан ни один файл или папка");
    // Standard input can be read once, as one thing.
    const auto inputs = std::count(options.paths.begin(), options.paths.end(), "-");
    if (inputs > 1) return fail("стандартный ввод (-) можно указать только один раз");
    if (inputs > 0 && std::find(options.lists.begin(), options.lists.end(), "-") != options.lists.end())
        return fail("стандартный ввод (-) не может быть и изображением, и списком --files-from");
    // With the two checks above, "-" is left at most once among paths and lists together.
    if (std::count(options.lists.begin(), options.lists.end(), "-") > 1)
        return fail("стандартный ввод (-) можно указать только один раз");
    return parsed;
}

std::string Usage_Text() {
    return std::string(
        "Использование: miravel-measure [ПАРАМЕТР]... ПУТЬ...\n"
        "  или:         miravel-measure [ПАРАМЕТР]... --files-from ФАЙЛ [ПУТЬ]...\n");
}

std::string Help_Text() {
    // The option names, the formats and the limit of 1024 jobs are written out by hand here, so a
    // change to Known_Options, Apply or Max_Jobs has to be repeated in this text.
    return Usage_Text() + std::string(
        "Измеряет изображения: доли красного, зеленого и голубого, яркость, контрастность и "
        "резкость.\n"
        "ПУТЬ - файл изображения или папка; из папки берутся файлы .jpg, .jpeg, .bmp и .gif, "
        "по имени;\n"
        "- - изображение из стандартного ввода (файл с именем \"-\" - ./-).\n"
        "\n"
        "Параметры:\n"
        "  -f, --format text|csv|json|none\n"
        "                              вид вывода (по умолчанию text; none - ничего,\n"
        "                              только отчет --report)\n"
        "  -j, --jobs N                сколько файлов измерять одновременно, от 1 до 1024\n"
        "                              (по умолчанию - по числу процессоров)\n"
        "  -r, --recursive             обходить и вложенные папки: сначала файлы папки, затем\n"
        "                              ее вложенные папки, по имени; по ссылкам на папки\n"
        "                              не переходить\n"
        "      --files-from ФАЙЛ       измерить и пути из ФАЙЛА, по одному в строке (после\n"
        "                              путей командной строки), по мере чтения; ФАЙЛ -\n"
        "                              любой читаемый: файл, канал, FIFO, устройство;\n"
        "                              - - стандартный ввод\n"
        "  -0, --null                  в списке --files-from имена разделены символом NUL,\n"
        "                              как их выводит find -print0\n"
        "      --report ФАЙЛ.html      записать и отчет: страницу с миниатюрами и измерениями\n"
        "                              всех изображений, сводкой и графиками; при многих\n"
        "                              изображениях миниатюры - в папке ФАЙЛ_files рядом\n"
        "      --no-progress           не показывать ход работы\n"
        "  -h, --help                  показать эту справку\n"
        "  -V, --version               показать версию\n"
        "      --                      дальше только пути (для имен, начинающихся с \"-\")\n"
        "Короткие параметры можно объединять (-r0), значение - писать слитно или отдельно "
        "(-j4, -j 4).\n"
        "\n"
        "Форматы вывода, по строке на изображение, в порядке путей:\n"
        "  text  строка журнала результатов окна: путь, \" - \" и результат (Красный, Зеленый,\n"
        "        Голубой, Яркость, Контрастность, Резкость в процентах с двумя знаками;\n"
        "        десятичный разделитель - из региональных настроек)\n"
        "  csv   строка заголовка, затем столбцы path, width, height, red, green, blue,\n"
        "        brightness, contrast, sharpness, error (числа с точкой; при ошибке заполнены\n"
        "        только path и error: номер и описание)\n"
        "  json  JSON Lines: объект с теми же ключами; error - null или объект с ключами\n"
        "        number и description, при ошибке остальные значения null; у пути, который\n"
        "        не является UTF-8, в path неверные байты заменены на U+FFFD, а ключ\n"
        "        path_base64 дает все его байты в Base64\n"
        "О каждом файле, который не удалось измерить, - строка в стандартном потоке ошибок.\n"
        "\n"
        "Код завершения (как его показывает оболочка):\n"
        "  0    все изображения измерены\n"
        "  1    какой-то файл не удалось измерить, в папке нет изображений, список не\n"
        "       прочитан или вывод не записан (закрытый вывод - только если SIGPIPE\n"
        "       игнорируется)\n"
        "  2    неверный вызов\n"
        "  130  прервано Ctrl+C (SIGINT): измеренные строки выведены, и программа\n"
        "       завершена самим сигналом, поэтому прерывается и цикл оболочки\n"
        "  143  прервано SIGTERM, так же\n"
        "  141  читатель вывода закрыл его (например, head): программу завершил SIGPIPE\n"
        "Второе прерывание завершает работу сразу. SIGINT, игнорируемый при запуске\n"
        "(фоновое задание сценария), остается игнорируемым. В Windows Ctrl+C дает код\n"
        "0xC000013A, как у любой консольной программы, а закрытый вывод - 1.\n"
        "В Windows шаблоны * и ? в путях вне кавычек программа раскрывает сама, по имени.\n");
}

// The pieces are joined by the compiler as adjacent literals, so the macro must expand to a string
// literal.
std::string Version_Text() { return "miravel-measure " MIRAVEL_VERSION_TEXT "\n"; }

}  // namespace miravel::measure
