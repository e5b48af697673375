#pragma once

#include "support/RefCount.h"

#include <cstdint>
#include <vector>

namespace shadelint {

// Settings the command line creates once for the whole run and the compile
// session fills: pass ids switched off by #pragma disable_feature and a
// verbose flag.
class ControlSettings : public RefCounted {
public:
  // Duplicates are kept.
  void addDisabledId(uint32_t id) { disabledIds_.push_back(id); }
  const std::vector<uint32_t> &disabledIds() const { return disabledIds_; }
  bool isDisabled(uint32_t id) const;

  bool verbose() const { return verbose_; }
  void setVerbose(bool verbose) { verbose_ = verbose; }

private:
  std::vector<uint32_t> disabledIds_;
  bool verbose_ = false;
};

// What the pass manager reads: the passes whose ids are disabled are skipped.
class PassControl final : public ControlSettings {
public:
  // Makes the manager print a header before the first pass. No option sets it.
  bool listPasses() const { return listPasses_; }
  void setListPasses(bool listPasses) { listPasses_ = listPasses; }

private:
  bool listPasses_ = false;
};

// The transforms' copy of the settings; it receives the same ids as the
// PassControl, and nothing in the pipeline reads it.
class TransformControl final : public ControlSettings {};

using PassControlRef = Ref<PassControl>;
using TransformControlRef = Ref<TransformControl>;

} // namespace shadelint
