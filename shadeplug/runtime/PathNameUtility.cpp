/*
 * Joins, cuts and rewrites paths as plain text without asking the file system. The append
 * functions for directories go through joinWithSeparator, and the four last-component functions
 * through beforeLast and afterLast, where just the separator differs. The slash converters work in
 * place; the other functions leave their input alone and return new values.
 */
#include "runtime/PathNameUtility.h"

#include <algorithm>

namespace mirel {

std::string appendPath(const std::string &directory, const std::string &name) {
  return joinWithSeparator(directory, name, '/');
}

std::string appendPathBackslash(const std::string &directory, const std::string &name) {
  return joinWithSeparator(directory, name, '\\');
}

// Adds or drops a separator at the seam, so that "a" with "b", "a/" with "b" and "a/" with "/b"
// all give "a/b". If one side is empty, the other comes back unchanged.
std::string joinWithSeparator(const std::string &first, const std::string &second, char separator) {
  std::string result;
  result.reserve(first.size() + second.size() + 1);
  if (first.empty())
    return result.append(second);
  if (second.empty())
    return result.append(first);
  bool firstEnds = first.back() == separator;
  bool secondStarts = second.front() == separator;
  result.append(first);
  if (firstEnds && secondStarts)
    result.append(second, 1, std::string::npos);
  else if (firstEnds || secondStarts)
    result.append(second);
  else
    result.append(1, separator).append(second);
  return result;
}

// The dot is added here, so the extension comes without one.
std::string appendExtension(const std::string &path, const std::string &extension) {
  if (extension.empty())
    return path;
  return path + "." + extension;
}

std::string pathExtension(const std::string &path) {
  size_t dot = path.rfind('.');
  if (dot == std::string::npos)
    return std::string();
  size_t slash = path.rfind('/');
  // A dot before the last slash belongs to a directory: "v1.2/readme" has no extension. A leading
  // dot counts, so "a/.rc" gives "rc".
  if (slash != std::string::npos && slash > dot)
    return std::string();
  return path.substr(dot + 1);
}

// Uses the same test as pathExtension and cuts the dot too, so "a/.rc" becomes "a/".
std::string deleteExtension(const std::string &path) {
  size_t dot = path.rfind('.');
  if (dot == std::string::npos)
    return path;
  size_t slash = path.rfind('/');
  if (slash != std::string::npos && slash > dot)
    return path;
  return path.substr(0, dot);
}

std::vector<std::string> splitPath(const char *text, size_t length, char separator) {
  std::vector<std::string> pieces;
  size_t start = 0;
  for (size_t i = 0; i <= length; ++i) {
    // The extra turn at i == length closes the last piece without reading text[length]. Empty
    // pieces are dropped: "/a//b/" gives "a" and "b".
    if (i == length || text[i] == separator) {
      if (i > start)
        pieces.emplace_back(text + start, i - start);
      start = i + 1;
    }
  }
  return pieces;
}

namespace {

// The result is empty both without a separator and when the last one is the first character, as in
// "/a".
std::string beforeLast(const std::string &path, char separator) {
  size_t at = path.rfind(separator);
  return at == std::string::npos ? std::string() : path.substr(0, at);
}

// Without a separator the whole path is the last component; a trailing one gives empty text.
std::string afterLast(const std::string &path, char separator) {
  size_t at = path.rfind(separator);
  return at == std::string::npos ? path : path.substr(at + 1);
}

} // namespace

std::string deleteLastPathComponent(const std::string &path) { return beforeLast(path, '/'); }

std::string deleteLastPathComponentBackslash(const std::string &path) {
  return beforeLast(path, '\\');
}

std::string lastPathComponent(const std::string &path) { return afterLast(path, '/'); }

std::string lastPathComponentBackslash(const std::string &path) { return afterLast(path, '\\'); }

std::string pathAfterFirstComponent(const std::string &path) {
  size_t at = path.find('/');
  return at == std::string::npos ? std::string() : path.substr(at + 1);
}

std::string stripLeadingSlash(const std::string &path) {
  // A lone "/" and a double slash at the start stay untouched.
  if (path.size() >= 2 && path[0] == '/' && path[1] != '/')
    return path.substr(1);
  return path;
}

bool pathHasNoDotComponent(const std::string &path) {
  if (path.empty())
    return false;
  for (size_t i = 0; i < path.size(); ++i) {
    // Any component that starts with a dot is refused, ".hidden" as well as "." and "..".
    bool componentStart = i == 0 || path[i - 1] == '/';
    if (componentStart && path[i] == '.')
      return false;
  }
  return true;
}

void toBackslashes(std::string &path) { std::replace(path.begin(), path.end(), '/', '\\'); }

// No multi-byte UTF-8 character contains the byte of either slash, so replacing byte by byte
// cannot damage one.
void toForwardSlashesInPlace(char *path) {
  for (; *path; ++path)
    if (*path == '\\')
      *path = '/';
}

void toBackslashesInPlace(char *path) {
  for (; *path; ++path)
    if (*path == '/')
      *path = '\\';
}

} // namespace mirel
