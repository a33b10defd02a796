#include "measure/measure_cli.h"

#include <algorithm>
#include <memory>
#include <new>
#include <optional>

#include "analysis/parallel_measure.h"
#include "common/errors.h"
#include "common/text.h"
#include "opening/get_extension.h"
#include "opening/picture_loader.h"
#include "platform/memory.h"
#include "platform/native_files.h"

namespace miravel::measure {

namespace {

std::string Join_Path(const std::string& folder, const std::string& name) {
    if (!folder.empty() && folder.back() == '/') return folder + name;
    return folder + '/' + name;
}

}  // namespace

void Sort_Names(std::vector<std::string>& names) {
    std::vector<std::pair<std::u16string, std::string>> keyed;
    keyed.reserve(names.size());
    for (std::string& name : names)
        keyed.emplace_back(Case_Folded(platform::Name_Text(name)), std::move(name));
    std::sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
        if (a.first != b.first) return a.first < b.first;
        return a.second < b.second;
    });
    names.clear();
    for (auto& entry : keyed) names.push_back(std::move(entry.second));
}

std::vector<std::string> Folder_Images(const std::string& folder) {
    // The name test first: a folder of many other files costs no look at each file.
    std::vector<std::string> names = platform::Regular_Files(folder, [](const std::string& name) {
        return Get_Extension(std::u16string_view(platform::Name_Text(name)));
    });
    Sort_Names(names);
    return names;
}

namespace {

// The folder's images, then (recursive) those of each sub-folder in name order. A folder that
// cannot be read becomes one item carrying its error.
void Walk_Folder(const std::string& folder, bool recursive, const std::atomic<bool>* stop,
                 std::vector<Item>& items) {
    if (stop != nullptr && stop->load()) return;
    std::vector<std::string> sub_folders;
    try {
        for (const std::string& name : Folder_Images(folder))
            items.push_back({Join_Path(folder, name), 0});
        if (recursive) sub_folders = platform::Sub_Folders(folder);
    } catch (const Miravel_Error& e) {
        items.push_back({folder, e.number()});
        return;
    }
    Sort_Names(sub_folders);
    for (const std::string& name : sub_folders)
        Walk_Folder(Join_Path(folder, name), recursive, stop, items);
}

}  // namespace

Expansion Expand(const std::vector<std::string>& paths, bool recursive,
                 const std::atomic<bool>* stop) {
    Expansion expansion;
    for (const std::string& path : paths) {
        if (stop != nullptr && stop->load()) break;
        if (!platform::Is_Folder(path)) {
            // Not a folder: measured as a file, which reports a missing path in its turn.
            expansion.items.push_back({path, 0});
            continue;
        }
        const std::size_t before = expansion.items.size();
        Walk_Folder(path, recursive, stop, expansion.items);
        if (expansion.items.size() == before && !(stop != nullptr && stop->load()))
            expansion.empty_folders.push_back(path);
    }
    return expansion;
}

std::vector<Item> Expand_Paths(const std::vector<std::string>& paths,
                               const std::atomic<bool>* stop) {
    return Expand(paths, false, stop).items;
}

namespace {

analysis::Pixel_View View_Of(const loading::Picture& picture) {
    return {picture.Bits(), picture.Width(), picture.Height(), picture.Bytes_Per_Line()};
}

// Measures a picture on the spare processors while the decoder writes it, row by row.
class Measure_While_Decoding final : public loading::Row_Watcher {
public:
    Measure_While_Decoding(int threads, analysis::Thread_Share share)
        : threads_(threads), share_(share) {}
    // The analysis stops before the picture's memory can go.
    ~Measure_While_Decoding() override { measure_.reset(); }

    void Started(const loading::Picture& picture) noexcept override {
        measure_.reset();
        frame_ = picture;
        try {
            measure_ =
                std::make_unique<analysis::Streamed_Measure>(View_Of(frame_), threads_, share_);
            measure_->Prepare_Ahead(platform::Prepare_Picture_Memory);
        } catch (const std::exception&) {
            // Out of memory for the analysis's own bookkeeping: measured after loading instead.
            measure_.reset();
        }
    }
    void Rows_Written(int rows) noexcept override {
        if (!measure_) return;
        try {
            measure_->Rows_Ready(rows);
        } catch (const std::exception&) {
            measure_.reset();
        }
    }
    /// Whether `picture` is the one measured while it was written.
    bool Watched(const loading::Picture& picture) const {
        return measure_ && picture.Bits() == frame_.Bits() && picture.Width() == frame_.Width() &&
               picture.Height() == frame_.Height();
    }
    analysis::Measures Finish() { return measure_->Finish(); }

private:
    int threads_;
    analysis::Thread_Share share_;
    loading::Picture frame_;
    std::unique_ptr<analysis::Streamed_Measure> measure_;
};

// Tells two watchers about the same rows.
class Both_Watchers final : public loading::Row_Watcher {
public:
    Both_Watchers(loading::Row_Watcher& first, loading::Row_Watcher& second)
        : first_(first), second_(second) {}
    void Started(const loading::Picture& picture) noexcept override {
        first_.Started(picture);
        second_.Started(picture);
    }
    void Rows_Written(int rows) noexcept override {
        first_.Rows_Written(rows);
        second_.Rows_Written(rows);
    }

private:
    loading::Row_Watcher& first_;
    loading::Row_Watcher& second_;
};

}  // namespace

void Thumbnail_Seen::Measured(const loading::Picture& picture) noexcept {
    try {
        jpeg_ = maker_.Jpeg_Of(picture);
    } catch (const std::bad_alloc&) {
        // Too little memory for a thumbnail: the picture has none.
        jpeg_.clear();
    }
}

Outcome Measure_Loaded(const std::function<loading::Picture()>& load, int threads,
                       analysis::Thread_Share share, Picture_Seen* seen) {
    Outcome outcome;
    try {
        // With processors to spare, the analysis starts while the picture is decoded.
        std::optional<Measure_While_Decoding> watcher;
        if (threads > 1) watcher.emplace(threads, share);
        std::optional<Both_Watchers> both;
        if (watcher && seen) both.emplace(*watcher, *seen);
        loading::Row_Watcher* told = seen;
        if (both) {
            told = &*both;
        } else if (watcher) {
            told = &*watcher;
        }
        loading::Picture picture;
        if (told != nullptr) {
            const loading::Watch_Rows watching(*told);
            picture = load();
        } else {
            picture = load();
        }
        if (picture.Is_Null()) throw Miravel_Error(Err_Invalid_Picture);
        outcome.measures = watcher && watcher->Watched(picture)
                               ? watcher->Finish()
                               : analysis::Measure_Picture(View_Of(picture), threads, share);
        outcome.width = picture.Width();
        outcome.height = picture.Height();
        outcome.measured = true;
        if (seen != nullptr) seen->Measured(picture);
    } catch (const Miravel_Error& e) {
        outcome.error_number = e.number();
        outcome.error_description = e.description();
    } catch (const std::bad_alloc&) {
        outcome.error_number = Err_Out_Of_Memory;
        outcome.error_description = Error_Description(Err_Out_Of_Memory);
    } catch (...) {
        outcome.error_number = Err_Invalid_Picture;
        outcome.error_description = Error_Description(Err_Invalid_Picture);
    }
    return outcome;
}

Outcome Measure_File(const Item& item, int threads, analysis::Thread_Share share,
                     Picture_Seen* seen) {
    return Measure_Loaded(
        [&item] {
            if (item.error_number != 0) throw Miravel_Error(item.error_number);
            // A stream has no name to open; its bytes decide the format, as a file's do, and it
            // is read only as far as the picture needs.
            if (item.standard_input)
                return loading::Load_Standard_Input();
            // By its native name: a name that is not valid text opens all the same, and a FIFO
            // or a device is refused before anything opens it.
            return loading::Load_File(item.path);
        },
        threads, share, seen);
}

}  // namespace miravel::measure
