#pragma once

#include <cstdio>
#include <string>

// The engine's file helpers: whole-file reading and writing by UTF-8 path
// ('/' or '\' separators), and UTF-8 to UTF-16 for the system's wide calls.
namespace mirel {

void utf8ToWide(const char *text, size_t length, std::u16string &out);
void utf8ToWide(const char *text, std::u16string &out);
void utf8ToWide(const std::string &text, std::u16string &out);
void pathToWide(const char *path, std::u16string &out);
void pathToWide(const std::string &path, std::u16string &out);

// Text mode: a CR LF pair reads as LF on every system.
bool readTextFile(const std::string &path, std::string &out);
bool writeTextToFile(const std::string &path, const char *text);
void createDirectory(const std::string &path);
void removeDirectory(const std::string &path);
bool deleteFile(const std::string &path);

// fopen by UTF-8 path with a C mode.
FILE *openFileUtf8(const char *path, const char *mode);

} // namespace mirel
