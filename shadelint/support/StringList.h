#pragma once

#include "support/Arena.h"

#include <cstddef>
#include <cstdint>

namespace shadelint {

// A growable array of pointers to items allocated from its own arena, such
// as the search paths of the command line.
class StringList {
public:
  // The arena's blocks hold `capacity` items of `bytesPerItem` bytes.
  StringList(uint32_t capacity, size_t bytesPerItem);
  StringList(const StringList &) = delete;
  StringList &operator=(const StringList &) = delete;
  ~StringList();

  // A new item of `bytes` bytes from the arena, appended to the list.
  void *add(size_t bytes);
  // Appends an item allocated elsewhere (or null).
  void append(void *item);
  // Copies `path` with a trailing '/' unless it already ends in '/' or '\',
  // so that a file name can be appended directly.
  const char *addPath(const char *path);

  uint32_t count() const { return count_; }
  uint32_t capacity() const { return capacity_; }
  void *operator[](uint32_t index) const { return items_[index]; }
  const char *string(uint32_t index) const { return static_cast<const char *>(items_[index]); }
  void *const *begin() const { return items_; }
  void *const *end() const { return items_ + count_; }
  Arena &arena() { return arena_; }

private:
  uint32_t count_ = 0;
  uint32_t capacity_;
  void **items_;
  Arena arena_;
};

} // namespace shadelint
