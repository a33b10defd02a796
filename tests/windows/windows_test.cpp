// The Windows facilities behind the platform files: the taskbar window, the default printer
// entry, files by their full UTF-16 names, devices and locked files, the shell's refusals,
// picture memory and a job's memory limit, the version block, subsystem and manifest of both
// programs, the system's message box, miravel-measure's output in a pipe and its wildcards.

#include <windows.h>
// After windows.h, which it needs.
#include <psapi.h>

#include <gtest/gtest.h>

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QUrl>
#include <QWidget>
#include <algorithm>
#include <cstring>
#include <functional>

#include "common/errors.h"
#include "common/version.h"
#include "measure/measure_cli.h"
#include "opening/picture_image.h"
#include "platform/command_line_windows.h"
#include "platform/files.h"
#include "platform/memory.h"
#include "platform/message_box.h"
#include "platform/printers.h"
#include "platform/qt_seam.h"
#include "platform/taskbar.h"
#include "support/test_paths.h"

namespace miravel {
namespace {

const wchar_t* Wide(const QString& text) { return reinterpret_cast<const wchar_t*>(text.utf16()); }

int Error_Of(const std::function<void()>& call) {
    try {
        call();
    } catch (const Miravel_Error& error) {
        return error.number();
    }
    return 0;
}

QByteArray Bmp_Of(const QImage& image) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "BMP");
    return bytes;
}

QImage Small_Picture() {
    QImage image(5, 3, QImage::Format_RGB32);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x) image.setPixel(x, y, qRgb(40 * x, 80 * y, 200));
    return image;
}

// Writes through the wide call, so the name may hold what no code page and no valid UTF-16
// can: an unpaired surrogate.
bool Write_Wide(const std::wstring& path, const QByteArray& bytes) {
    const HANDLE file = ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    const bool ok = ::WriteFile(file, bytes.constData(), DWORD(bytes.size()), &written, nullptr);
    ::CloseHandle(file);
    return ok && written == DWORD(bytes.size());
}

TEST(Windows_Taskbar, IsTheShellTrayWindowsRectangleOrZero) {
    if (::FindWindowW(L"Shell_TrayWnd", L"")) GTEST_SKIP() << "the desktop has a taskbar of its own";
    EXPECT_EQ(platform::Taskbar_Window(), Taskbar_Rect{});
    WNDCLASSW type{};
    type.lpfnWndProc = ::DefWindowProcW;
    type.hInstance = ::GetModuleHandleW(nullptr);
    type.lpszClassName = L"Shell_TrayWnd";
    ASSERT_NE(::RegisterClassW(&type), 0);
    const HWND bar = ::CreateWindowExW(WS_EX_TOOLWINDOW, L"Shell_TrayWnd", L"", WS_POPUP, 0, 1040,
                                       1920, 40, nullptr, nullptr, type.hInstance, nullptr);
    if (bar == nullptr) {
        ::UnregisterClassW(L"Shell_TrayWnd", type.hInstance);
        GTEST_SKIP() << "no windows can be made here (wine without a display)";
    }
    EXPECT_EQ(platform::Taskbar_Window(), (Taskbar_Rect{0, 1040, 1920, 1080}));
    ::DestroyWindow(bar);
    ::UnregisterClassW(L"Shell_TrayWnd", type.hInstance);
    EXPECT_EQ(platform::Taskbar_Window(), Taskbar_Rect{});
}

// Records the section name of each WM_WININICHANGE that reaches it.
QStringList Changes_Seen;
LRESULT CALLBACK Listener(HWND window, UINT message, WPARAM w, LPARAM l) {
    if (message == WM_WININICHANGE && l != 0)
        Changes_Seen << QString::fromWCharArray(reinterpret_cast<const wchar_t*>(l));
    return ::DefWindowProcW(window, message, w, l);
}

TEST(Windows_Printer, DefaultEntryIsTheProfilesAndItsChangeIsAnnounced) {
    const QString saved = platform::Default_Printer_Entry();
    WNDCLASSW type{};
    type.lpfnWndProc = Listener;
    type.hInstance = ::GetModuleHandleW(nullptr);
    type.lpszClassName = L"Miravel_Test_Listener";
    ASSERT_NE(::RegisterClassW(&type), 0);
    // Without a display (wine) no window can be made, and only the entry itself is checked.
    const HWND listener = ::CreateWindowExW(0, type.lpszClassName, L"", WS_OVERLAPPED, 0, 0, 10,
                                            10, nullptr, nullptr, type.hInstance, nullptr);
    Changes_Seen.clear();

    const QString entry = QStringLiteral("Принтер отдела,winspool,Ne01:");
    platform::Set_Default_Printer_Entry(entry);
    wchar_t stored[254] = {};
    ::GetProfileStringW(L"windows", L"device", L"", stored, 254);
    EXPECT_EQ(QString::fromWCharArray(stored), entry);
    EXPECT_EQ(platform::Default_Printer_Entry(), entry);
    if (listener != nullptr) {
        EXPECT_TRUE(Changes_Seen.contains(QStringLiteral("windows")))
            << Changes_Seen.join(u',').toStdString();
    }

    // No entry at all reads as ",,,".
    ::WriteProfileStringW(L"windows", L"device", nullptr);
    EXPECT_EQ(platform::Default_Printer_Entry(), QStringLiteral(",,,"));

    if (listener != nullptr) ::DestroyWindow(listener);
    ::UnregisterClassW(type.lpszClassName, type.hInstance);
    if (saved != QStringLiteral(",,,")) ::WriteProfileStringW(L"windows", L"device", Wide(saved));
}

class Windows_Files : public ::testing::Test {
protected:
    QTemporaryDir dir;
    QString Path(const QString& name) const { return dir.filePath(name); }
};

TEST_F(Windows_Files, ANameWithAnUnpairedSurrogateIsListedAndLoads) {
    ASSERT_TRUE(dir.isValid());
    const std::wstring folder = QDir::toNativeSeparators(dir.path()).toStdWString();
    std::wstring name = L"kartinka ";
    name += wchar_t(0xD800);
    name += L".bmp";
    // A file system that keeps names in UTF-8 (wine on Linux) cannot hold such a name.
    if (!Write_Wide(folder + L'\\' + name, Bmp_Of(Small_Picture())))
        GTEST_SKIP() << "this file system cannot hold an unpaired surrogate";

    const std::vector<std::string> listed = platform::Regular_Files(
        platform::Native_Name(dir.path()).toStdString(), [](const std::string&) { return true; });
    ASSERT_EQ(listed.size(), 1u);
    const QString shown = platform::Display_Name(QByteArray::fromStdString(listed[0]));
    EXPECT_EQ(shown, QString::fromWCharArray(name.data(), qsizetype(name.size())));
    EXPECT_EQ(platform::Native_Name(shown).toStdString(), listed[0]);
    EXPECT_EQ(Load_Picture(dir.path() + u'/' + shown), Small_Picture());
    EXPECT_EQ(Load_Picture_File(platform::Native_Name(dir.path()) + '/' +
                                QByteArray::fromStdString(listed[0])),
              Small_Picture());
}

TEST_F(Windows_Files, CyrillicAndLongPathsLoad) {
    QString folder = dir.path() + QStringLiteral("/Мои рисунки");
    // Past the 260 characters of a classic Windows path.
    while (folder.size() < 300) folder += QStringLiteral("/вложенная папка");
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString path = folder + QStringLiteral("/снимок.bmp");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(Bmp_Of(Small_Picture()));
    file.close();
    EXPECT_EQ(Load_Picture(path), Small_Picture());
}

TEST_F(Windows_Files, DevicesAndLockedFilesAreRefusedWithTheirErrors) {
    // Devices are refused by their name, before anything opens them.
    for (const QString& device : {QStringLiteral("NUL"), QStringLiteral("CON"),
                                  Path(QStringLiteral("com1.jpg")), Path(QStringLiteral("lpt2")),
                                  QStringLiteral("//./pipe/miravel-test")}) {
        SCOPED_TRACE(device.toStdString());
        EXPECT_EQ(Error_Of([&] { Load_Picture(device); }), Err_Path_File_Access);
    }
    EXPECT_EQ(Error_Of([&] { Load_Picture(Path(QStringLiteral("gone.bmp"))); }), Err_File_Not_Found);
    EXPECT_EQ(Error_Of([&] { Load_Picture(Path(QStringLiteral("no folder/x.bmp"))); }),
              Err_File_Not_Found);
    EXPECT_EQ(Error_Of([&] { Load_Picture(dir.path()); }), Err_Path_File_Access);

    // A file another program holds without sharing is denied.
    const QString locked = Path(QStringLiteral("locked.bmp"));
    ASSERT_TRUE(Write_Wide(QDir::toNativeSeparators(locked).toStdWString(), Bmp_Of(Small_Picture())));
    const HANDLE holder = ::CreateFileW(Wide(QDir::toNativeSeparators(locked)), GENERIC_READ, 0,
                                        nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(holder, INVALID_HANDLE_VALUE);
    EXPECT_EQ(Error_Of([&] { Load_Picture(locked); }), Err_Permission_Denied);
    ::CloseHandle(holder);
    EXPECT_EQ(Load_Picture(locked), Small_Picture());
}

// The shell's answer becomes the error of the box: a missing file is "file not found", a file
// of a type no application is registered for is "no application", each naming the file as
// Windows writes paths. (The shell is not asked to open anything it could open: that would
// start a program.)
TEST_F(Windows_Files, TheShellsRefusalBecomesTheErrorOfTheBox) {
    const QString unknown_type = Path(QStringLiteral("Справка.miravel-unknown-type"));
    QFile file(unknown_type);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    const QString missing = Path(QStringLiteral("Справка.doc"));
    const struct {
        QString target;
        int number;
        QString description;
    } rows[] = {
        {missing, Err_File_Not_Found,
         QStringLiteral("Файл не найден: «%1»").arg(QDir::toNativeSeparators(missing))},
        {unknown_type, Err_No_Application,
         QStringLiteral("Нет приложения, которое может открыть «%1»")
             .arg(QDir::toNativeSeparators(unknown_type))},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.target.toStdString());
        int number = 0;
        QString description;
        Qt_Seam().Shell_Open(QUrl::fromLocalFile(row.target), [&](int n, const QString& text) {
            number = n;
            description = text;
        });
        QCoreApplication::processEvents();
        EXPECT_EQ(number, row.number);
        EXPECT_EQ(description, row.description);
    }
}

TEST_F(Windows_Files, LogLinesAreAppendedWholeAndAFolderIsRefused) {
    const QString log = Path(QStringLiteral("Log.txt"));
    platform::Append_All_Or_Nothing(log, "first\r\n");
    platform::Append_All_Or_Nothing(log, "second\r\n");
    QFile file(log);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), QByteArray("first\r\nsecond\r\n"));
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("Folder.txt")));
    EXPECT_EQ(Error_Of([&] { platform::Append_All_Or_Nothing(Path(QStringLiteral("Folder.txt")), "x"); }),
              Err_Path_File_Access);
}

TEST(Windows_Memory, PicturesGetFreshZeroedMemoryAndTheSystemTellsWhatIsLeft) {
    EXPECT_GT(platform::Available_Memory(), std::int64_t(16) << 20);
    const std::size_t bytes = 3 << 20;
    const platform::Picture_Memory memory = platform::Allocate_Picture_Memory(bytes);
    ASSERT_NE(memory.start, nullptr);
    EXPECT_EQ(std::count(memory.start, memory.start + bytes, 0), std::ptrdiff_t(bytes));
    std::memset(memory.start, 0xAB, bytes);
    platform::Free_Picture_Memory(memory.token);
}

// A picture of 10000 x 10000 in a few bytes: an 8-bit run-length BMP whose data ends at once.
QByteArray Big_Blank_Bmp() {
    QByteArray bytes;
    auto u16 = [&](quint16 v) { bytes.append(char(v & 0xFF)).append(char(v >> 8)); };
    auto u32 = [&](quint32 v) { u16(quint16(v & 0xFFFF)), u16(quint16(v >> 16)); };
    const quint32 header = 14 + 40 + 4;
    bytes += "BM";
    u32(header + 2), u32(0), u32(header);
    u32(40), u32(10000), u32(10000), u16(1), u16(8), u32(1 /* run lengths */), u32(2), u32(0),
        u32(0), u32(1), u32(0);
    u32(0x000000FF);  // one colour
    bytes.append('\0').append('\1');  // the end of the picture
    return bytes;
}

// The Windows form of the address-space limit: a job object's limit on the process's memory.
// The process stays in its job until it ends; each case runs in a process of its own.
TEST(Windows_Memory, AJobsProcessMemoryLimitCounts) {
    PROCESS_MEMORY_COUNTERS_EX used{};
    used.cb = sizeof used;
    ASSERT_TRUE(::K32GetProcessMemoryInfo(::GetCurrentProcess(),
                                          reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&used), sizeof used));
    const HANDLE job = ::CreateJobObjectW(nullptr, nullptr);
    ASSERT_NE(job, nullptr);
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limit{};
    limit.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_PROCESS_MEMORY;
    limit.ProcessMemoryLimit = used.PrivateUsage + (SIZE_T(300) << 20);
    ASSERT_TRUE(::SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limit, sizeof limit));
    ASSERT_TRUE(::AssignProcessToJobObject(job, ::GetCurrentProcess()));
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION kept{};
    ASSERT_TRUE(::QueryInformationJobObject(nullptr, JobObjectExtendedLimitInformation, &kept,
                                            sizeof kept, nullptr));
    if (!(kept.BasicLimitInformation.LimitFlags & JOB_OBJECT_LIMIT_PROCESS_MEMORY))
        GTEST_SKIP() << "this system keeps no memory limit of a job (wine)";
    const std::int64_t available = platform::Available_Memory();
    // 10000 x 10000 is 400 MB of pixels: refused before anything is mapped.
    const int error = Error_Of([] { Load_Picture_From_Memory(Big_Blank_Bmp()); });
    limit.BasicLimitInformation.LimitFlags = 0;
    ::SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limit, sizeof limit);
    EXPECT_GE(available, 0);
    EXPECT_LE(available, std::int64_t(300) << 20);
    EXPECT_EQ(error, Err_Out_Of_Memory);
}

// The version block of a built program: its fixed file version and one string of the Russian
// Unicode block.
struct Version_Block {
    QString file_version_numbers;
    QString string(const char* key) const { return strings.value(QString::fromLatin1(key)); }
    QMap<QString, QString> strings;
    bool has_icon = false;
};

Version_Block Read_Version(const QString& program) {
    Version_Block block;
    const std::wstring path = QDir::toNativeSeparators(program).toStdWString();
    DWORD ignored = 0;
    const DWORD size = ::GetFileVersionInfoSizeW(path.c_str(), &ignored);
    if (size == 0) return block;
    std::vector<BYTE> data(size);
    if (!::GetFileVersionInfoW(path.c_str(), 0, size, data.data())) return block;
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    if (::VerQueryValueW(data.data(), L"\\", reinterpret_cast<void**>(&fixed), &length))
        block.file_version_numbers = QStringLiteral("%1.%2.%3.%4")
                                         .arg(HIWORD(fixed->dwFileVersionMS))
                                         .arg(LOWORD(fixed->dwFileVersionMS))
                                         .arg(HIWORD(fixed->dwFileVersionLS))
                                         .arg(LOWORD(fixed->dwFileVersionLS));
    for (const char* key : {"FileVersion", "ProductName", "OriginalFilename", "FileDescription"}) {
        wchar_t* value = nullptr;
        const std::wstring query =
            L"\\StringFileInfo\\041904B0\\" + QString::fromLatin1(key).toStdWString();
        if (::VerQueryValueW(data.data(), query.c_str(), reinterpret_cast<void**>(&value), &length))
            block.strings[QString::fromLatin1(key)] = QString::fromWCharArray(value);
    }
    if (const HMODULE module = ::LoadLibraryExW(path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE)) {
        block.has_icon = ::FindResourceW(module, L"IDI_ICON1", MAKEINTRESOURCEW(14)) != nullptr;
        ::FreeLibrary(module);
    }
    return block;
}

TEST(Windows_Version, BothProgramsCarryTheVersionBlockAndTheIcon) {
    for (const char* name : {"miravel", "miravel-measure"}) {
        SCOPED_TRACE(name);
        const Version_Block block = Read_Version(test::Program(QString::fromLatin1(name)));
        EXPECT_EQ(block.file_version_numbers, QStringLiteral(MIRAVEL_FILE_VERSION));
        EXPECT_EQ(block.string("FileVersion"), QStringLiteral(MIRAVEL_VERSION_TEXT));
        EXPECT_EQ(block.string("ProductName"), QStringLiteral("Miravel"));
        EXPECT_EQ(block.string("OriginalFilename"), QString::fromLatin1(name) + QStringLiteral(".exe"));
        EXPECT_EQ(block.string("FileDescription"), QString::fromUtf8(MIRAVEL_FILE_DESCRIPTION));
        EXPECT_TRUE(block.has_icon);
    }
}

// The programs' PE headers, read from the built files.
struct Pe_Header {
    WORD machine = 0;
    WORD subsystem = 0;
};

Pe_Header Read_Pe_Header(const QString& program) {
    QFile file(program);
    Pe_Header header;
    if (!file.open(QIODevice::ReadOnly)) return header;
    const QByteArray bytes = file.read(4096);
    IMAGE_DOS_HEADER dos{};
    if (bytes.size() < qsizetype(sizeof dos)) return header;
    std::memcpy(&dos, bytes.constData(), sizeof dos);
    IMAGE_NT_HEADERS64 nt{};
    if (dos.e_magic != IMAGE_DOS_SIGNATURE || dos.e_lfanew < 0 ||
        bytes.size() < dos.e_lfanew + qsizetype(sizeof nt))
        return header;
    std::memcpy(&nt, bytes.constData() + dos.e_lfanew, sizeof nt);
    if (nt.Signature != IMAGE_NT_SIGNATURE) return header;
    header.machine = nt.FileHeader.Machine;
    // The subsystem sits at the same place in both forms of the optional header.
    header.subsystem = nt.OptionalHeader.Subsystem;
    return header;
}

// The window program is a GUI program, so no console window opens beside it; miravel-measure
// is a console program, so a command prompt waits for it and shows its output.
TEST(Windows_Programs, TheWindowIsAGuiProgramAndMeasureAConsoleOne) {
    const struct {
        const char* name;
        WORD subsystem;
    } rows[] = {{"miravel", IMAGE_SUBSYSTEM_WINDOWS_GUI}, {"miravel-measure", IMAGE_SUBSYSTEM_WINDOWS_CUI}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const Pe_Header header = Read_Pe_Header(test::Program(QString::fromLatin1(row.name)));
        EXPECT_EQ(header.machine, IMAGE_FILE_MACHINE_AMD64);
        EXPECT_EQ(header.subsystem, row.subsystem);
    }
}

// The manifest the system reads when it starts a program: resource 1 of type RT_MANIFEST.
QString Manifest_Of(const QString& program) {
    const std::wstring path = QDir::toNativeSeparators(program).toStdWString();
    const HMODULE module = ::LoadLibraryExW(path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    if (!module) return QString();
    QString text;
    if (const HRSRC found = ::FindResourceW(module, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24))) {
        if (const HGLOBAL loaded = ::LoadResource(module, found))
            text = QString::fromUtf8(static_cast<const char*>(::LockResource(loaded)),
                                     qsizetype(::SizeofResource(module, found)));
    }
    ::FreeLibrary(module);
    return text;
}

TEST(Windows_Programs, BothCarryTheirManifest) {
    const QString both[] = {
        QStringLiteral(R"(<requestedExecutionLevel level="asInvoker" uiAccess="false"/>)"),
        // Windows 10 and 11.
        QStringLiteral(R"(<supportedOS Id="{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"/>)"),
    };
    const QString window_only[] = {
        QStringLiteral(R"(name="Microsoft.Windows.Common-Controls" version="6.0.0.0")"),
        QStringLiteral(">PerMonitorV2, PerMonitor</dpiAwareness>"),
        QStringLiteral(">true/pm</dpiAware>"),
    };
    const struct {
        const char* name;
        bool window;
    } rows[] = {{"miravel", true}, {"miravel-measure", false}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const QString manifest = Manifest_Of(test::Program(QString::fromLatin1(row.name)));
        ASSERT_TRUE(manifest.contains(QStringLiteral("<assembly "))) << manifest.toStdString();
        EXPECT_TRUE(manifest.contains(QStringLiteral(R"(name="Miravel.%1")").arg(QString::fromLatin1(row.name))));
        for (const QString& part : both) EXPECT_TRUE(manifest.contains(part)) << part.toStdString();
        for (const QString& part : window_only)
            EXPECT_EQ(manifest.contains(part), row.window) << part.toStdString();
    }
}

// Where the common controls a running process has loaded come from; empty when it has none
// loaded (yet).
QString Common_Controls_Loaded_By(DWORD process_id) {
    const HANDLE process =
        ::OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, process_id);
    if (!process) return QString();
    HMODULE modules[1024];
    DWORD bytes = 0;
    QString found;
    if (::K32EnumProcessModules(process, modules, sizeof modules, &bytes)) {
        for (DWORD k = 0; k < std::min<DWORD>(bytes / sizeof(HMODULE), 1024); ++k) {
            wchar_t path[MAX_PATH] = {};
            if (!::K32GetModuleFileNameExW(process, modules[k], path, MAX_PATH)) continue;
            const QString name = QString::fromWCharArray(path);
            if (QFileInfo(name).fileName().compare(QStringLiteral("comctl32.dll"),
                                                    Qt::CaseInsensitive) == 0)
                found = name;
        }
    }
    ::CloseHandle(process);
    return found;
}

// The window program's manifest brings it the system's Common Controls 6, which draw its
// message box in the system's visual style: the side-by-side assembly of version 6, not the
// system folder's comctl32 a program without the dependency gets. (Wine's copy of version 6
// calls itself 5.81 in its own version block, so the assembly it comes from tells.)
TEST(Windows_Programs, TheWindowProgramRunsWithCommonControls6) {
    QProcess window;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("MIRAVEL_QUIT_AFTER_MS"), QStringLiteral("5000"));
    window.setProcessEnvironment(environment);
    window.start(test::Program(QStringLiteral("miravel")), QStringList());
    ASSERT_TRUE(window.waitForStarted(30000));
    QString controls;
    QElapsedTimer clock;
    clock.start();
    while (controls.isEmpty() && clock.elapsed() < 4000 && window.state() == QProcess::Running) {
        controls = Common_Controls_Loaded_By(DWORD(window.processId()));
        if (controls.isEmpty()) QThread::msleep(50);
    }
    EXPECT_TRUE(window.waitForFinished(60000));
    const QString folder = QFileInfo(controls).dir().dirName().toLower();
    EXPECT_TRUE(folder.contains(QStringLiteral("_microsoft.windows.common-controls_")) &&
                folder.contains(QStringLiteral("_6.0.")))
        << controls.toStdString();
}

// Starts miravel.exe as a command prompt or Explorer does, with no standard handles handed
// over, on a picture that is not there (a box is open when MIRAVEL_QUIT_AFTER_MS closes the
// program); its exit status.
DWORD Run_Window_Without_Streams(DWORD flags) {
    const QString program = QDir::toNativeSeparators(test::Program(QStringLiteral("miravel")));
    const QString missing =
        QDir::toNativeSeparators(QDir::temp().filePath(QStringLiteral("нет такого файла.bmp")));
    std::wstring line = L"\"" + program.toStdWString() + L"\" \"" + missing.toStdWString() + L"\"";
    ::SetEnvironmentVariableW(L"QT_QPA_PLATFORM", L"offscreen");
    ::SetEnvironmentVariableW(L"MIRAVEL_QUIT_AFTER_MS", L"1500");
    STARTUPINFOW start{};
    start.cb = sizeof start;
    PROCESS_INFORMATION started{};
    DWORD status = DWORD(-1);
    if (::CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, flags, nullptr, nullptr,
                         &start, &started)) {
        if (::WaitForSingleObject(started.hProcess, 60000) == WAIT_OBJECT_0)
            ::GetExitCodeProcess(started.hProcess, &status);
        ::CloseHandle(started.hThread);
        ::CloseHandle(started.hProcess);
    }
    ::SetEnvironmentVariableW(L"QT_QPA_PLATFORM", nullptr);
    ::SetEnvironmentVariableW(L"MIRAVEL_QUIT_AFTER_MS", nullptr);
    return status;
}

// The window program has no console of its own: started with no console and no stream for its
// report (from the Start menu), the report goes nowhere, and the exit status still tells of
// the box.
TEST(Windows_Programs, TheWindowsReportGoesNowhereWithoutAConsole) {
    EXPECT_EQ(Run_Window_Without_Streams(DETACHED_PROCESS), 3u);
}

// Started from a command prompt, its report goes to that console.
TEST(Windows_Programs, TheWindowsReportGoesToTheStartersConsole) {
    ::FreeConsole();
    if (!::AllocConsole()) GTEST_SKIP() << "no console can be made here";
    const HANDLE screen = ::CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                        0, nullptr);
    ASSERT_NE(screen, INVALID_HANDLE_VALUE);
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (!::GetConsoleScreenBufferInfo(screen, &info)) {
        ::CloseHandle(screen);
        ::FreeConsole();
        GTEST_SKIP() << "this console cannot be read back (wine's console without a display)";
    }
    EXPECT_EQ(Run_Window_Without_Streams(0), 3u);
    ASSERT_TRUE(::GetConsoleScreenBufferInfo(screen, &info));
    std::wstring shown(std::size_t(info.dwSize.X) * std::size_t(info.dwCursorPosition.Y + 1), L' ');
    DWORD read = 0;
    ::ReadConsoleOutputCharacterW(screen, shown.data(), DWORD(shown.size()), COORD{0, 0}, &read);
    shown.resize(read);
    ::CloseHandle(screen);
    ::FreeConsole();
    const QString text = QString::fromStdWString(shown).simplified();
    EXPECT_TRUE(text.contains(QStringLiteral("miravel: message box: Для работы с программой")) ||
                text.contains(QStringLiteral("miravel: message box: Ошибка функции Processing №53")))
        << text.toStdString();
}

// The seam's box on the Windows desktop is the system's own (MessageBoxW): owned by the window
// it is shown for, with the program's title, the text, one button and no minimise or maximise
// box, every other window of the program kept from input while it is open; the program's hook
// reads its text and answers it. On Qt's offscreen platform there is no system window to own
// it: the system's box is not used, and the seam shows Qt's.
TEST(Windows_Message_Box, IsTheSystemsOwnOnTheDesktopAndQtsOffscreen) {
    if (QGuiApplication::platformName() != QLatin1String("windows")) {
        QWidget owner;
        EXPECT_FALSE(platform::System_Message_Box(&owner, QStringLiteral("t"), QStringLiteral("x")));
        EXPECT_EQ(platform::Answer_System_Message_Box(), std::nullopt);
        GTEST_SKIP() << "Qt draws on " << qPrintable(QGuiApplication::platformName())
                     << ", not on the Windows desktop";
    }
    QWidget owner, other;
    owner.setWindowTitle(QStringLiteral("owner"));
    other.setWindowTitle(QStringLiteral("other"));
    owner.show();
    other.show();
    const HWND owner_window = reinterpret_cast<HWND>(owner.winId());
    const HWND other_window = reinterpret_cast<HWND>(other.winId());
    struct Seen {
        HWND box = nullptr;
        HWND box_owner = nullptr;
        QString title;
        LONG style = 0;
        bool other_enabled = true;
        int buttons = 0;
        std::optional<QString> answered;
    } seen;
    QTimer answer;
    QObject::connect(&answer, &QTimer::timeout, [&] {
        const HWND box = ::FindWindowW(L"#32770", reinterpret_cast<const wchar_t*>(u"Miravel v.1.2 FINAL"));
        if (!box || seen.box) return;
        seen.box = box;
        seen.box_owner = ::GetWindow(box, GW_OWNER);
        wchar_t title[64] = {};
        ::GetWindowTextW(box, title, 64);
        seen.title = QString::fromWCharArray(title);
        seen.style = ::GetWindowLongW(box, GWL_STYLE);
        seen.other_enabled = ::IsWindowEnabled(other_window);
        for (const int button : {IDOK, IDCANCEL, IDYES, IDNO, IDABORT, IDRETRY, IDIGNORE})
            if (::GetDlgItem(box, button)) ++seen.buttons;
        seen.answered = platform::Answer_System_Message_Box();
    });
    answer.start(50);
    QTimer::singleShot(20000, [&] {
        // Never a hanging test: a box still open then is closed.
        if (const HWND box = ::FindWindowW(L"#32770", nullptr)) ::PostMessageW(box, WM_CLOSE, 0, 0);
    });
    Qt_Seam().Message_Box(&owner, QStringLiteral("Строка один\r\nСтрока два"));
    answer.stop();
    ASSERT_NE(seen.box, nullptr) << "no system box was shown";
    EXPECT_EQ(seen.box_owner, owner_window);
    EXPECT_EQ(seen.title, QStringLiteral("Miravel v.1.2 FINAL"));
    EXPECT_FALSE(seen.style & (WS_MINIMIZEBOX | WS_MAXIMIZEBOX | WS_THICKFRAME));
    EXPECT_EQ(seen.buttons, 1);
    EXPECT_FALSE(seen.other_enabled);
    EXPECT_EQ(seen.answered, std::optional(QStringLiteral("Строка один\r\nСтрока два")));
    // Answered, the box gives every window back its input.
    EXPECT_TRUE(::IsWindowEnabled(owner_window));
    EXPECT_TRUE(::IsWindowEnabled(other_window));
    EXPECT_EQ(platform::Answer_System_Message_Box(), std::nullopt);
}

// In a pipe the output is UTF-8, whatever the code page: a name outside it comes out whole.
TEST_F(Windows_Files, MeasureWritesUtf8IntoAPipe) {
    const QString picture = Path(QStringLiteral("снимок 日本.bmp"));
    QFile file(picture);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(Bmp_Of(Small_Picture()));
    file.close();
    QProcess process;
    process.start(test::Program(QStringLiteral("miravel-measure")),
                  {QStringLiteral("--format"), QStringLiteral("csv"), picture,
                   Path(QStringLiteral("нет такого.bmp"))});
    ASSERT_TRUE(process.waitForFinished(60000));
    EXPECT_EQ(process.exitCode(), 1);
    const QByteArray out = process.readAllStandardOutput();
    EXPECT_TRUE(out.contains((picture + QStringLiteral(",5,3,")).toUtf8())) << out.toStdString();
    EXPECT_TRUE(process.readAllStandardError().contains(
        QStringLiteral("нет такого.bmp: Файл не найден").toUtf8()));
}

// A list written on Windows (Notepad, dir /b > list.txt, a console) ends its lines with CR LF; no
// Windows name holds a CR, so none is part of a name. Standard input and a list file alike.
TEST_F(Windows_Files, AListsLinesEndedByCrLfNameTheirFiles) {
    QFile file(Path(QStringLiteral("снимок.bmp")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(Bmp_Of(Small_Picture()));
    file.close();
    const QByteArray list = "снимок.bmp\r\n\r\nснимок.bmp\r\n";
    QFile list_file(Path(QStringLiteral("list.txt")));
    ASSERT_TRUE(list_file.open(QIODevice::WriteOnly));
    list_file.write(list);
    list_file.close();
    for (const QString& from : {QStringLiteral("-"), QStringLiteral("list.txt")}) {
        QProcess process;
        process.setWorkingDirectory(dir.path());
        process.start(test::Program(QStringLiteral("miravel-measure")),
                      {QStringLiteral("-f"), QStringLiteral("csv"), QStringLiteral("--files-from"), from});
        ASSERT_TRUE(process.waitForStarted());
        process.write(list);
        process.closeWriteChannel();
        ASSERT_TRUE(process.waitForFinished(60000));
        const QByteArray err = process.readAllStandardError();
        EXPECT_EQ(process.exitCode(), 0) << from.toStdString() << ": " << err.toStdString();
        EXPECT_EQ(process.readAllStandardOutput().count(QStringLiteral("снимок.bmp,5,3,").toUtf8()), 2)
            << from.toStdString();
    }
}

// The quotes of a raw command line decide which * and ? are wildcards; the words are
// CommandLineToArgvW's.
TEST(Windows_Command_Line, WildcardsCountOnlyOutsideQuotes) {
    struct Case {
        const wchar_t* line;
        std::vector<std::string> words;
        std::vector<bool> wildcards;
    };
    const Case cases[] = {
        {L"m.exe *.gif", {"*.gif"}, {true}},
        {L"\"C:\\Program Files\\m.exe\"  x?.bmp\t\"*.jpg\"", {"x?.bmp", "*.jpg"}, {true, false}},
        {L"m.exe \"*\".gif \"a b\"*", {"*.gif", "a b*"}, {false, true}},
        {L"m.exe a\\\"*.gif \"a\\\\\"*", {"a\"*.gif", "a\\*"}, {true, true}},
        {L"m.exe \"\" * ", {"", "*"}, {false, true}},
        {L"m.exe \"Фото\\*.jpg\" Фото\\*.jpg", {"Фото\\*.jpg", "Фото\\*.jpg"}, {false, true}},
        {L"m.exe", {}, {}},
    };
    for (const Case& c : cases) {
        const platform::Command_Line_Words split = platform::Split_Command_Line(c.line);
        EXPECT_EQ(split.words, c.words) << QString::fromWCharArray(c.line).toStdString();
        EXPECT_EQ(split.wildcards, c.wildcards) << QString::fromWCharArray(c.line).toStdString();
    }
}

// cmd.exe and PowerShell hand a wildcard on as typed: miravel-measure expands it where it stands
// for paths, in the order of a folder's files, and keeps it when nothing matches.
TEST_F(Windows_Files, UnquotedWildcardsInPathsAreExpandedInNameOrder) {
    ASSERT_TRUE(dir.isValid());
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("Фото")));
    for (const char* name : {"b.gif", "C.gif", "A.gif", "x1.bmp", "x22.bmp", "Фото/Б.jpg", "Фото/а.jpg"}) {
        QFile file(Path(QString::fromUtf8(name)));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << name;
    }
    struct Case {
        const wchar_t* line;
        std::vector<std::string> paths;
        std::vector<std::string> lists;
        std::string report;
    };
    const Case cases[] = {
        {L"m.exe -f csv *.gif", {"A.gif", "b.gif", "C.gif"}, {}, {}},
        {L"m.exe \"*.gif\"", {"*.gif"}, {}, {}},
        {L"m.exe *.png b.gif", {"*.png", "b.gif"}, {}, {}},
        {L"m.exe Фото\\*.jpg", {"Фото\\а.jpg", "Фото\\Б.jpg"}, {}, {}},
        {L"m.exe Фото/*", {"Фото/а.jpg", "Фото/Б.jpg"}, {}, {}},
        {L"m.exe x?.bmp", {"x1.bmp"}, {}, {}},
        {L"m.exe --report *.html --files-from *.gif -- *.bmp", {"x1.bmp", "x22.bmp"}, {"*.gif"}, "*.html"},
        {L"m.exe --report=*.html -f csv b?gif", {"b.gif"}, {}, "*.html"},
    };
    const QString saved = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(dir.path()));
    for (const Case& c : cases) {
        const std::string shown = QString::fromWCharArray(c.line).toStdString();
        const platform::Command_Line_Words split = platform::Split_Command_Line(c.line);
        const measure::Parsed parsed = measure::Parse_Arguments(split.words, split.wildcards);
        EXPECT_EQ(parsed.error, "") << shown;
        EXPECT_EQ(parsed.options.paths, c.paths) << shown;
        EXPECT_EQ(parsed.options.lists, c.lists) << shown;
        EXPECT_EQ(parsed.options.report, c.report) << shown;
    }
    QDir::setCurrent(saved);
}

// The program itself takes its wildcards from the raw command line.
TEST_F(Windows_Files, MeasureExpandsAWildcardOfItsCommandLine) {
    for (const QString& name : {QStringLiteral("б.bmp"), QStringLiteral("А.bmp")}) {
        QFile file(Path(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(Bmp_Of(Small_Picture()));
    }
    QProcess process;
    process.setWorkingDirectory(dir.path());
    process.setProgram(test::Program(QStringLiteral("miravel-measure")));
    process.setNativeArguments(QStringLiteral("-f csv *.bmp \"*.bmp\""));
    process.start();
    ASSERT_TRUE(process.waitForFinished(60000));
    EXPECT_EQ(process.exitCode(), 1);
    const QByteArray out = process.readAllStandardOutput();
    EXPECT_TRUE(out.contains(QStringLiteral("А.bmp,5,3,").toUtf8())) << out.toStdString();
    EXPECT_LT(out.indexOf(QStringLiteral("А.bmp,5,3,").toUtf8()), out.indexOf(QStringLiteral("б.bmp,5,3,").toUtf8()));
    EXPECT_TRUE(process.readAllStandardError().contains("*.bmp: "));
}

}  // namespace
}  // namespace miravel
