/*
 * Maps names to pooled pointers through a hash table, measuring NUL-terminated text first.
 */
#include "support/StringPool.h"

#include "support/FatalError.h"

#include <cstring>

namespace shadelint {

StringPool::StringPool() : table_(NameHashTable::forStrings(false, 0)) {}

const char *StringPool::intern(const char *text) {
  if (!text)
    return "<unnamed>";
  size_t length = std::strlen(text);
  // The table takes 32-bit lengths, so an oversized text stops here instead of being shortened by
  // the cast.
  if (length >= UINT32_MAX)
    internalError(FatalInternal);
  return intern(text, uint32_t(length));
}

const char *StringPool::intern(const char *text, uint32_t length) {
  if (!text)
    return "<unnamed>";
  return table_.entryText(table_.intern(text, length));
}

} // namespace shadelint
