#pragma once

#include "support/RefCount.h"

#include <cstdint>
#include <vector>

namespace shadelint {

// The feature ids that #pragma disable_feature switched off for this run.
class FeatureControl : public RefCounted {
public:
  void addDisabledFeature(uint32_t id) { disabledFeatures_.push_back(id); }
  const std::vector<uint32_t> &disabledFeatures() const { return disabledFeatures_; }

private:
  std::vector<uint32_t> disabledFeatures_;
};

using FeatureControlRef = Ref<FeatureControl>;

} // namespace shadelint
