/*
 * Checks what the constant folder knows about an instruction's result, component by component.
 * Tests append instructions to a block, ask the folder for a record whose slots are each constant
 * or not, and compare its text with the expected one. foldToConstant goes a step further and gives
 * a module constant when the whole result is known, or null. The folder caches its records, so a
 * changed operand goes unnoticed until the record is invalidated or the folder is cleared. The
 * remaining tests cover cycles, very long chains, growth of the cache and direct queries on
 * records.
 */
#include "ir/ConstantFolder.h"

#include "IrTestSupport.h"
#include "TestSupport.h"
#include "support/CharBuffer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>

using namespace shadelint;
using shadelint::irtest::IrFixture;
using shadelint::irtest::printed;
using shadelint::testutil::fatalCodeOf;

namespace {

// The record as text: each slot's value, or "?" when it is unknown.
std::string describe(const ConstantLattice &record) {
  std::string text;
  for (uint32_t i = 0; i < record.count; ++i) {
    if (i)
      text += ", ";
    const ConstantLattice::Slot &slot = record.slots[i];
    // The state is tested before the value is read, because a slot that is not constant has no
    // value worth printing.
    if (slot.state != SlotConstant) {
      text += "?";
      continue;
    }
    CharBuffer buffer;
    switch (record.kind) {
    case LatticeInteger:
      // Signedness comes from the value itself, so the same 32 bits print as -1 when signed and as
      // 4294967295 when unsigned.
      slot.integer.toString(buffer, 10, slot.integer.isSigned(), true);
      text += buffer.data();
      break;
    case LatticeReal:
      slot.real.toString(buffer);
      text += buffer.data();
      break;
    case LatticePred:
      text += slot.pred ? "true" : "false";
      break;
    default:
      text += "other";
    }
  }
  return text;
}

// The helpers append to the end of body, so operands are built before the instructions that read
// them. The block gets no terminator and no edges, which is enough here since the graph checker is
// not run.
class ConstantFolderTest : public IrFixture {
protected:
  void SetUp() override {
    // The base has to run first: it sets up the function in which newBlock creates the block.
    IrFixture::SetUp();
    body = newBlock("body");
  }
  Value *unknown(const Type *type) { return valueOf(body, type); }
  // The result takes the type of the first operand unless one is given. Dot products have to give
  // one, since their result has a single component.
  Instruction *bin(Opcode opcode, Value *a, Value *b, const Type *type = nullptr) {
    return IRBuilder::atEnd(body).binary(opcode, type ? type : a->type(), a, b, SourceLocation{});
  }
  Instruction *un(Opcode opcode, Value *a) {
    return IRBuilder::atEnd(body).unary(opcode, a->type(), a, SourceLocation{});
  }
  Instruction *cmp(CompareCondition condition, Value *a, Value *b) {
    return IRBuilder::atEnd(body).compare(condition, a, b, SourceLocation{});
  }
  Instruction *conv(const Type *type, Value *a) {
    return IRBuilder::atEnd(body).convert(type, a, SourceLocation{});
  }
  Instruction *insert(Value *vector, Value *value, Value *index) {
    return IRBuilder::atEnd(body).insertCoeff(vector->type(), vector, value, index,
                                              SourceLocation{});
  }
  // The result type is one component of the vector's own element type, so extracting from integers
  // yields an integer.
  Instruction *extract(Value *vector, Value *index) {
    const VectorType *type = Type::asVector(vector->type());
    return IRBuilder::atEnd(body).extractCoeff(vec(type->element(), 1), vector, index,
                                               SourceLocation{});
  }
  Constant *fixeds(std::initializer_list<double> values) { return floats(values, FloatKindFixed); }
  Constant *halves(double v) {
    ConstantValue c = ConstantValue::fromDouble(FloatKindHalf, v);
    return getFloatConstant(module.get(), &c, 1);
  }

  BasicBlock *body = nullptr;
  // The test framework makes a new fixture object for each test, so the cache starts out empty
  // every time.
  ConstantFolder folder;
};

// Integer results keep only the bits that fit: 200 + 100 = 300 leaves 44 in uint8, and so does
// converting 300.5. A signed byte of -1 becomes -1 in int32 but 255 in uint32. An unknown x times
// 0.0 folds to 0.0, while x + 0.0 stays unknown.
TEST_F(ConstantFolderTest, FoldsEachOpcodeAsTheTargetComputes) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const Type *int1 = vec(ElementInt32, 1);
  // make is a function and not a finished instruction, so each case is built only when its turn
  // comes. folded is the text that describe should give, one entry per component.
  struct Case {
    const char *what;
    std::function<Instruction *()> make;
    const char *folded;
  } cases[] = {
      {"int32 overflow wraps", [&] { return bin(OpAdd, ints({0x7FFFFFFF}), ints({1})); },
       "-2147483648"},
      {"uint8 wraps", [&] { return bin(OpAdd, ints({200}, 8, false), ints({100}, 8, false)); },
       "44"},
      {"division by zero stays unknown",
       [&] {
         // Components are folded separately: 6 / 0 is unknown, but 6 / 3 still gives 2.
         return bin(OpDiv, ints({6, 6}), ints({0, 3}));
       },
       "?, 2"},
      {"remainder by zero stays unknown",
       [&] {
         return bin(OpMod, ints({7, 7}), ints({0, 4}));
       },
       "?, 3"},
      {"MIN and MAX",
       [&] {
         return bin(OpMin, ints({3, -9}), ints({-2, 4}));
       },
       "-2, -9"},
      {"unsigned MAX", [&] { return bin(OpMax, ints({-1}, 32, false), ints({4}, 32, false)); },
       "4294967295"},
      {"x * 0.0", [&] { return bin(OpMul, unknown(fp32(1)), floats({0.0})); }, "0.0"},
      {"x + 0.0", [&] { return bin(OpAdd, unknown(fp32(1)), floats({0.0})); }, "?"},
      {"x & 0", [&] { return bin(OpAnd, unknown(int1), ints({0})); }, "0"},
      {"real MIN with a NaN on either side",
       [&] {
         // A NaN gives way to a number on either side, and only two NaNs yield a NaN.
         return bin(OpMin, floats({1.0, nan, nan}), floats({nan, 2.0, nan}));
       },
       "1.0, 2.0, nan.0"},
      {"real MAX with a NaN on either side",
       [&] {
         return bin(OpMax, floats({1.0, nan}), floats({nan, 2.0}));
       },
       "1.0, 2.0"},
      {"real MIN puts -0 below +0",
       [&] {
         // The two zeros compare equal, so a plain less-than would return whichever operand comes
         // first. The sign has to be looked at as well.
         return bin(OpMin, floats({0.0, -0.0}), floats({-0.0, 0.0}));
       },
       "-0.0, -0.0"},
      {"real MAX puts +0 above -0",
       [&] {
         return bin(OpMax, floats({0.0, -0.0}), floats({-0.0, 0.0}));
       },
       "0.0, 0.0"},
      {"real remainder keeps the dividend's sign",
       [&] { return bin(OpMod, floats({-7.5}), floats({2.0})); }, "-1.5"},
      {"real AND",
       [&] {
         return bin(OpAnd, floats({1.0, 1.0}), floats({0.0, 1.0}));
       },
       "0.0, 1.0"},
      {"DOT3 with a zero in every term",
       [&] {
         // a is (?, 0, 0) and b is (0, ?, ?), so each of the three products has a zero factor, and
         // the sum is known although half of the inputs are not.
         Value *zeros = floats({0, 0, 0});
         Value *a = insert(zeros, unknown(fp32(1)), ints({0}));
         Value *b = insert(insert(zeros, unknown(fp32(1)), ints({1})), unknown(fp32(1)), ints({2}));
         return bin(OpDot3, a, b, fp32(1));
       },
       "0.0"},
      {"DOT3 with an unknown term",
       [&] {
         // Here the first product is ? * 1. One unknown term is enough to make the whole sum
         // unknown.
         Value *a = insert(floats({1, 2, 3}), unknown(fp32(1)), ints({0}));
         return bin(OpDot3, a, floats({1, 1, 1}), fp32(1));
       },
       "?"},
      {"DOT2 of constants",
       [&] {
         return bin(OpDot2, floats({1, 2}), floats({3, 4}), fp32(1));
       },
       "11.0"},
      {"integer DOT masks",
       [&] {
         // 200 + 100 = 300 does not fit in eight bits, and 300 - 256 = 44 remains.
         return bin(OpDot2, ints({200, 100}, 8, false), ints({1, 1}, 8, false),
                    vec(ElementUint8, 1));
       },
       "44"},
      {"CMP lt with NaN", [&] { return cmp(CondLt, floats({1.0}), floats({nan})); }, "false"},
      {"CMP ne with NaN", [&] { return cmp(CondNe, floats({1.0}), floats({nan})); }, "true"},
      {"CMP of signed integers", [&] { return cmp(CondLt, ints({-1}), ints({0})); }, "true"},
      {"CMP eq compares raw bits", [&] { return cmp(CondEq, ints({-1}), ints({-1})); }, "true"},
      {"CMP combined with OR",
       [&] {
         // 0 > 1 is false by itself. The second comparison, 1 == 1, makes the combined result
         // true.
         auto *c = static_cast<CompareInstruction *>(cmp(CondGt, ints({0}), ints({1})));
         c->setCombinedPredicate(cmp(CondEq, ints({1}), ints({1})), CombineOr);
         return c;
       },
       "true"},
      {"CONV 300.5 to uint8", [&] { return conv(vec(ElementUint8, 1), floats({300.5})); }, "44"},
      {"CONV -2.5 to int16", [&] { return conv(vec(ElementInt16, 1), floats({-2.5})); }, "-2"},
      {"CONV 1e30 to fp16", [&] { return conv(vec(ElementFp16, 1), floats({1e30})); }, "?"},
      {"CONV fp16 to fp32", [&] { return conv(fp32(1), halves(-0.5)); }, "-0.5"},
      {"CONV uint8 255 to int32", [&] { return conv(int1, ints({255}, 8, false)); }, "255"},
      {"CONV true to int32", [&] { return conv(int1, ints({1}, 1, false)); }, "1"},
      {"CONV int8 -1 to int32", [&] { return conv(int1, ints({-1}, 8)); }, "-1"},
      {"CONV int8 -1 to uint32", [&] { return conv(vec(ElementUint32, 1), ints({-1}, 8)); }, "255"},
      {"CONV int32 to fp32",
       [&] {
         return conv(fp32(2), ints({-3, 7}));
       },
       "-3.0, 7.0"},
      {"CONV of a pointer", [&] { return conv(vec(ElementUint32, 1), slot(body, fp32(1))); }, "?"},
      {"CONV_reinterp",
       [&] {
         // A reinterpreting conversion is left unknown, even though its operand is a constant.
         auto *c = conv(int1, floats({1.0}));
         static_cast<ConvertInstruction *>(c)->setReinterpret(true);
         return c;
       },
       "?"},
      {"INSCOEFF at a constant index",
       [&] {
         return insert(floats({1, 2, 3, 4}), floats({9}), ints({2}));
       },
       "1.0, 2.0, 9.0, 4.0"},
      {"INSCOEFF at an unknown index",
       [&] {
         // Any of the four components might be the one overwritten, so none of the old values can
         // be kept.
         return insert(floats({1, 2, 3, 4}), floats({9}), unknown(int1));
       },
       "?, ?, ?, ?"},
      {"INSCOEFF past the end",
       [&] {
         return insert(floats({1, 2, 3, 4}), floats({9}), ints({4}));
       },
       "?, ?, ?, ?"},
      {"EXTRCOEFF at a real index",
       [&] {
         // A real index is cut to a whole number and not rounded: 1.9 selects component 1, which
         // holds 6.
         return extract(ints({5, 6, 7}), floats({1.9}));
       },
       "6"},
      {"EXTRCOEFF at a negative index",
       [&] {
         return extract(ints({5, 6}), ints({-1}));
       },
       "?"},
      {"EXTRCOEFF of a splat at an unknown index",
       [&] {
         // The index does not matter when all components are the same. In the next case 5 and 6
         // differ, so the answer depends on it.
         return extract(ints({5, 5}), unknown(int1));
       },
       "5"},
      {"EXTRCOEFF of distinct values at an unknown index",
       [&] {
         return extract(ints({5, 6}), unknown(int1));
       },
       "?"},
      {"CMOV",
       [&] {
         auto *c = IRBuilder::atEnd(body).condMove(fp32(2), CondLt, nullptr, nullptr, nullptr,
                                                   nullptr, SourceLocation{});
         // The comparison is (?, 5) < (2, 2). The first component cannot be decided; in the
         // second, 5 < 2 is false, so 40 is taken from the last operand.
         c->setOperandValue(0, insert(ints({1, 5}), unknown(int1), ints({0})));
         c->setOperandValue(1, ints({2, 2}));
         c->setOperandValue(2, floats({10, 20}));
         c->setOperandValue(3, floats({30, 40}));
         return c;
       },
       "?, 40.0"},
      {"SHUF",
       [&] {
         auto *s = IRBuilder::atEnd(body).shuffle(fp32(3), {nullptr, nullptr}, SourceLocation{});
         s->setOperandValue(0, floats({1, 2}));
         s->setOperandValue(1, unknown(fp32(4)));
         // A selection names an operand and then a component of it. The result reads component 1
         // of the first operand, component 0 of the unknown one, and component 0 of the first.
         s->setSelection(0, {0, 1});
         s->setSelection(1, {1, 0});
         s->setSelection(2, {0, 0});
         return s;
       },
       "2.0, ?, 1.0"},
      {"integer ABS",
       [&] {
         // The smallest 32-bit integer has no positive counterpart in 32 bits, so its absolute
         // value wraps back to itself.
         return un(OpAbs, ints({-5, 5, int32_t(0x80000000)}));
       },
       "5, 5, -2147483648"},
      {"unsigned ABS", [&] { return un(OpAbs, ints({-5}, 32, false)); }, "4294967291"},
      {"NOT", [&] { return un(OpNot, ints({0}, 8, false)); }, "255"},
      {"real ABS of -0.0 clears the sign",
       [&] {
         return un(OpAbs, floats({-0.0, -2.0}));
       },
       "0.0, 2.0"},
      {"NEG of 0.0 sets it", [&] { return un(OpNeg, floats({0.0})); }, "-0.0"},
      {"FRC keeps the sign",
       [&] {
         // The fraction is what remains after cutting towards zero: -1.25 gives -0.25, where
         // subtracting the floor of -2 would give 0.75.
         return un(OpFrc, floats({-1.25, 2.5}));
       },
       "-0.25, 0.5"},
      {"FLR", [&] { return un(OpFlr, floats({-1.25})); }, "-2.0"},
      {"EXP2 and LOG2", [&] { return un(OpLog2, un(OpExp2, floats({3.0}))); }, "3.0"},
      {"RSQ", [&] { return un(OpRsq, floats({4.0})); }, "0.5"},
      {"NRM",
       [&] {
         return un(OpNrm, floats({3.0, 4.0}));
       },
       "0.6, 0.8"},
      {"NRM of an unknown",
       [&] {
         // Each component is divided by the length, which depends on all of them, so one unknown
         // input makes even the known 4 unknown.
         return un(OpNrm, insert(floats({3, 4}), unknown(fp32(1)), ints({0})));
       },
       "?, ?"},
      {"DDX is never constant", [&] { return un(OpDdx, floats({1.0})); }, "?"},
      // Fixed point adds and multiplies itself, clamping to +-2; the target
      // computes the rest in half and clamps and rounds only what a
      // fixed-point operation reads, so a result beyond +-2, or between two
      // of fixed point's steps (rsqrt(2) is 0.70703 in half, 0.70588 in fixed
      // point), is left to the run.
      {"fixed ADD clamps",
       [&] {
         // 1.5 + 1.5 = 3 is clamped to 2, and -1 - 1.5 = -2.5 to -2.
         return bin(OpAdd, fixeds({1.5, -1}), fixeds({1.5, -1.5}));
       },
       "2.0, -2.0"},
      {"fixed RSQ in half, unknown beyond the range or between the steps",
       [&] {
         // The root of 0.125 gives about 2.83, beyond the range. The expected texts fit steps of
         // 1/255: 0.25 is held as 64/255, whose result is close enough to 509/255, printed as
         // 1.996078.
         return un(OpRsq, fixeds({0.125, 0.25, 2.0}));
       },
       "?, 1.996078, ?"},
      {"fixed RCP in half, unknown beyond the range",
       [&] {
         return un(OpRcp, fixeds({0.25, 1.0}));
       },
       "?, 1.0"},
      {"fixed EXP2 and LOG2 beyond the range",
       [&] { return un(OpLog2, un(OpExp2, fixeds({1.5}))); }, "?"},
      {"fixed DOT3 clamps only its sum",
       [&] {
         // Clamping after each addition would give 2 - 1.5 = 0.5. Clamping only at the end keeps
         // 1.5 + 1.5 - 1.5, where 1.5 itself is held as 382/255 = 1.498039.
         return bin(OpDot3, fixeds({1.5, 1.5, -1.5}), fixeds({1, 1, 1}), vec(ElementFx10, 1));
       },
       "1.498039"},
      {"fixed DOT2 beyond the range",
       [&] {
         // An ADD clamps the same sum of 3 to 2.0, but here the result is left unknown: DOT2 is
         // among the operations computed in half.
         return bin(OpDot2, fixeds({1.5, 1.5}), fixeds({1, 1}), vec(ElementFx10, 1));
       },
       "?"},
      {"fixed NRM in half",
       [&] {
         // Only one component is nonzero, so the result is exactly 0 and 1, and both values exist
         // in fixed point.
         return un(OpNrm, fixeds({0.0, 1.5}));
       },
       "0.0, 1.0"},
      {"fixed NRM between the steps",
       [&] {
         // Both components come to about 0.7071, which lies between two fixed-point steps, so
         // neither is folded.
         return un(OpNrm, fixeds({1.5, 1.5}));
       },
       "?, ?"},
  };
  for (const Case &c : cases) {
    Instruction *instruction = c.make();
    // Recursion is switched on because several cases nest instructions, such as LOG2 of EXP2 or a
    // dot product of inserted vectors.
    EXPECT_EQ(describe(folder.evaluate(instruction, true)), c.folded) << c.what;
  }
}

// The passes reorder MIN and MAX freely, so either order must give the same
// bits, NaNs and signed zeros included.
TEST_F(ConstantFolderTest, MinimumAndMaximumNeverDependOnTheOperandOrder) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    double a, b, minimum, maximum;
  } cases[] = {
      {1.0, 2.0, 1.0, 2.0},    {-3.5, 0.25, -3.5, 0.25}, {nan, 1e-5, 1e-5, 1e-5},
      {nan, -inf, -inf, -inf}, {0.0, -0.0, -0.0, 0.0},   {2.0, 2.0, 2.0, 2.0},
      {nan, nan, nan, nan},
  };
  // Plain equality would fail here twice: a NaN is not equal to itself, and -0.0 equals 0.0. So
  // NaNs are matched as a class, and the sign bits of numbers are compared too.
  auto same = [](double x, double y) {
    return std::isnan(x) ? std::isnan(y) : x == y && std::signbit(x) == std::signbit(y);
  };
  for (const Case &c : cases) {
    // Each pair runs in both orders against the same expected results, so a rule that favours the
    // first operand fails in one of them.
    for (bool swapped : {false, true}) {
      double a = swapped ? c.b : c.a;
      double b = swapped ? c.a : c.b;
      SCOPED_TRACE(testing::Message() << a << ", " << b);
      EXPECT_TRUE(same(minimumNumber(a, b), c.minimum)) << minimumNumber(a, b);
      EXPECT_TRUE(same(maximumNumber(a, b), c.maximum)) << maximumNumber(a, b);
    }
  }
}

TEST_F(ConstantFolderTest, PhisMeetTheirInputsAndCutCycles) {
  BasicBlock *a = newBlock();
  BasicBlock *b = newBlock();
  BasicBlock *join = newBlock();
  // The edges come before the PHIs, which are built with no inputs listed and then have inputs 0
  // and 1 filled in, one for each edge.
  for (BasicBlock *from : {a, b}) {
    addEdge(from, join);
  }
  auto *phi = IRBuilder::atEnd(join).phi(fp32(2), {}, SourceLocation{});
  phi->setOperandValue(0, floats({1.0, 2.0}));
  phi->setOperandValue(1, floats({1.0, 3.0}));
  // The first components agree on 1.0. The second ones are 2.0 and 3.0, and a PHI with differing
  // inputs has no single value.
  EXPECT_EQ(describe(folder.evaluate(phi, true)), "1.0, ?");

  auto *loop = IRBuilder::atEnd(join).phi(fp32(1), {}, SourceLocation{});
  loop->setOperandValue(0, floats({1.0}));
  // The addition reads the PHI and the PHI reads the addition, so one of the two links can be set
  // only after both exist.
  auto *next = IRBuilder::atEnd(join).binary(OpAdd, fp32(1), loop, nullptr, SourceLocation{});
  next->setOperandValue(1, floats({0.0}));
  loop->setOperandValue(1, next);
  // Every trip round the loop would give 1.0 again, but the folder does not work that out: where
  // evaluation meets itself the value counts as unknown.
  EXPECT_EQ(describe(folder.evaluate(loop, true)), "?");

  auto *missing = IRBuilder::atEnd(join).phi(fp32(1), {}, SourceLocation{});
  missing->setOperandValue(0, floats({1.0}));
  // The second input was never set. The known 1.0 of the other edge must not be taken for the
  // value of the PHI.
  EXPECT_EQ(describe(folder.evaluate(missing, true)), "?");
}

TEST_F(ConstantFolderTest, CachingRecursionAndConstants) {
  Value *x = unknown(fp32(1));
  Instruction *sum = bin(OpAdd, floats({1.0}), floats({2.0}));
  Instruction *twice = bin(OpMul, sum, floats({2.0}));
  Instruction *partial = bin(OpAdd, twice, x);

  // Without recursion only instructions of constants are folded.
  EXPECT_EQ(describe(folder.evaluate(twice, false)), "?");
  // Without recursion even a plain constant asked for directly gives no value. It is known only as
  // the operand of an instruction.
  EXPECT_EQ(describe(folder.evaluate(floats({1.0}), false)), "?");
  // Results are compared by pointer, which works because the module hands out the same constant
  // object for equal values.
  EXPECT_EQ(folder.foldToConstant(sum, false), floats({3.0}));
  // twice was unknown a moment ago without recursion. That answer must not have been cached as
  // final, or 3 * 2 = 6 could not be found now.
  EXPECT_EQ(folder.foldToConstant(twice, true), floats({6.0}));
  EXPECT_EQ(folder.foldToConstant(partial, true), nullptr);
  EXPECT_EQ(folder.foldToConstant(floats({1.0}), true), nullptr); // not an instruction
  // x == x looks decidable, but it is false when x is NaN, so it stays unfolded.
  EXPECT_EQ(folder.foldToConstant(cmp(CondEq, x, x), true), nullptr);

  // A record is kept until invalidated, also for the users.
  sum->setOperandValue(1, floats({5.0}));
  EXPECT_EQ(folder.foldToConstant(twice, true), floats({6.0}));
  // Only sum is named, yet the record of twice has to go as well, as it was computed from it. The
  // next answer is (1 + 5) * 2 = 12.
  folder.invalidate(sum);
  EXPECT_EQ(folder.foldToConstant(twice, true), floats({12.0}));
  // A record can be changed and handed back. With x forced to 1.0, partial becomes 12 + 1 = 13,
  // and clearing the folder makes x unknown again.
  ConstantLattice forced = folder.evaluate(x, true);
  forced.slots[0].state = SlotConstant;
  forced.slots[0].real = ConstantValue::fromDouble(FloatKindFloat, 1.0);
  folder.setLattice(x, forced);
  EXPECT_EQ(folder.foldToConstant(partial, true), floats({13.0}));
  folder.clear();
  EXPECT_EQ(folder.foldToConstant(partial, true), nullptr);
  EXPECT_EQ(fatalCodeOf([&] { folder.evaluate(nullptr, true); }), FatalInternal);
}

// Enough records for the folder's table to grow several times, then every
// other one forgotten: those forgotten are computed afresh, and the others
// still answer from the cache even though their operands changed since.
TEST_F(ConstantFolderTest, ManyRecordsSurviveGrowthAndForgetting) {
  std::vector<Instruction *> sums;
  for (int i = 0; i < 600; ++i)
    sums.push_back(bin(OpAdd, floats({double(i)}), floats({1.0})));
  // The first pass fills the cache with i + 1 for each sum. It stops at the first failure, since
  // the later checks depend on those records.
  for (int i = 0; i < 600; ++i)
    ASSERT_EQ(folder.foldToConstant(sums[i], true), floats({double(i) + 1}));
  // The operands change without the folder being told, so a cached answer (i + 1) can be told from
  // a fresh one (i + 2).
  for (int i = 0; i < 600; ++i)
    sums[i]->setOperandValue(1, floats({2.0}));
  for (int i = 0; i < 600; i += 2)
    folder.invalidate(sums[i]);
  // Sum 0 was forgotten and gives 0 + 2 = 2. Sum 1 still answers 1 + 1 = 2 from its record, where
  // a fresh computation would give 3.
  for (int i = 0; i < 600; ++i)
    EXPECT_EQ(folder.foldToConstant(sums[i], true), floats({double(i) + (i % 2 ? 1 : 2)})) << i;
  // Forgetting the odd ones too leaves no old record, so the last loop expects i + 2 throughout.
  // This also shows that entries can be removed and added again after the earlier gaps.
  for (int i = 1; i < 600; i += 2)
    folder.invalidate(sums[i]);
  for (int i = 0; i < 600; ++i)
    EXPECT_EQ(folder.foldToConstant(sums[i], true), floats({double(i) + 2})) << i;
}

// An unrolled loop leaves chains far deeper than the call stack would take.
TEST_F(ConstantFolderTest, AChainOfAHundredThousandFoldsWithoutRecursing) {
  Value *value = floats({0.0});
  for (int i = 0; i < 100000; ++i)
    value = bin(OpAdd, value, floats({1.0}));
  // Whole numbers up to 16777216 are exact in single precision, so adding 1.0 a hundred thousand
  // times brings no rounding error into the expected value.
  EXPECT_EQ(folder.foldToConstant(value, true), floats({100000.0}));
}

TEST_F(ConstantFolderTest, RecordQueries) {
  ConstantLattice a = folder.evaluate(floats({0.0, 1.0, 1.0}), true);
  // Slot 0 alone is zero. The wider query also takes in slot 1, which is 1.0, and a single
  // mismatch makes the answer false.
  EXPECT_TRUE(a.isZero(0, 1));
  EXPECT_FALSE(a.isZero(0, 2));
  EXPECT_TRUE(a.isOne(1, 2));
  EXPECT_FALSE(a.allComponentsEqual());
  EXPECT_TRUE(a.componentEquals(1, a, 2));
  ConstantLattice b = folder.evaluate(ints({1}), true);
  EXPECT_TRUE(b.isOne(0, 1));
  EXPECT_TRUE(b.allComponentsEqual());
  // A predicate record is neither zero nor one, even when its value is known to be true. These
  // queries apply to numbers only.
  ConstantLattice p = folder.evaluate(cmp(CondEq, ints({0}), ints({0})), true);
  EXPECT_FALSE(p.isZero(0, 1));
  EXPECT_FALSE(p.isOne(0, 1));
  // The fold functions expect operands that suit the opcode. Refused are XOR of predicates, sine
  // of an integer, a dot product asked for 2 where the others pass 1, and adding a real to an
  // integer.
  EXPECT_EQ(fatalCodeOf([&] { foldBinary(OpXor, 1, p, p); }), FatalInternal);
  EXPECT_EQ(fatalCodeOf([&] { foldUnary(OpSin, 1, b); }), FatalInternal);
  EXPECT_EQ(fatalCodeOf([&] { foldBinary(OpDot2, 2, a, a); }), FatalInternal);
  EXPECT_EQ(fatalCodeOf([&] { foldBinary(OpAdd, 1, a, b); }), FatalInternal);
}

} // namespace
