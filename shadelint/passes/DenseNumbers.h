#pragma once

#include "ir/Value.h"

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

namespace shadelint {

// Entries by value id, in a hash table of the ids entered: ids run across
// the module and inlining a long chain of helpers spends millions of them,
// so a table as long as the largest id would be mostly empty.
template <class T> class IdTable {
public:
  // The id's entry, made (value-initialised) when missing. A reference
  // holds until the next entry is made.
  T &operator[](uint32_t id) {
    if ((size_ + 1) * 2 > slots_.size())
      grow();
    Slot &slot = slotOf(id);
    if (!slot.key) {
      slot.key = uint64_t(id) + 1;
      ++size_;
    }
    return slot.entry;
  }
  // Null when missing.
  const T *find(uint32_t id) const {
    if (slots_.empty())
      return nullptr;
    const Slot &slot = const_cast<IdTable *>(this)->slotOf(id);
    return slot.key ? &slot.entry : nullptr;
  }
  void clear() {
    std::vector<Slot>().swap(slots_);
    size_ = 0;
  }
  // Empties the table, with room for `count` entries before it grows. The
  // slots are kept unless far too many, so a table refilled over and over
  // neither allocates nor clears much more than it holds.
  void reset(size_t count) {
    size_t wanted = 64;
    while (wanted < count * 2 + 2)
      wanted *= 2;
    if (slots_.size() < wanted || slots_.size() > wanted * 4)
      slots_.assign(wanted, Slot());
    else
      std::fill(slots_.begin(), slots_.end(), Slot());
    size_ = 0;
  }

private:
  struct Slot {
    uint64_t key = 0; // the id plus one; 0 for a free slot
    T entry{};
  };

  // The id's slot, or the free one where it would go.
  Slot &slotOf(uint32_t id) {
    const size_t mask = slots_.size() - 1;
    size_t i = size_t((uint64_t(id) * 0x9E3779B97F4A7C15ull) >> 32) & mask;
    while (slots_[i].key && slots_[i].key != uint64_t(id) + 1)
      i = (i + 1) & mask;
    return slots_[i];
  }
  void grow() {
    std::vector<Slot> old;
    old.swap(slots_);
    slots_.resize(std::max<size_t>(64, old.size() * 2));
    for (Slot &slot : old)
      if (slot.key)
        slotOf(uint32_t(slot.key - 1)) = std::move(slot);
  }

  std::vector<Slot> slots_;
  size_t size_ = 0;
};

// Dense numbers given to one function's values, found by value id. The
// table is never cleared between functions: only the numbers given for the
// current one are read; an id given none reads as 0. A pass keeps one for
// its run and releases it when the module is done.
class DenseNumbers {
public:
  void assign(const Value *value, uint32_t number) { table_[value->id()] = number; }
  uint32_t operator[](const Value *value) const {
    const uint32_t *number = table_.find(value->id());
    return number ? *number : 0;
  }
  void release() { table_.clear(); }

private:
  IdTable<uint32_t> table_;
};

// A worklist that hands out the lowest id first and holds each value at most
// once at a time, marked by its dense number: every value pushed must have
// one below `count`.
template <class T> class LowestIdQueue {
public:
  LowestIdQueue(const DenseNumbers &numbers, size_t count) : numbers_(numbers), queued_(count, 0) {}

  void push(T *value) {
    uint8_t &queued = queued_[numbers_[value]];
    if (queued)
      return;
    queued = 1;
    heap_.push_back(value);
    std::push_heap(heap_.begin(), heap_.end(), HigherId());
  }
  bool empty() const { return heap_.empty(); }
  T *pop() {
    std::pop_heap(heap_.begin(), heap_.end(), HigherId());
    T *value = heap_.back();
    heap_.pop_back();
    queued_[numbers_[value]] = 0;
    return value;
  }

private:
  struct HigherId {
    bool operator()(const T *a, const T *b) const { return a->id() > b->id(); }
  };
  const DenseNumbers &numbers_;
  std::vector<uint8_t> queued_;
  std::vector<T *> heap_;
};

} // namespace shadelint
