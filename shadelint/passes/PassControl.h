#pragma once

#include "support/RefCount.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace shadelint {

// What the pass manager is told about the passes it runs. The command line
// creates one for the whole run; the compile session fills it.
class PassControl : public RefCounted {
public:
  static void *operator new(size_t size);
  static void operator delete(void *block);

  PassControl() = default;

  void addDisabledId(int id) { disabledIds_.push_back(id); }
  const std::vector<int> &disabledIds() const { return disabledIds_; }

  // Makes the pass manager list the passes it runs.
  bool verbose = false;

private:
  std::vector<int> disabledIds_;
};

// The same for the transforms inside the passes.
class TransformControl : public RefCounted {
public:
  static void *operator new(size_t size);
  static void operator delete(void *block);

  TransformControl() = default;

  void addDisabledId(int id) { disabledIds_.push_back(id); }
  const std::vector<int> &disabledIds() const { return disabledIds_; }

  bool verbose = false;

private:
  std::vector<int> disabledIds_;
};

using PassControlRef = Ref<PassControl>;
using TransformControlRef = Ref<TransformControl>;

} // namespace shadelint
