#pragma once

#include <functional>
#include <string>

// What the shared part of CompilerTools asks of each system's half
// (CompilerToolsPosix.cpp, CompilerToolsWin32.cpp).
namespace kld {

int currentProcessId();
// errno, or GetLastError.
int lastSystemError();

enum class Creation { Created, Taken, Failed };
// Tries the system's kind of temporary names in `directory`, the prefix and a
// unique number, until `create` makes one that was not taken; the system's
// reason goes to `reason` when none is made.
void createUniquely(const std::string &directory,
                    const std::function<Creation(const std::string &)> &create,
                    std::string *reason);
// Removes a folder of ours with the files left in it: only the plug-in
// writes there, and only files.
void removeTree(const std::string &path);

} // namespace kld
