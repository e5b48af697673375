#include "passes/PassControl.h"
#include "passes/FeatureControl.h"

#include <gtest/gtest.h>

#include <vector>

using namespace shadelint;

namespace {

TEST(PassControl, StartsEmptyAndKeepsDisabledIdsInOrder) {
  PassControlRef passes(new PassControl);
  PassControlRef transforms(new PassControl);
  FeatureControlRef features(new FeatureControl);
  EXPECT_FALSE(passes->verbose);
  EXPECT_FALSE(transforms->verbose);
  EXPECT_TRUE(passes->disabledIds().empty());
  EXPECT_TRUE(transforms->disabledIds().empty());
  EXPECT_TRUE(features->disabledFeatures().empty());

  for (int id : {0x10, 0x2, 0x7ffffff}) {
    passes->addDisabledId(id);
    transforms->addDisabledId(id);
    features->addDisabledFeature(id);
  }
  const std::vector<int> expected = {0x10, 0x2, 0x7ffffff};
  EXPECT_EQ(passes->disabledIds(), expected);
  EXPECT_EQ(transforms->disabledIds(), expected);
  EXPECT_EQ(features->disabledFeatures(), expected);
}

} // namespace
