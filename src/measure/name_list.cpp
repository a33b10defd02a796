// miravel-measure's lists of names (--files-from): cut into names as their bytes come, from
// anything readable.

#include <utility>

#include "measure/measure_cli.h"
#include "platform/readable_input.h"

namespace miravel::measure {

// Cuts a list of names that may arrive in pieces split anywhere: name_ and too_long_ carry an
// unfinished name from one Add to the next, and Complete hands it over and resets both. Finish
// must come once after the last Add, or a final name without a separator is lost. Read_Names feeds
// the splitter from an input as it is read, Split_Name_List from a string in memory.
Name_Splitter::Name_Splitter(bool null_separated, std::size_t longest)
    : separator_(null_separated ? '\0' : '\n'), longest_(longest) {}

void Name_Splitter::Complete(std::vector<Listed_Name>& names) {
    // Empty entries (a blank line, the last line's end) name nothing.
    if (too_long_) {
        names.push_back({{}, true});
    } else if (!name_.empty()) {
        names.push_back({std::move(name_), false});
    }
    // A moved-from string has an unspecified value, so it is cleared before the next name is
    // appended to it.
    name_.clear();
    too_long_ = false;
}

void Name_Splitter::Add(std::string_view bytes, std::vector<Listed_Name>& names) {
    while (!bytes.empty()) {
        const std::size_t end = bytes.find(separator_);
        const std::string_view piece = bytes.substr(0, end);
        if (!too_long_) {
            // Written as a subtraction so that it cannot overflow: name_ never grows past
            // longest_, so the difference never wraps below zero.
            if (piece.size() > longest_ - name_.size()) {
                // The rest of this name is skipped, not kept.
                too_long_ = true;
                name_.clear();
                name_.shrink_to_fit();
            } else {
                name_.append(piece);
            }
        }
        if (end == std::string_view::npos) return;
        Complete(names);
        bytes.remove_prefix(end + 1);
    }
}

void Name_Splitter::Finish(std::vector<Listed_Name>& names) { Complete(names); }

std::vector<std::string> Split_Name_List(const std::string& list, bool null_separated) {
    // No name can be longer than the list itself, so with this limit none is ever marked too long.
    Name_Splitter splitter(null_separated, list.size());
    std::vector<Listed_Name> listed;
    splitter.Add(list, listed);
    splitter.Finish(listed);
    std::vector<std::string> names;
    names.reserve(listed.size());
    for (Listed_Name& entry : listed) names.push_back(std::move(entry.name));
    return names;
}

void Read_Names(const std::string& list_path, bool null_separated,
                const std::function<bool(Listed_Name&&)>& take) {
    platform::Readable_Input input(list_path);
    Name_Splitter splitter(null_separated);
    std::vector<Listed_Name> names;
    for (;;) {
        const std::string bytes = input.Read_Some();
        names.clear();
        if (bytes.empty()) {
            splitter.Finish(names);
        } else {
            splitter.Add(bytes, names);
        }
        for (Listed_Name& name : names)
            if (!take(std::move(name))) return;
        // Checked only after the loop above, so the name that Finish completes is still handed
        // over.
        if (bytes.empty()) return;
    }
}

}  // namespace miravel::measure
