#pragma once
// Paths the tests use: the shared corpus and the project's own fixtures.

#include <QDir>
#include <QString>

namespace miravel::test {

/// The corpus folder of real images; empty when it is not there (a newcomer's clone).
inline QString Corpus_Folder() {
    const QString folder = QStringLiteral(MIRAVEL_TESTDATA);
    return QDir(folder).exists() ? folder : QString();
}

/// The project's own fixtures (tests/fixtures).
inline QString Fixture(const QString& name) {
    return QStringLiteral(MIRAVEL_SOURCE_DIR "/tests/fixtures/") + name;
}

/// Where the built executables are.
inline QString Bin_Folder() { return QStringLiteral(MIRAVEL_BIN_DIR); }

/// The built program of that name ("miravel-measure"), with the system's ending (".exe").
inline QString Program(const QString& name) {
    return Bin_Folder() + u'/' + name + QStringLiteral(MIRAVEL_EXE_SUFFIX);
}

}  // namespace miravel::test

#define MIRAVEL_SKIP_WITHOUT_CORPUS()                                                  \
    do {                                                                               \
        if (miravel::test::Corpus_Folder().isEmpty()) GTEST_SKIP() << "no image corpus"; \
    } while (0)
