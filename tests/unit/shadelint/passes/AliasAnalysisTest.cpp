/*
 * Pointers of several origins are built in one block, and the alias analysis is asked about pairs
 * of them. Setup runs the pass over the module first, and the tests add their values to the block
 * afterwards, so the answers have to come from the values as they stand at the query. Bad operands
 * are expected to end in a fatal error, not in an answer.
 */
#include "ir/IRBuilder.h"
#include "CfgFixture.h"

#include "passes/analysis/TrivialAliasAnalysis.h"

#include <gtest/gtest.h>

using namespace shadelint;
using namespace shadelint::passtest;
using shadelint::testutil::fatalCodeOf;

namespace {

class AliasAnalysisTest : public CfgFixture {
protected:
  void SetUp() override {
    CfgFixture::SetUp();
    body = block("body");
    ASSERT_NE(alias.runOnModule(*module), PassResult::Failed);
  }
  // A local array of four floats, or a single float with the may-alias flag.
  Value *localArray() {
    return IRBuilder::atEnd(body).insta(ptr(getArrayType(4, fp32(1))), SourceLocation{});
  }
  Value *flagged() {
    return IRBuilder::atEnd(body).insta(getPointerType(fp32(1), AddressSpaceLocal, 1),
                                    SourceLocation{});
  }
  // Operand 0 is the base, operand 1 a constant zero and operand 2 the element index, so two
  // results on one array differ only in the last.
  Value *element(Value *array, Value *index) {
    auto *gep = IRBuilder::atEnd(body).getElemPtr(ptr(fp32(1)), nullptr, 2, SourceLocation{});
    gep->setOperandValue(0, array);
    gep->setOperandValue(1, ints({0}));
    gep->setOperandValue(2, index);
    return gep;
  }

  BasicBlock *body = nullptr;
  TrivialAliasAnalysis alias;
};

TEST_F(AliasAnalysisTest, AnswersByStorageAndConstantIndices) {
  Value *array = localArray();
  Value *other = localArray();
  Value *dynamic = valueOf(body, vec(ElementInt32, 1));
  Value *one = element(array, ints({1}));
  Value *two = element(array, ints({2}));
  // Constant indices 1 and 2 can't overlap, while a second pointer built with index 1 must alias
  // the first though it is a separate value. An unknown index leaves the answer open. The flag
  // matters only when both sides carry it: flagged against a plain array is still NoAlias.
  struct Case {
    Value *a;
    Value *b;
    AliasResult expected;
  } cases[] = {
      {one, two, AliasResult::NoAlias},
      {one, element(array, dynamic), AliasResult::MayAlias},
      {one, one, AliasResult::MustAlias},
      {one, element(array, ints({1})), AliasResult::MustAlias},
      {one, array, AliasResult::MayAlias},
      {array, other, AliasResult::NoAlias},
      {flagged(), flagged(), AliasResult::MayAlias},
      {flagged(), array, AliasResult::NoAlias},
      {one, uniformInput(fp32(1)), AliasResult::NoAlias},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(alias.alias(c.a, c.b), c.expected) << c.a->id() << " " << c.b->id();
    // Each pair is asked both ways round, since the answer must not depend on operand order.
    EXPECT_EQ(alias.alias(c.b, c.a), c.expected) << c.b->id() << " " << c.a->id();
  }
}

TEST_F(AliasAnalysisTest, UnwrittenPointersAndBadOperands) {
  EXPECT_TRUE(alias.isSamplerPointer(uniformInput(fp32(4))));
  EXPECT_FALSE(alias.isUnwrittenPointer(localArray()));
  // A plain float value stands in for a wrong operand; it and a null both stop with fatal code 1.
  Value *notPointer = valueOf(body, fp32(1));
  EXPECT_EQ(fatalCodeOf([&] { (void)alias.alias(notPointer, localArray()); }), 1);
  EXPECT_EQ(fatalCodeOf([&] { (void)alias.alias(nullptr, localArray()); }), 1);
  EXPECT_EQ(fatalCodeOf([&] { (void)alias.isUnwrittenPointer(notPointer); }), 1);
}

} // namespace
