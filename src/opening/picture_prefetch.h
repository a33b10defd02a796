#pragma once
// Reading ahead in a folder run: the next picture is decoded on another thread while the
// current one is analysed, and Processing takes it by name.

#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QString>
#include <QStringList>
#include <memory>
#include <vector>
#include <source_location>

namespace miravel {

/// The picture of the file, for showing: the one read ahead for this very file and background
/// when the file has not changed since, otherwise loaded now (throwing as Load_Picture does,
/// the error naming the caller's line).
QImage Take_Picture(const QString& path, QColor background,
                    std::source_location where = std::source_location::current());

/// One folder run's pictures, in force while it lives: each is opened by the file system's own
/// name for it (a name that is not valid text opens all the same), and with `read_ahead` each
/// picture taken starts the decoding of the one after it in the list. One decoding at most runs
/// at a time.
class Folder_Prefetch {
  public:
    /// `native_paths` are the file system's names of `paths`, in the same order.
    Folder_Prefetch(QStringList paths, std::vector<QByteArray> native_paths, QColor background,
                    bool read_ahead);
    /// Waits for the decoding under way and forgets its picture.
    ~Folder_Prefetch();
    Folder_Prefetch(const Folder_Prefetch&) = delete;
    Folder_Prefetch& operator=(const Folder_Prefetch&) = delete;

    /// Waits until the decoding under way, if any, has ended.
    void Wait();

  private:
    friend QImage Take_Picture(const QString& path, QColor background, std::source_location where);
    struct Ahead;

    QImage Take(const QString& path, QColor background, std::source_location where);
    void Start(qsizetype index);

    QStringList paths_;
    std::vector<QByteArray> native_paths_;
    bool read_ahead_;
    qsizetype next_ = 0;  // where the search for the next path taken starts
    QColor background_;
    std::unique_ptr<Ahead> ahead_;
    Folder_Prefetch* outer_ = nullptr;
};

}  // namespace miravel
