#pragma once

#include "ir/ValueUtils.h"

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <vector>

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
  using StorageSet = std::set<Value *, ByValueId>;

  bool mayWrite(const Function *function, const Value *storage);
  // Whether it may write any such storage.
  bool writesOutside(const Function *function);
  // The storage it may write, by value id; null when it may write anything.
  // Functions that write the same storage, such as helpers that only call
  // one writer, may share one set.
  const StorageSet *writtenStorage(const Function *function);
  // The storage it may read, likewise.
  const StorageSet *readStorage(const Function *function);

private:
  struct Summary {
    const StorageSet *written = nullptr;
    const StorageSet *read = nullptr;
    // A call of no known function, or one met again while its own summary
    // was being made: anything may be written or read.
    bool anything = false;
    bool done = false;
  };
  const Summary &summaryOf(const Function *function);
  // The union of the function's own storage and its callees' sets: one of
  // those sets itself where it holds everything, so that a chain of helpers
  // does not copy what its innermost function writes at every level.
  const StorageSet *combine(StorageSet &own, std::vector<const StorageSet *> &callees);

  // By function id.
  std::map<uint32_t, Summary> summaries_;
  std::vector<std::unique_ptr<StorageSet>> sets_;
  const StorageSet empty_{};
};

} // namespace shadelint
