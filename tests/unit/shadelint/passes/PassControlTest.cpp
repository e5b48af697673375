/*
 * Checks that the pass, transform and feature control objects begin with nothing disabled, then
 * keep each added id in the order it came. The pass and transform objects also answer lookups by
 * id, and these must match the full 32-bit value.
 */
#include "passes/PassControl.h"
#include "passes/FeatureControl.h"

#include <gtest/gtest.h>

#include <vector>

using namespace shadelint;

namespace {

TEST(PassControl, StartsEmptyAndQuiet) {
  PassControlRef passes(new PassControl);
  TransformControlRef transforms(new TransformControl);
  FeatureControlRef features(new FeatureControl);
  EXPECT_FALSE(passes->verbose());
  EXPECT_FALSE(passes->listPasses());
  EXPECT_FALSE(transforms->verbose());
  EXPECT_TRUE(passes->disabledIds().empty());
  EXPECT_TRUE(transforms->disabledIds().empty());
  EXPECT_TRUE(features->disabledFeatures().empty());
  EXPECT_FALSE(passes->isDisabled(0));
}

// The compile session hands every disable_feature id to all three objects;
// ids are full 32-bit values, pass ids among them.
TEST(PassControl, EveryControlObjectKeepsEachIdInOrder) {
  PassControlRef passes(new PassControl);
  TransformControlRef transforms(new TransformControl);
  FeatureControlRef features(new FeatureControl);
  // The repeated id must come back twice, so the list is not a set; the last value has every bit
  // set.
  const std::vector<uint32_t> ids = {0x2, 0x10, 0xB7E6F507u, 0xB7E6F507u, 0xFFFFFFFFu};
  for (uint32_t id : ids) {
    passes->addDisabledId(id);
    transforms->addDisabledId(id);
    features->addDisabledFeature(id);
  }
  EXPECT_EQ(passes->disabledIds(), ids);
  EXPECT_EQ(transforms->disabledIds(), ids);
  EXPECT_EQ(features->disabledFeatures(), ids);
  for (uint32_t id : ids) {
    EXPECT_TRUE(passes->isDisabled(id));
    EXPECT_TRUE(transforms->isDisabled(id));
  }
  // 0xB7E6F506 differs from a stored id only in its lowest bit, and 0x7FFFFFFF from 0xFFFFFFFF
  // only in its highest.
  for (uint32_t id : {0x0u, 0x3u, 0xB7E6F506u, 0x7FFFFFFFu})
    EXPECT_FALSE(passes->isDisabled(id)) << id;
}

} // namespace
