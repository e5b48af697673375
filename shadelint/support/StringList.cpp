#include "support/StringList.h"

#include "support/Allocator.h"
#include "support/FatalError.h"

#include <cstdint>
#include <cstring>

namespace shadelint {

namespace {

size_t blockSizeFor(uint32_t capacity, size_t bytesPerItem) {
  if (bytesPerItem && capacity > SIZE_MAX / bytesPerItem)
    internalError(FatalOutOfMemory);
  return capacity * bytesPerItem;
}

void **allocateItems(uint32_t capacity) {
  if (size_t(capacity) > SIZE_MAX / sizeof(void *))
    internalError(FatalOutOfMemory);
  return static_cast<void **>(allocate(capacity * sizeof(void *)));
}

} // namespace

StringList::StringList(uint32_t capacity, size_t bytesPerItem)
    : capacity_(capacity), items_(nullptr), arena_(blockSizeFor(capacity, bytesPerItem)) {
  items_ = allocateItems(capacity);
}

StringList::~StringList() { release(items_); }

void StringList::append(void *item) {
  if (count_ == capacity_) {
    uint32_t newCapacity = capacity_ ? capacity_ : 1;
    while (newCapacity <= count_) {
      if (newCapacity > UINT32_MAX / 2)
        internalError(FatalOutOfMemory);
      newCapacity *= 2;
    }
    void **items = allocateItems(newCapacity);
    std::memcpy(items, items_, count_ * sizeof(void *));
    release(items_);
    items_ = items;
    capacity_ = newCapacity;
  }
  items_[count_++] = item;
}

void *StringList::add(size_t bytes) {
  void *item = arena_.allocate(bytes);
  append(item);
  return item;
}

const char *StringList::addPath(const char *path) {
  if (!path)
    internalError(FatalInternal);
  size_t length = std::strlen(path);
  bool endsInSeparator = length && (path[length - 1] == '/' || path[length - 1] == '\\');
  size_t stored = length + (endsInSeparator ? 0 : 1);
  char *copy = static_cast<char *>(add(stored + 1));
  std::memcpy(copy, path, length);
  copy[length] = '/';
  copy[stored] = '\0';
  return copy;
}

} // namespace shadelint
