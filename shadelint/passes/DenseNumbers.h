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

} // namespace shadelint
