/*
 * Finds the running program through /proc/self/exe, builds paths beside it and hands full paths to
 * the dynamic linker; failures come back as an empty string or null.
 */
#include <dlfcn.h>
#include <unistd.h>

#include "platform/module_library.h"

namespace miravel::platform {

std::string Program_File_Folder() {
    std::string path(4096, '\0');
    const ssize_t length = ::readlink("/proc/self/exe", path.data(), path.size());
    // readlink cuts a long target without an error, so a result that fills all 4096 bytes is
    // refused as possibly cut.
    if (length <= 0 || std::size_t(length) >= path.size()) return {};
    path.resize(std::size_t(length));
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return {};
    // A program at /viewer gives "/", one at /opt/app/viewer gives "/opt/app".
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

std::string In_Program_File_Folder(const std::string& relative) {
    const std::string folder = Program_File_Folder();
    if (folder.empty()) return {};
    return folder.back() == '/' ? folder + relative : folder + '/' + relative;
}

void* Load_Module(const std::string& native_path) {
    // A full path: the dynamic linker does not search for it.
    if (native_path.empty() || native_path[0] != '/') return nullptr;
    return ::dlopen(native_path.c_str(), RTLD_NOW | RTLD_LOCAL);
}

void* Module_Function(void* module, const char* name) {
    return module == nullptr ? nullptr : ::dlsym(module, name);
}

}  // namespace miravel::platform
