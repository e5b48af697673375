#pragma once

#include "ir/Value.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace shadelint {

// Dense numbers given to one function's values, found by value id. Ids run
// across the module, so the table grows to the largest id met and is never
// cleared between functions: only the numbers given for the current one are
// read. A pass keeps one for its run and releases it when the module is done.
class DenseNumbers {
public:
  void assign(const Value *value, uint32_t number) {
    size_t id = value->id();
    if (table_.size() <= id)
      table_.resize(std::max(id + 1, table_.size() * 3 / 2), 0);
    table_[id] = number;
  }
  uint32_t operator[](const Value *value) const { return table_[value->id()]; }
  void release() { std::vector<uint32_t>().swap(table_); }

private:
  std::vector<uint32_t> table_;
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
