#pragma once

#include "support/Allocator.h"
#include "support/FatalError.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <new>
#include <utility>

namespace shadelint {

// A growable array whose first N elements live inside the object. When full
// it grows to the larger of twice its capacity and the count asked for, moves
// the elements to a block from allocate() and frees the old block unless it
// was the inline area.
template <typename T, size_t N> class InlineVector {
  static_assert(N > 0, "an InlineVector needs inline room");
  static_assert(alignof(T) <= alignof(std::max_align_t), "allocate() cannot align T");

public:
  using value_type = T;
  using iterator = T *;
  using const_iterator = const T *;

  static constexpr size_t kInlineCapacity = N;

  InlineVector() = default;
  InlineVector(const InlineVector &other) { append(other.begin(), other.end()); }
  InlineVector(InlineVector &&other) noexcept { takeFrom(other); }
  InlineVector &operator=(const InlineVector &other) {
    if (this != &other) {
      clear();
      append(other.begin(), other.end());
    }
    return *this;
  }
  InlineVector &operator=(InlineVector &&other) noexcept {
    if (this != &other) {
      releaseStorage();
      takeFrom(other);
    }
    return *this;
  }
  ~InlineVector() { releaseStorage(); }

  size_t size() const { return size_t(end_ - begin_); }
  size_t capacity() const { return size_t(limit_ - begin_); }
  bool empty() const { return end_ == begin_; }
  bool isInline() const { return begin_ == inlineBegin(); }

  T *begin() { return begin_; }
  T *end() { return end_; }
  const T *begin() const { return begin_; }
  const T *end() const { return end_; }
  T *data() { return begin_; }
  const T *data() const { return begin_; }
  T &operator[](size_t index) { return begin_[index]; }
  const T &operator[](size_t index) const { return begin_[index]; }
  T &front() { return *begin_; }
  const T &front() const { return *begin_; }
  T &back() { return end_[-1]; }
  const T &back() const { return end_[-1]; }

  // Makes room for at least `minCapacity` elements, by the growth rule.
  void grow(size_t minCapacity) {
    size_t newCapacity = grownCapacity(minCapacity);
    adopt(allocateBlock(newCapacity), newCapacity);
  }
  void reserve(size_t count) {
    if (count > capacity())
      grow(count);
  }

  // The new element is built before the old ones move, so an argument that
  // refers into this vector stays valid across growth.
  template <typename... Args> T &emplaceBack(Args &&...args) {
    if (end_ != limit_) {
      T *item = new (end_) T(static_cast<Args &&>(args)...);
      ++end_;
      return *item;
    }
    size_t count = size();
    size_t newCapacity = grownCapacity(count + 1);
    BlockGuard guard{allocateBlock(newCapacity)};
    T *item = new (guard.block + count) T(static_cast<Args &&>(args)...);
    adopt(guard.block, newCapacity);
    guard.block = nullptr;
    ++end_;
    return *item;
  }
  void pushBack(const T &value) { emplaceBack(value); }
  void pushBack(T &&value) { emplaceBack(static_cast<T &&>(value)); }
  void popBack() {
    --end_;
    end_->~T();
  }

  void append(const T *first, const T *last) {
    size_t count = size_t(last - first);
    if (size() + count > capacity()) {
      std::less<const T *> before;
      if (!before(first, begin_) && before(first, end_)) {
        // Appending a piece of ourselves: copy it out of the way first.
        InlineVector copy;
        copy.append(first, last);
        appendMoved(copy);
        return;
      }
      grow(size() + count);
    }
    for (; first != last; ++first)
      new (end_++) T(*first);
  }

  T *insert(T *position, const T &value) {
    size_t index = size_t(position - begin_);
    emplaceBack(value);
    std::rotate(begin_ + index, end_ - 1, end_);
    return begin_ + index;
  }
  T *erase(T *position) { return erase(position, position + 1); }
  T *erase(T *first, T *last) {
    T *newEnd = std::move(last, end_, first);
    while (end_ != newEnd)
      popBack();
    return first;
  }

  void clear() {
    while (end_ != begin_)
      popBack();
  }
  void resize(size_t count) {
    reserve(count);
    while (size() > count)
      popBack();
    while (size() < count)
      new (end_++) T();
  }
  void resize(size_t count, const T &value) {
    if (count > capacity()) {
      // `value` may live in the storage that growing frees.
      T copy(value);
      grow(count);
      while (size() < count)
        new (end_++) T(copy);
      return;
    }
    while (size() > count)
      popBack();
    while (size() < count)
      new (end_++) T(value);
  }

private:
  struct BlockGuard {
    T *block;
    ~BlockGuard() { releaseIfNotNull(block); }
  };

  T *inlineBegin() { return reinterpret_cast<T *>(inline_); }
  const T *inlineBegin() const { return reinterpret_cast<const T *>(inline_); }

  size_t grownCapacity(size_t minCapacity) const {
    size_t doubled = capacity() * 2;
    size_t wanted = doubled > minCapacity ? doubled : minCapacity;
    if (wanted > SIZE_MAX / sizeof(T))
      internalError(FatalOutOfMemory);
    return wanted;
  }
  static T *allocateBlock(size_t capacity) {
    return static_cast<T *>(allocate(capacity * sizeof(T)));
  }

  // Moves the elements into `block` (of `newCapacity` elements) and frees
  // the old storage unless it is the inline area.
  void adopt(T *block, size_t newCapacity) {
    size_t count = size();
    for (size_t i = 0; i < count; ++i) {
      new (block + i) T(static_cast<T &&>(begin_[i]));
      begin_[i].~T();
    }
    if (!isInline())
      release(begin_);
    begin_ = block;
    end_ = block + count;
    limit_ = block + newCapacity;
  }

  void appendMoved(InlineVector &from) {
    reserve(size() + from.size());
    for (T &item : from)
      new (end_++) T(static_cast<T &&>(item));
  }

  void releaseStorage() {
    clear();
    if (!isInline())
      release(begin_);
    begin_ = end_ = inlineBegin();
    limit_ = inlineBegin() + N;
  }

  // Expects this vector empty and inline; leaves `other` so.
  void takeFrom(InlineVector &other) {
    if (other.isInline()) {
      for (T &item : other)
        new (end_++) T(static_cast<T &&>(item));
      other.clear();
      return;
    }
    begin_ = other.begin_;
    end_ = other.end_;
    limit_ = other.limit_;
    other.begin_ = other.end_ = other.inlineBegin();
    other.limit_ = other.inlineBegin() + N;
  }

  T *begin_ = inlineBegin();
  T *end_ = inlineBegin();
  T *limit_ = inlineBegin() + N;
  alignas(T) unsigned char inline_[N * sizeof(T)];
};

} // namespace shadelint
