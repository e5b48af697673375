/*
 * Stores directory prefixes in the list's own arena, so they live as long as the list.
 */
#include "support/StringList.h"

#include <cstring>

namespace shadelint {

const char *StringList::addPath(const char *path) {
  if (!path)
    internalError(FatalInternal);
  size_t length = std::strlen(path);
  bool endsInSeparator = length && (path[length - 1] == '/' || path[length - 1] == '\\');
  size_t stored = length + (endsInSeparator ? 0 : 1);
  char *copy = add(stored + 1);
  std::memcpy(copy, path, length);
  // For "a/" length and stored are both 2, so the NUL replaces this slash; for "a" the slash stays
  // at 1 and the NUL follows.
  copy[length] = '/';
  copy[stored] = '\0';
  return copy;
}

} // namespace shadelint
