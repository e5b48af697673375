#pragma once

#include "support/RefCount.h"

#include <vector>

namespace shadelint {

// What the pass manager is told about the steps it runs: one for the passes,
// one for the transforms inside them. The command line creates both for the
// whole run; the compile session fills them.
class PassControl : public RefCounted {
public:
  void addDisabledId(int id) { disabledIds_.push_back(id); }
  const std::vector<int> &disabledIds() const { return disabledIds_; }

  // Makes the pass manager list the steps it runs.
  bool verbose = false;

private:
  std::vector<int> disabledIds_;
};

using PassControlRef = Ref<PassControl>;

} // namespace shadelint
