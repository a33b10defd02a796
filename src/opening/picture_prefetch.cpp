#include "opening/picture_prefetch.h"

#include <future>
#include <optional>

#include "opening/picture_image.h"
#include "platform/files.h"

namespace miravel {

namespace {

// What tells one version of a file from another: a file rewritten or replaced after it was read
// ahead differs in it; empty when unknown, which matches nothing.
struct File_Identity {
    QByteArray version;
    bool operator==(const File_Identity& other) const {
        return !version.isEmpty() && version == other.version;
    }
};

File_Identity Identify(const QByteArray& native_path) {
    try {
        return {QByteArray::fromStdString(platform::Input_File(native_path.toStdString()).Version())};
    } catch (...) {
        return {};
    }
}

// The reading ahead in force; only the window's thread sets it or looks at it.
Folder_Prefetch* Active = nullptr;

}  // namespace

struct Folder_Prefetch::Ahead {
    qsizetype index;
    File_Identity identity;
    std::future<QImage> picture;
};

Folder_Prefetch::Folder_Prefetch(QStringList paths, std::vector<QByteArray> native_paths,
                                 QColor background, bool read_ahead)
    : paths_(std::move(paths)),
      native_paths_(std::move(native_paths)),
      read_ahead_(read_ahead),
      background_(background),
      outer_(Active) {
    Active = this;
}

Folder_Prefetch::~Folder_Prefetch() {
    Wait();
    Active = outer_;
}

void Folder_Prefetch::Wait() {
    if (ahead_ && ahead_->picture.valid()) ahead_->picture.wait();
}

void Folder_Prefetch::Start(qsizetype index) {
    auto ahead = std::make_unique<Ahead>();
    ahead->index = index;
    const QByteArray native_path = native_paths_[std::size_t(index)];
    // Taken before the decoding opens the file, so any change from here on shows.
    ahead->identity = Identify(native_path);
    try {
        ahead->picture = std::async(std::launch::async, [native_path, background = background_] {
            return Load_Picture_File(native_path, background);
        });
    } catch (const std::exception&) {
        // No thread to be had: the picture is loaded when it is taken.
        return;
    }
    ahead_ = std::move(ahead);
}

QImage Folder_Prefetch::Take(const QString& path, QColor background, std::source_location where) {
    // In the run's order, so that two names shown alike are still two files.
    const qsizetype index = paths_.indexOf(path, next_);
    if (index < 0) return Load_Picture(path, background, where);
    next_ = index + 1;
    const QByteArray& native_path = native_paths_[std::size_t(index)];
    std::optional<QImage> taken;
    if (ahead_ && ahead_->index == index && background == background_ && ahead_->picture.valid()) {
        try {
            QImage picture = ahead_->picture.get();
            if (Identify(native_path) == ahead_->identity) taken = std::move(picture);
        } catch (...) {
            // Loaded again below, so that a failure is reported as it always is.
        }
    }
    Wait();
    ahead_.reset();
    // The next decoding starts only once this picture is in hand: one at a time.
    const auto start_next = [&] {
        if (read_ahead_ && index + 1 < paths_.size()) Start(index + 1);
    };
    if (!taken) {
        try {
            taken = Load_Picture_File(native_path, background, where);
        } catch (...) {
            start_next();
            throw;
        }
    }
    start_next();
    return std::move(*taken);
}

QImage Take_Picture(const QString& path, QColor background, std::source_location where) {
    if (Active != nullptr) return Active->Take(path, background, where);
    return Load_Picture(path, background, where);
}

}  // namespace miravel
