#include "opening/picture_prefetch.h"

#include <future>
#include <optional>

#include "opening/picture_loader.h"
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

File_Identity Identify(const QString& path) { return {platform::File_Version(path)}; }

// The reading ahead in force; only the window's thread sets it or looks at it.
Folder_Prefetch* Active = nullptr;

}  // namespace

struct Folder_Prefetch::Ahead {
    QString path;
    File_Identity identity;
    std::future<QImage> picture;
};

Folder_Prefetch::Folder_Prefetch(QStringList paths, QColor background)
    : paths_(std::move(paths)), background_(background), outer_(Active) {
    Active = this;
}

Folder_Prefetch::~Folder_Prefetch() {
    Wait();
    Active = outer_;
}

void Folder_Prefetch::Wait() {
    if (ahead_ && ahead_->picture.valid()) ahead_->picture.wait();
}

void Folder_Prefetch::Start(const QString& path) {
    auto ahead = std::make_unique<Ahead>();
    ahead->path = path;
    // Taken before the decoding opens the file, so any change from here on shows.
    ahead->identity = Identify(path);
    try {
        ahead->picture = std::async(std::launch::async, [path, background = background_] {
            return Load_Picture(path, background);
        });
    } catch (const std::exception&) {
        // No thread to be had: the picture is loaded when it is taken.
        return;
    }
    ahead_ = std::move(ahead);
}

QImage Folder_Prefetch::Take(const QString& path, QColor background, std::source_location where) {
    std::optional<QImage> taken;
    if (ahead_ && ahead_->path == path && background == background_ && ahead_->picture.valid()) {
        try {
            QImage picture = ahead_->picture.get();
            if (Identify(path) == ahead_->identity) taken = std::move(picture);
        } catch (...) {
            // Loaded again below, so that a failure is reported as it always is.
        }
    }
    Wait();
    ahead_.reset();
    // The next decoding starts only once this picture is in hand: one at a time.
    const auto start_next = [&] {
        const qsizetype index = paths_.indexOf(path);
        if (index >= 0 && index + 1 < paths_.size()) Start(paths_[index + 1]);
    };
    if (!taken) {
        try {
            taken = Load_Picture(path, background, where);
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
