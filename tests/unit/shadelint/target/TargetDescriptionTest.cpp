/*
 * Holds the profile descriptors and both kinds of target description, the GPU one and the
 * placeholder, to exact values. Profiles are compared by address, so a lookup must give the very
 * descriptor that the accessors return. Both create functions give an owning pointer to the same
 * type, which lets a real target take the placeholder's place in one variable. Calls that a target
 * must refuse are run through fatalCodeOf, which yields the code of the fatal error for
 * comparison.
 */
#include "target/TargetDescription.h"
#include "target/Profile.h"

#include "support/FatalError.h"

#include <gtest/gtest.h>

#include "TestSupport.h"
#include <algorithm>
#include <functional>
#include <string>

using namespace shadelint;

namespace {

using shadelint::testutil::fatalCodeOf;

TEST(Profile, DescriptorsAreStaticAndDistinct) {
  ASSERT_NE(fragmentProfile(), nullptr);
  ASSERT_NE(vertexProfile(), nullptr);
  EXPECT_EQ(fragmentProfile(), fragmentProfile());
  EXPECT_EQ(vertexProfile(), vertexProfile());
  EXPECT_NE(fragmentProfile(), vertexProfile());
  EXPECT_EQ(fragmentProfile()->kind, 0);
  EXPECT_STREQ(fragmentProfile()->name, "orv_fp_hxt4");
  EXPECT_EQ(vertexProfile()->kind, 1);
  EXPECT_STREQ(vertexProfile()->name, "orv_vp_hxt4");
}

// A name matches whole and exactly or gives null: another case, a trailing blank, a mere prefix
// and the empty name are all misses, not errors.
TEST(Profile, LookupByName) {
  struct Case {
    const char *name;
    const ProfileDescriptor *expected;
  } cases[] = {
      {"orv_vp_hxt4", vertexProfile()},
      {"orv_fp_hxt4", fragmentProfile()},
      {"orv_gp_hxt4", nullptr},
      {"ORV_VP_HXT4", nullptr},
      {"orv_vp_hxt4 ", nullptr},
      {"orv_vp", nullptr},
      {"", nullptr},
  };
  for (const Case &c : cases)
    EXPECT_EQ(findProfile(c.name), c.expected) << '"' << c.name << '"';
}

// Every line, in reading order; both profiles share the one target.
constexpr const char *kExpectedPrologue = "#define __hxt4__ 1\n"
                                          "#define __ORV__ 1\n"
                                          "#define __BLEND_OP_ADD 1\n"
                                          "#define __BLEND_OP_SUB 2\n"
                                          "#define __BLEND_OP_MIN 3\n"
                                          "#define __BLEND_OP_MAX 4\n"
                                          "#define __BLEND_FACTOR_ZERO 1\n"
                                          "#define __BLEND_FACTOR_ONE 2\n"
                                          "#define __BLEND_FACTOR_SRC1 3\n"
                                          "#define __BLEND_FACTOR_ONE_MINUS_SRC1 4\n"
                                          "#define __BLEND_FACTOR_SRC2 5\n"
                                          "#define __BLEND_FACTOR_ONE_MINUS_SRC2 6\n"
                                          "#define __BLEND_FACTOR_SRC1_ALPHA 7\n"
                                          "#define __BLEND_FACTOR_ONE_MINUS_SRC1_ALPHA 8\n"
                                          "#define __BLEND_FACTOR_SRC2_ALPHA 9\n"
                                          "#define __BLEND_FACTOR_ONE_MINUS_SRC2_ALPHA 10\n"
                                          "#define __BLEND_WMASK_R 1\n"
                                          "#define __BLEND_WMASK_G 2\n"
                                          "#define __BLEND_WMASK_B 4\n"
                                          "#define __BLEND_WMASK_A 8\n"
                                          "#define __BLEND_WMASK_RGB 7\n"
                                          "#define __BLEND_WMASK_RGBA 15\n";

TEST(TargetDescription, PrologueIsTheExactPredefinedMacroText) {
  // The source intrinsics setting must not show in the macros: 0 and 1 give the same text.
  for (uint8_t sourceIntrinsics : {0, 1}) {
    auto target = createTarget(sourceIntrinsics);
    ASSERT_NE(target->prologueText(), nullptr);
    EXPECT_STREQ(target->prologueText(), kExpectedPrologue);
    EXPECT_EQ(target->prologue().text(), target->prologueText());
  }
  // The temporary target is gone after this statement, so its text is copied into a string rather
  // than kept as a pointer.
  std::string text = createTarget(0)->prologueText();
  // 2 target names, 4 blend operations, 10 factors and 6 write masks make 22 lines, each with its
  // own line feed, the last one included.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 22);
  EXPECT_EQ(text.back(), '\n');
}

TEST(TargetDescription, GpuTargetAccessors) {
  auto target = createTarget(0);
  EXPECT_STREQ(target->familyName(), "SGX");
  EXPECT_STREQ(target->modelName(), "543");
  EXPECT_EQ(target->revision(), 100);
  EXPECT_STREQ(target->architectureName(), "USSEv2");
  EXPECT_TRUE(target->halfTextureResults());
  EXPECT_EQ(target->sourceIntrinsics(), 0);
  EXPECT_EQ(target->constantBufferCount(), 14u);
  EXPECT_EQ(target->intrinsics().size(), 153u);
  // Comparing addresses shows that intrinsic() refers into the table itself and gives no copy;
  // with 153 entries the valid indexes are 0 to 152.
  EXPECT_EQ(&target->intrinsic(0), &target->intrinsics().front());
  EXPECT_EQ(&target->intrinsic(152), &target->intrinsics().back());
  // The index equal to the size is the first one out of range, and it must end in a fatal error.
  EXPECT_EQ(fatalCodeOf([&] { target->intrinsic(153); }), FatalInternal);

  EXPECT_EQ(createTarget(1)->sourceIntrinsics(), 1);
}

TEST(TargetDescription, PlaceholderTarget) {
  auto target = createPlaceholderTarget();
  EXPECT_STREQ(target->familyName(), "ARCH");
  EXPECT_STREQ(target->modelName(), "MODEL");
  EXPECT_EQ(target->revision(), 0);
  EXPECT_STREQ(target->architectureName(), "ISA");
  EXPECT_TRUE(target->halfTextureResults());
  EXPECT_EQ(target->sourceIntrinsics(), 0);
  // The placeholder has no prologue at all, which is null and not an empty text, so a caller has
  // to test for it before reading.
  EXPECT_EQ(target->prologueText(), nullptr);
  EXPECT_TRUE(target->intrinsics().empty());
  // With an empty table even index 0 is out of range.
  EXPECT_EQ(fatalCodeOf([&] { target->intrinsic(0); }), FatalInternal);
  EXPECT_EQ(fatalCodeOf([&] { target->constantBufferCount(); }), FatalInternal);
}

TEST(TargetDescription, ReplacingTheTargetReleasesTheOldOne) {
  // The options swap the placeholder for the GPU target and may do so again;
  // under the sanitizers a leak or double release fails here.
  std::unique_ptr<TargetDescription> target = createPlaceholderTarget();
  // The new target is complete before the assignment deletes the old one, so two exist for a
  // moment. The first assignment replaces a placeholder, the second a target of the same kind.
  target = createTarget(0);
  target = createTarget(0);
  EXPECT_STREQ(target->familyName(), "SGX");
}

} // namespace
