#pragma once

// The hosts start as the programs they play do: on Windows with wide
// arguments, so that a path outside the ANSI code page arrives whole. Each
// host's body is `hostMain`, given its arguments as UTF-8 on every system.

#include <filesystem>
#include <string>

int hostMain(int argc, char **argv);

// A UTF-8 path as the system's calls take it; on Windows `c_str()` is the
// wide form for the "W" functions.
std::filesystem::path hostPath(const std::string &utf8);

// A path back as UTF-8 text.
std::string hostPathText(const std::filesystem::path &path);
