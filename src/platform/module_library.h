#pragma once
// The program's own folder and the modules loaded from it.

#include <string>

namespace miravel::platform {

/// The folder that holds the running program file, as a native name (see native_files.h) in
/// the system's form (back slashes on Windows); empty when the system does not say.
std::string Program_File_Folder();

/// The path of a file in that folder: `relative` with "/" between its parts, put in the
/// system's form; empty when the folder is not known.
std::string In_Program_File_Folder(const std::string& relative);

/// Loads the library of that full native name (never searched for elsewhere, so never taken
/// from the working folder), once; null when it cannot be loaded. Never unloaded.
void* Load_Module(const std::string& native_path);

/// The address of a function the loaded module exports, or null.
void* Module_Function(void* module, const char* name);

}  // namespace miravel::platform
