#pragma once

#include "ir/ValueUtils.h"

#include <cstdint>
#include <map>
#include <set>

namespace shadelint {

class Function;
class Value;

// Which storage outside a called function (module temporaries, uniforms,
// samplers) the function may write, and which it may read, itself or
// through the calls it makes, so that a call that stays need not count as
// changing or reading all of it. Writes and reads through the function's own
// arguments are the call's operands' business. Answers are kept per
// function while the IR does not change.
class StorageWrites {
public:
  bool mayWrite(const Function *function, const Value *storage);
  // Whether it may write any such storage.
  bool writesOutside(const Function *function);
  // The storage it may write, by value id; null when it may write anything.
  const std::set<Value *, ByValueId> *writtenStorage(const Function *function);
  // The storage it may read, by value id; null when it may read anything.
  const std::set<Value *, ByValueId> *readStorage(const Function *function);

private:
  struct Summary {
    std::set<Value *, ByValueId> storage;
    std::set<Value *, ByValueId> read;
    // A call of no known function, or one met again while its own summary
    // was being made: anything may be written or read.
    bool anything = false;
    bool done = false;
  };
  const Summary &summaryOf(const Function *function);

  // By function id.
  std::map<uint32_t, Summary> summaries_;
};

} // namespace shadelint
