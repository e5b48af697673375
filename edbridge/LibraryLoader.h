#pragma once

// What the module asks of the system to reach iapdialog: its own directory,
// loading and unloading a library by path, and exports by name.

#include <string>

namespace kld {

// A loaded library, opaque.
struct LoadedLibrary;
using LibraryFunction = void (*)();

// The file iapdialog ships as, and the separator that joins it to a
// directory.
extern const char *const kIapLibraryFileName;
extern const char *const kPathSeparator;

// The directory of the module that holds `address`, in UTF-8. On failure `error` is
// the system's message and the result is false.
bool moduleDirectory(const void *address, std::string &directory, std::string &error);

// `text` (UTF-8, as paths are kept here) as the console prints it: the ANSI
// code page on Windows, unchanged elsewhere.
std::string consoleText(const std::string &text);

// Loads the library at `path`; the libraries it needs are searched for in its
// own directory first. Null on failure.
LoadedLibrary *loadLibrary(const std::string &path);
// Null when the library has no export of that name.
LibraryFunction findExport(LoadedLibrary *library, const char *name);
void unloadLibrary(LoadedLibrary *library);

} // namespace kld
