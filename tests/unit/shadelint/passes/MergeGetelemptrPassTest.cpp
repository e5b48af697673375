#include "BlockFixture.h"

#include <gtest/gtest.h>

#include <string>

namespace shadelint::passtest {
namespace {

// float a[2][3][4] in a local slot; a[1][2][3] = 7 is stored through one
// address and read back through a chain, so an index dropped or kept wrongly
// reads another element (0) after the pass.
class MergeGetelemptrPassTest : public BlockFixture {
protected:
  void SetUp() override {
    BlockFixture::SetUp();
    row = getArrayType(4, fp32(1));
    plane = getArrayType(3, row);
    array = slot(body, getArrayType(2, plane));
    zero = ints({0});
    at().store(floats({7}), address(fp32(1), array, {zero, ints({1}), ints({2}), ints({3})}),
               SourceLocation{});
  }
  GetElemPtrInstruction *address(const Type *pointee, Value *base, OperandList indices) {
    return at().getElemPtr(ptr(pointee), base, indices, SourceLocation{});
  }
  // The operands of the address the result's load reads, by printed name.
  std::string loadedAddress() {
    auto *load = dynCast<LoadInstruction>(result->operand(0));
    auto *merged = asGetElemPtrInstruction(load->pointer());
    if (!merged)
      return load->pointer() == array ? "a" : "?";
    std::string text;
    for (uint32_t i = 0; i < merged->operandCount(); ++i) {
      Value *operand = merged->operand(i);
      text += i ? " " : "";
      if (operand == array)
        text += "a";
      else if (operand == shared)
        text += "p1";
      else
        text += irtest::printed(operand, 0, true);
    }
    return text;
  }
  void loadAndCheck(Value *pointer, const char *expectedAddress, const char *expectedOpcodes) {
    output(at().load(fp32(1), pointer, SourceLocation{}));
    Components before = evaluate({});
    ASSERT_EQ(before, Components{7});
    runPass(createMergeGetelemptrPass);
    EXPECT_EQ(evaluate({}), before);
    EXPECT_EQ(loadedAddress(), expectedAddress);
    EXPECT_EQ(opcodes(), expectedOpcodes);
  }

  const Type *row = nullptr;
  const Type *plane = nullptr;
  InstaInstruction *array = nullptr;
  Value *zero = nullptr;
  Value *shared = nullptr;
};

TEST_F(MergeGetelemptrPassTest, AChainOfSingleUseAddressesBecomesOne) {
  auto *p1 = address(plane, array, {zero, ints({1})});
  auto *p2 = address(row, p1, {zero, ints({2})});
  auto *p3 = address(fp32(1), p2, {zero, ints({3})});
  // The inner addresses are left for dead-code removal.
  loadAndCheck(p3, "a int32{0} int32{1} int32{2} int32{3}",
               "INSTA GETELEMPTR ST GETELEMPTR GETELEMPTR GETELEMPTR LD ST RET");
}

TEST_F(MergeGetelemptrPassTest, ASharedBaseStaysAndTheChainAboveItMerges) {
  shared = address(plane, array, {zero, ints({1})});
  auto *p2 = address(row, shared, {zero, ints({2})});
  auto *other = address(row, shared, {zero, ints({0})});
  auto *p3 = address(fp32(1), p2, {zero, ints({3})});
  loadAndCheck(p3, "p1 int32{0} int32{2} int32{3}",
               "INSTA GETELEMPTR ST GETELEMPTR GETELEMPTR GETELEMPTR GETELEMPTR LD ST RET");
  EXPECT_EQ(other->operand(0), shared);
}

// Replaced by its base before the walk reaches its user, which then has a
// plain base and four indices: nothing to merge.
TEST_F(MergeGetelemptrPassTest, AnAddressThatOnlyStepsOverItsBaseIsTheBase) {
  auto *whole = address(getArrayType(2, plane), array, {zero});
  auto *element = address(fp32(1), whole, {zero, ints({1}), ints({2}), ints({3})});
  loadAndCheck(element, "a int32{0} int32{1} int32{2} int32{3}",
               "INSTA GETELEMPTR ST GETELEMPTR LD ST RET");
}

} // namespace
} // namespace shadelint::passtest
