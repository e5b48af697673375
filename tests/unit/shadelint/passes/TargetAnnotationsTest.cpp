/*
 * Checks the annotations that the target passes attach to values and blocks. One test handles the
 * payload of a ColorWriteInfo directly: its initial words, a copy to another value, and the calls
 * that must be refused. The other runs the branch classification on a small graph and reads the
 * markers from each block, including their order.
 */
#include "ManagedCfgFixture.h"

#include "passes/target/TargetAnnotations.h"
#include "support/FatalError.h"

#include <gtest/gtest.h>

#include <vector>

using namespace shadelint;
using namespace shadelint::passtest;

namespace {

class TargetAnnotationsTest : public ManagedCfgFixture {
protected:
  // Returns the kinds in list order, so a comparison fails on a wrong order as well as on a
  // missing or extra marker.
  static std::vector<int32_t> kinds(const Value *value) {
    std::vector<int32_t> list;
    for (Annotation *annotation = value->firstAnnotation(); annotation;
         annotation = annotation->next())
      list.push_back(annotation->kind());
    return list;
  }
};

TEST_F(TargetAnnotationsTest, ColorWriteInfoKeepsFourWordsThroughAClone) {
  Temp *source = Temp::create(module.get(), ptr(fp32(4)), "a", SourceLocation{});
  ColorWriteInfo *info = ColorWriteInfo::create(source);
  EXPECT_EQ(info->kind(), AnnotationColorWriteInfo);
  for (uint32_t i = 0; i < 4; ++i)
    EXPECT_EQ(info->word(i), 0u);
  // Words 0 and 2 stay zero, so a copy that shifts or fills words is noticed. The value in word 3
  // has all 32 bits set and must come back unsigned.
  info->setWord(1, 7);
  info->setWord(3, 0xFFFFFFFF);
  Temp *copy = Temp::create(module.get(), ptr(fp32(4)), "b", SourceLocation{});
  copy->copyAnnotationsFrom(source);
  auto *cloned = static_cast<ColorWriteInfo *>(copy->findAnnotation(AnnotationColorWriteInfo));
  ASSERT_NE(cloned, nullptr);
  EXPECT_EQ(cloned->word(0), 0u);
  EXPECT_EQ(cloned->word(1), 7u);
  EXPECT_EQ(cloned->word(3), 0xFFFFFFFFu);
  // The valid indices are 0 to 3, so 4 is the first one refused.
  EXPECT_EQ(testutil::fatalCodeOf([&] { info->setWord(4, 1); }), FatalInternal);
  // Kind 6 carries words: the payload-free marker refuses it.
  EXPECT_EQ(
      testutil::fatalCodeOf([&] { MarkerAnnotation::create(copy, AnnotationColorWriteInfo); }),
      FatalInternal);
}

// entry -> top; top branches on a varying to inner or join; inner branches
// on a varying to deep or join; deep -> join -> exit.
TEST_F(TargetAnnotationsTest, ClassifiedBlocksCarryBothMarkersBranchFirstAndPrintAsBefore) {
  declare({"top", "inner", "deep", "join"});
  edges({{"entry", "top"},
         {"top", "inner"},
         {"top", "join"},
         {"inner", "deep"},
         {"inner", "join"},
         {"deep", "join"},
         {"join", "exit"}});
  // Loaded once in top and used again in inner, which is reached only through top.
  Value *v = load(block("top"), boundVarying(fp32(1), kTexcoord, "v"));
  branchOn(block("top"), compare(block("top"), CondGt, v, floats({0})));
  branchOn(block("inner"), compare(block("inner"), CondLt, v, floats({1})));
  IRBuilder::atEnd(block("deep")).branch(SourceLocation{});
  IRBuilder::atEnd(block("join")).ret(nullptr, SourceLocation{});
  // Taken from inner because it is the block that receives both markers; the printed form must not
  // show them.
  std::string before = irtest::printed(block("inner"));

  ASSERT_TRUE(runPasses({"lumo classify branches"}));

  EXPECT_EQ(kinds(block("top")), (std::vector<int32_t>{AnnotationDivergentBranch}));
  EXPECT_EQ(kinds(block("inner")),
            (std::vector<int32_t>{AnnotationDivergentBranch, AnnotationDivergentControl}));
  EXPECT_EQ(kinds(block("deep")), (std::vector<int32_t>{AnnotationDivergentControl}));
  // Both sides of each branch meet in join, so whether it runs does not depend on them and it gets
  // no marker.
  EXPECT_TRUE(kinds(block("join")).empty());
  EXPECT_TRUE(kinds(function->entryBlock()).empty());
  EXPECT_EQ(irtest::printed(block("inner")), before);
}

} // namespace
