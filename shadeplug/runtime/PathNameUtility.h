/*
 * Declares text-only operations that join, split and trim paths and convert their separators. None
 * of them looks at the file system, so a result need not name anything that exists. Invalid or odd
 * paths are not reported as errors.
 */
#pragma once

#include <string>
#include <vector>

// The engine's path-name text operations: paths are UTF-8 text with '/'
// separators unless an operation says '\'.
namespace mirel {

std::string appendPath(const std::string &directory, const std::string &name);
std::string appendPathBackslash(const std::string &directory, const std::string &name);
std::string joinWithSeparator(const std::string &first, const std::string &second, char separator);
std::string appendExtension(const std::string &path, const std::string &extension);
std::string pathExtension(const std::string &path);
std::string deleteExtension(const std::string &path);
// Takes an explicit length, so the text needs no terminating zero.
std::vector<std::string> splitPath(const char *text, size_t length, char separator);
std::string deleteLastPathComponent(const std::string &path);
std::string deleteLastPathComponentBackslash(const std::string &path);
std::string lastPathComponent(const std::string &path);
std::string lastPathComponentBackslash(const std::string &path);
std::string pathAfterFirstComponent(const std::string &path);
std::string stripLeadingSlash(const std::string &path);
bool pathHasNoDotComponent(const std::string &path);
void toBackslashes(std::string &path);
// Both pointer versions run to the terminating zero, so they need writable, terminated text and
// not null.
void toForwardSlashesInPlace(char *path);
void toBackslashesInPlace(char *path);

} // namespace mirel
