/*
 * Asks Windows for the running program's path, keeps its folder and builds paths beside it, then
 * loads modules by full path and looks up their exports. Names are WTF-8 outside and UTF-16 at the
 * system calls; failures come back as an empty string or null.
 */
#include <windows.h>

#include "platform/module_library.h"
#include "platform/windows_text.h"

namespace miravel::platform {

std::string Program_File_Folder() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = ::GetModuleFileNameW(nullptr, path.data(), DWORD(path.size()));
        if (length == 0) return {};
        // When the path is cut, the call returns the buffer's full size, so only a smaller length
        // is whole. The buffer doubles from 260 up to 33280 characters before the search gives up.
        if (length < path.size()) {
            path.resize(length);
            break;
        }
        if (path.size() >= 32768) return {};
        path.resize(path.size() * 2);
    }
    const std::size_t slash = path.find_last_of(L"\\/");
    if (slash == std::wstring::npos) return {};
    // C:\app.exe leaves "C:"; In_Program_File_Folder puts the back slash back.
    path.resize(slash);
    return To_Wtf8(path.data(), path.size());
}

std::string In_Program_File_Folder(const std::string& relative) {
    const std::string folder = Program_File_Folder();
    if (folder.empty()) return {};
    std::string path = folder.back() == '\\' ? folder : folder + '\\';
    for (const char c : relative) path += c == '/' ? '\\' : c;
    return path;
}

void* Load_Module(const std::string& native_path) {
    // A full path: the module itself is not searched for (the libraries it needs are, from the
    // program's folder on).
    const std::wstring path = From_Wtf8(native_path);
    if (path.size() < 3 || !(path[1] == L':' || (path[0] == L'\\' && path[1] == L'\\')))
        return nullptr;
    return reinterpret_cast<void*>(::LoadLibraryW(path.c_str()));
}

void* Module_Function(void* module, const char* name) {
    if (module == nullptr) return nullptr;
    return reinterpret_cast<void*>(::GetProcAddress(static_cast<HMODULE>(module), name));
}

}  // namespace miravel::platform
