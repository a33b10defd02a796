// Fuzz target: any bytes as the settings file, read for the four settings the program keeps.

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "settings/ini_functions.h"

namespace {

QTemporaryDir* Folder = nullptr;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    static QCoreApplication app(*argc, *argv);
    static QTemporaryDir folder;
    if (!folder.isValid()) std::abort();
    Folder = &folder;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QString path = Folder->filePath(QStringLiteral("Settings.ini"));
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) std::abort();
        file.write(reinterpret_cast<const char*>(data), qint64(size));
    }
    const QString section = QStringLiteral("Program_Settings");
    for (const char* key : {"Check_licence", "InitDir", "Check_Analysis_File", "Check_All_Files"}) {
        const QString value = miravel::Read_Ini(path, section, QString::fromLatin1(key));
        // A value is read from one line of the file: it can never hold a line feed.
        if (value.contains(QLatin1Char('\n'))) std::abort();
    }
    return 0;
}
