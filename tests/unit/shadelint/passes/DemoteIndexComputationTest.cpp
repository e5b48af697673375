/*
 * Builds an index computation over named inputs, addresses an array element with it, and checks
 * which integer width the pass leaves each step in. storeAndProbe comes first in each test because
 * it records the access that is inspected later. The pass then runs directly on the function and
 * the index is printed with its types. Most tests also evaluate the function before and after, so
 * an index that lands on another element shows up as a changed result.
 */
#include "BlockFixture.h"

#include "ir/Function.h"
#include "ir/Storage.h"
#include "ir/TargetDataLayout.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace shadelint::passtest {
namespace {

// An index computed into an array slot, a value stored there and the
// element at a fixed index read back: the result shows whether the index
// still reaches the right element.
class DemoteIndexComputationTest : public BlockFixture {
public:
  using BlockFixture::at;
  using BlockFixture::input;
  using IrFixture::ints;
  using IrFixture::vec;

  const VectorType *i32() { return vec(ElementInt32, 1); }
  Value *in(const char *name) { return input(name, i32()); }
  // The result takes x's type unless x is a constant, and y's type in that case.
  Instruction *bin(Opcode opcode, Value *x, Value *y) {
    return at().binary(opcode, (dynCast<Constant>(x) ? y : x)->type(), x, y, SourceLocation{});
  }

  // array[index] = v; r = array[probe]. The array is a local slot unless a
  // pointer is given.
  void storeAndProbe(Value *index, int32_t probe, uint32_t length = 16, Value *array = nullptr) {
    // The output equals v only if index evaluates to probe, so tests that evaluate choose inputs
    // that make the two agree.
    const Type *element = vec(ElementFp32, 1);
    if (!array)
      array = at().insta(ptr(getArrayType(length, element)), SourceLocation{});
    Value *value = input("v", element);
    access = at().getElemPtr(ptr(element, Type::asPointer(array->type())->addressSpace()), array,
                             {ints({0}), index}, SourceLocation{});
    at().store(value, access, SourceLocation{});
    // The read has its own address with a constant index, so it does not move along with the index
    // under test.
    Value *probed = at().getElemPtr(ptr(element, Type::asPointer(array->type())->addressSpace()),
                                    array, {ints({0}), ints({probe})}, SourceLocation{});
    output(at().load(element, probed, SourceLocation{}));
  }

  // No manager is involved, so the graph is checked here. A failing ASSERT leaves only this
  // helper, and the calling test carries on.
  void runDemotion() {
    PassRef pass = createDemoteIndexComputationPass({nullptr, &layout, {}});
    static_cast<FunctionPass &>(*pass).runOnFunction(*function);
    const Value *culprit = nullptr;
    const char *problem = checkFunctionGraph(function, &culprit);
    ASSERT_EQ(problem, nullptr) << problem << ": " << (culprit ? irtest::printed(culprit) : "");
  }

  // The access's index as an expression with each value's type.
  static std::string typedShape(const Value *value) {
    // A load from a named pointer prints as the bare name and ends the recursion.
    if (const auto *load = dynCast<LoadInstruction>(value); load && load->pointer()->name())
      return load->pointer()->name();
    if (dynCast<Constant>(value))
      return irtest::printed(value, 0, true);
    // Anything else has to be an instruction with a vector result. Its element type follows the
    // opcode, so MUL.int16 and MUL.int32 print differently.
    const auto *instruction = dynCast<Instruction>(value);
    std::string text = std::string(opcodeName(instruction->opcode())) + "." +
                       elementTypeName(Type::asVector(instruction->type())->element()) + "(";
    for (uint32_t i = 0; i < instruction->operandCount(); ++i)
      text += (i ? ", " : "") + typedShape(instruction->operand(i));
    return text + ")";
  }
  // Operand 0 is the array and operand 1 the leading zero, so the index is operand 2.
  std::string indexShape() const { return typedShape(access->operand(2)); }

  void checkResults(const std::map<std::string, Components> &inputs, double stored) {
    // The stored value must come back before the pass runs; otherwise the inputs miss the probed
    // element and the later comparison would prove nothing.
    Components before = evaluate(inputs);
    ASSERT_EQ(before, Components{stored});
    runDemotion();
    EXPECT_EQ(evaluate(inputs), before);
  }

  TargetDataLayout layout;
  // The address the store writes through, null until storeAndProbe sets it.
  GetElemPtrInstruction *access = nullptr;
};

TEST_F(DemoteIndexComputationTest, AnIndexIntoASmallArrayIsComputedInSixteenBits) {
  // i * 4 + j with i = 2, j = 3.
  storeAndProbe(bin(OpAdd, bin(OpMul, in("i"), ints({4})), in("j")), 11);
  // 2 * 4 + 3 = 11, the probed element.
  checkResults({{"i", {2}}, {"j", {3}}, {"v", {7.5}}}, 7.5);
  // The inputs and the constant 4 are each converted, while the arithmetic above them changes its
  // own type.
  EXPECT_EQ(indexShape(), "ADD.int16(MUL.int16(CONV.int16(i), CONV.int16(int32{4})), "
                          "CONV.int16(j))");
  EXPECT_EQ(irtest::printed(access->operand(1), 0, true), "int16{0}");
}

TEST_F(DemoteIndexComputationTest, DemotionDependsOnTheSizeAndSpaceOfTheRootObject) {
  struct Case {
    const char *name;
    uint32_t length;
    // Read only for buffer roots; an argument root is made from ptr(array) alone.
    AddressSpace space;
    // Floats in a second member of the root's buffer; none for an argument.
    uint32_t sibling;
    bool demoted;
  };
  // A float takes 4 bytes, so 16384 of them are exactly 64 KiB. For a buffer the members add up:
  // 16 + 16368 floats still fit, 16 + 16369 do not. The writable buffer holds only 17 floats, so
  // its size is not what keeps the index wide.
  const Case cases[] = {
      {"16 floats", 16, AddressSpaceLocal, 0, true},
      {"exactly 64 KiB", 16384, AddressSpaceLocal, 0, true},
      {"one float more", 16385, AddressSpaceLocal, 0, false},
      {"a buffer member", 16, AddressSpaceConstant, 16368, true},
      {"a buffer over 64 KiB", 16, AddressSpaceConstant, 16369, false},
      {"a writable buffer", 16, AddressSpaceWritable, 1, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // gtest sets the fixture up once per test, so it is rebuilt here for each case.
    TearDown();
    SetUp();
    const Type *array = getArrayType(c.length, vec(ElementFp32, 1));
    Value *root = nullptr;
    if (!c.sibling) {
      root = Argument::create(function, ptr(array), "a", ArgumentIn, SourceLocation{});
    } else {
      ConstantBuffer *buffer =
          ConstantBuffer::create(module.get(), BufferDefault, 2, 0, false, false);
      root = ConstantVariable::create(buffer, ptr(array, c.space), "a", SourceLocation{});
      ConstantVariable::create(buffer, ptr(getArrayType(c.sibling, vec(ElementFp32, 1)), c.space),
                               "b", SourceLocation{});
    }
    storeAndProbe(bin(OpAdd, in("i"), ints({1})), 3, c.length, root);
    runDemotion();
    EXPECT_EQ(indexShape(), c.demoted ? "ADD.int16(CONV.int16(i), CONV.int16(int32{1}))"
                                      : "ADD.int32(i, int32{1})");
  }
}

TEST_F(DemoteIndexComputationTest, AnIndexUsedElsewhereStaysWideAndIsConverted) {
  // A second output keeps the other use alive; the result is the last one.
  Argument *extra = Argument::create(function, ptr(i32()), "extra", ArgumentOut, SourceLocation{});
  // With i = 2 the shift gives 4. It feeds both the sum stored to extra and the array access, and
  // only the access can take a narrow value.
  Value *index = bin(OpShl, in("i"), ints({1}));
  at().store(bin(OpAdd, index, ints({100})), extra, SourceLocation{});
  storeAndProbe(index, 4);
  checkResults({{"i", {2}}, {"v", {-3}}}, -3);
  EXPECT_EQ(indexShape(), "CONV.int16(SHL.int32(i, int32{1}))");
}

// A right shift brings high bits down, so (x >> 4) - 6240 for x = 100000
// is 10 only when the shift runs in 32 bits.
TEST_F(DemoteIndexComputationTest, ARightShiftStaysWideAndReachesItsUsersConverted) {
  // 100000 >> 4 is 6250, and 6250 - 6240 = 10. Cut to its low 16 bits first, 100000 would be
  // 34464, which shifts to 2154. The subtraction needs only low bits, so it can be narrow.
  Value *shifted = bin(OpShr, in("x"), ints({4}));
  storeAndProbe(bin(OpSub, shifted, ints({6240})), 10);
  checkResults({{"x", {100000}}, {"v", {2.5}}}, 2.5);
  EXPECT_EQ(indexShape(), "SUB.int16(CONV.int16(SHR.int32(x, int32{4})), CONV.int16(int32{6240}))");
}

TEST_F(DemoteIndexComputationTest, ConversionsBetweenIntegerWidthsAreSkipped) {
  // A 16-bit input widened for the index is read directly; a widened
  // 32-bit sum is computed in 16 bits.
  Value *narrow = input("n", vec(ElementInt16, 1));
  Value *widened = at().convert(i32(), narrow, SourceLocation{});
  // With i = 1 the sum is 3, and 4 | 3 = 7 is the probed element. The sum passes through uint32
  // and back to int32, and neither step is left in the expected shape.
  Value *sum = bin(OpAdd, in("i"), ints({2}));
  Value *wide = at().convert(vec(ElementUint32, 1), sum, SourceLocation{});
  Value *asInt = at().convert(i32(), wide, SourceLocation{});
  storeAndProbe(bin(OpOr, widened, asInt), 7);
  checkResults({{"n", {4}}, {"i", {1}}, {"v", {9}}}, 9);
  EXPECT_EQ(indexShape(), "OR.int16(n, ADD.int16(CONV.int16(i), CONV.int16(int32{2})))");
}

TEST_F(DemoteIndexComputationTest, AFloatIndexConvertedToIntegerIsConvertedToSixteenBits) {
  Value *f = input("f", vec(ElementFp32, 1));
  // 2.75 truncates to 2. The CONV to int32 disappears and a single CONV takes the float straight
  // to int16.
  storeAndProbe(at().convert(i32(), f, SourceLocation{}), 2);
  checkResults({{"f", {2.75}}, {"v", {1}}}, 1);
  EXPECT_EQ(indexShape(), "CONV.int16(f)");
}

} // namespace
} // namespace shadelint::passtest
