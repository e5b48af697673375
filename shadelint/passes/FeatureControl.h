#pragma once

#include "support/RefCount.h"

#include <vector>

namespace shadelint {

// The feature ids that #pragma disable_feature switched off for this run.
class FeatureControl : public RefCounted {
public:
  void addDisabledFeature(int id) { disabledFeatures_.push_back(id); }
  const std::vector<int> &disabledFeatures() const { return disabledFeatures_; }

private:
  std::vector<int> disabledFeatures_;
};

using FeatureControlRef = Ref<FeatureControl>;

} // namespace shadelint
