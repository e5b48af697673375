#pragma once

#include "support/Allocator.h"
#include "support/Arena.h"
#include "support/FatalError.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <utility>

namespace shadelint {

// A growable array of pointers to items, which mostly live in the list's own
// arena and go with it. Items stay where they are when the array grows.
template <typename Item> class ArenaList {
public:
  // The arena's blocks hold `capacity` items of `bytesPerItem` bytes.
  explicit ArenaList(uint32_t capacity, size_t bytesPerItem = sizeof(Item))
      : capacity_(capacity), arena_(blockSizeFor(capacity, bytesPerItem)) {
    items_ = allocateItems(capacity);
  }
  ArenaList(const ArenaList &) = delete;
  ArenaList &operator=(const ArenaList &) = delete;
  ~ArenaList() { release(items_); }

  // A new item built in the arena, appended to the list. The arena runs no
  // destructor, so only items that need none are built there.
  template <typename... Args> Item *emplace(Args &&...args) {
    static_assert(std::is_trivially_destructible_v<Item>, "the arena runs no destructor");
    Item *item = arena_.template create<Item>(std::forward<Args>(args)...);
    append(item);
    return item;
  }

  // Appends an item that lives elsewhere (or null).
  void append(Item *item) {
    if (count_ == capacity_)
      grow();
    items_[count_++] = item;
  }

  uint32_t count() const { return count_; }
  uint32_t capacity() const { return capacity_; }
  Item *operator[](uint32_t index) const { return items_[index]; }
  Item *const *begin() const { return items_; }
  Item *const *end() const { return items_ + count_; }
  Arena &arena() { return arena_; }

private:
  static size_t blockSizeFor(uint32_t capacity, size_t bytesPerItem) {
    if (bytesPerItem && capacity > SIZE_MAX / bytesPerItem)
      internalError(FatalOutOfMemory);
    return capacity * bytesPerItem;
  }

  static Item **allocateItems(uint32_t capacity) {
    if (size_t(capacity) > SIZE_MAX / sizeof(Item *))
      internalError(FatalOutOfMemory);
    return static_cast<Item **>(allocate(capacity * sizeof(Item *)));
  }

  void grow() {
    uint32_t newCapacity = capacity_ ? capacity_ : 1;
    while (newCapacity <= count_) {
      if (newCapacity > UINT32_MAX / 2)
        internalError(FatalOutOfMemory);
      newCapacity *= 2;
    }
    Item **items = allocateItems(newCapacity);
    if (count_)
      std::memcpy(items, items_, count_ * sizeof(Item *));
    release(items_);
    items_ = items;
    capacity_ = newCapacity;
  }

  uint32_t count_ = 0;
  uint32_t capacity_;
  Item **items_ = nullptr;
  Arena arena_;
};

// A list of texts, such as the search paths of the command line.
class StringList : public ArenaList<char> {
public:
  StringList(uint32_t capacity, size_t bytesPerItem) : ArenaList(capacity, bytesPerItem) {}

  // `bytes` new bytes from the arena, appended to the list for the caller to fill.
  char *add(size_t bytes) {
    char *item = static_cast<char *>(arena().allocate(bytes));
    append(item);
    return item;
  }
  // Copies `path` with a trailing '/' unless it already ends in '/' or '\',
  // so that a file name can be appended directly.
  const char *addPath(const char *path);

  const char *string(uint32_t index) const { return (*this)[index]; }
};

} // namespace shadelint
