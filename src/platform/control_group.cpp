/*
 * Turns the text of a process's cgroup file, line by line, into the folders where a controller's
 * limits may lie. It opens nothing, so a folder it names need not exist.
 */
#include "platform/control_group.h"

#include <sstream>

namespace miravel::platform {

std::vector<Control_Group> Control_Groups(const std::string& root, const std::string& self,
                                          const std::string& controller) {
    std::vector<Control_Group> groups;
    std::istringstream lines(self);
    std::string line;
    // Commas at both ends match whole names only: ",cpu," is found in ",cpu,cpuacct," but not in
    // ",cpuset,".
    std::string wanted = ",";
    wanted.append(controller).push_back(',');
    while (std::getline(lines, line)) {
        // id:controllers:path
        const std::size_t first = line.find(':');
        const std::size_t second = first == std::string::npos ? first : line.find(':', first + 1);
        if (second == std::string::npos) continue;
        const std::string id = line.substr(0, first);
        // Built by appending: GCC 12 at -O3 warns falsely about "," + a temporary (-Wrestrict).
        std::string controllers = ",";
        controllers.append(line, first + 1, second - first - 1).push_back(',');
        // Only the first two colons divide the line, so a path with colons of its own stays whole.
        std::string path = line.substr(second + 1);
        if (path == "/") path.clear();
        // "0::/a" gives the id "0" and an empty list, here ",,".
        if (id == "0" && controllers == ",,") {
            // Version 2: mounted at the root, or beside version 1 under "unified".
            groups.push_back({root, path, true});
            groups.push_back({root + "/unified", path, true});
        } else if (controllers.find(wanted) != std::string::npos) {
            groups.push_back({root + "/" + controller, path, false});
        }
    }
    return groups;
}

}  // namespace miravel::platform
