// Writes the hostile pictures as seeds for the picture-loading fuzz target:
//   write_hostile_seeds FOLDER   (the project keeps them in fuzz/seeds/hostile)
// Smaller variants where the test files are larger than the fuzzer's input limit.

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <cstdio>

#include "support/hostile_pictures.h"

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: write_hostile_seeds FOLDER\n");
        return 2;
    }
    using namespace miravel::test;
    std::vector<Hostile_File> files = Hostile_Files();
    const QImage small = Photo_Like(16, 16);
    files.push_back({QStringLiteral("thousand-empty-scans.jpg"), Jpeg_With_Repeated_Scans(small, 150), 481});
    files.push_back({QStringLiteral("progressive.jpg"), Encode_Jpeg(small, {.progressive = true}), 0});
    files.push_back({QStringLiteral("restarts.jpg"), Encode_Jpeg(small, {.restart_rows = 1}), 0});
    files.push_back({QStringLiteral("separate-scans.jpg"), Encode_Jpeg(small, {.separate_scans = true}), 0});
    files.push_back({QStringLiteral("png-in-icon.jpg"), Icon_Holding(Png_Declaring(3000, 3000)), 7});
    const QDir folder(QString::fromLocal8Bit(argv[1]));
    for (const Hostile_File& file : files) {
        QFile out(folder.filePath(file.name));
        if (file.bytes.size() > 131072) continue;  // past the fuzzer's input limit
        if (!out.open(QIODevice::WriteOnly) || out.write(file.bytes) != file.bytes.size()) return 1;
    }
    return 0;
}
