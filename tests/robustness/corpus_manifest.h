#pragma once
// The corpus's list of files (MANIFEST.tsv) and their categories: good, questionable, bad.

#include <QDir>
#include <QFile>
#include <QList>
#include <QString>
#include <vector>

#include "support/test_paths.h"

namespace miravel::test {

struct Corpus_File {
    QString path;  // relative to the corpus folder, e.g. "good/pal8.bmp"
    QString category;
};

inline std::vector<Corpus_File> Manifest() {
    std::vector<Corpus_File> files;
    QFile manifest(QDir(test::Corpus_Folder()).filePath(QStringLiteral("MANIFEST.tsv")));
    if (!manifest.open(QIODevice::ReadOnly)) return files;
    manifest.readLine();  // the header
    while (!manifest.atEnd()) {
        const QList<QByteArray> fields = manifest.readLine().split('\t');
        if (fields.size() >= 2) files.push_back({QString::fromUtf8(fields[0]), QString::fromUtf8(fields[1])});
    }
    return files;
}

inline std::vector<Corpus_File> Files_Of(const QString& category) {
    std::vector<Corpus_File> files;
    for (const Corpus_File& file : Manifest())
        if (file.category == category) files.push_back(file);
    return files;
}

inline QString Full(const QString& relative) { return QDir(test::Corpus_Folder()).filePath(relative); }

}  // namespace miravel::test
