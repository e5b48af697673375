/*
 * Tests how IR instructions are built, verified, printed, cloned, cast and classified by opcode.
 * The fixture gives each test a fresh block, and small helpers create values and instructions in
 * it, usually building with null operands and filling the slots afterwards. That split lets a test
 * hold an ill-formed instruction, because type and operand mismatches are reported by verify() and
 * not while building. Fatal errors are observed as codes through fatalCodeOf, where 0 means that
 * none was raised. The last two tests use no block and check the opcode property table alone.
 */
#include "ir/Instruction.h"
#include "ir/Annotation.h"

#include "IrTestSupport.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>

using namespace shadelint;
using shadelint::irtest::id;
using shadelint::irtest::IrFixture;
using shadelint::irtest::printed;
using shadelint::testutil::fatalCodeOf;

namespace {

// Any nonzero fatal code counts as a rejection, so a false result does not tell which rule was
// broken. The instruction is built before this call, so a fatal error during building is not
// mistaken for a failed verification.
bool verifies(const Instruction *instruction) {
  return fatalCodeOf([&] { instruction->verify(); }) == 0;
}

// Holds the block that the helpers build into. Operands passed to unary, binary and convert are
// evaluated first, so their values exist before the instruction that reads them.
class InstructionTest : public IrFixture {
protected:
  void SetUp() override {
    IrFixture::SetUp();
    // GoogleTest creates a new fixture object per test, so counts and first-instruction checks on
    // this block do not depend on other tests.
    body = newBlock("body");
  }
  // A value of the type, read from a local slot.
  Value *v(const Type *type) { return valueOf(body, type); }
  // Each call yields a separate value even for the same length. Tests that count uses or distinct
  // operands rely on two f(4) calls not returning the same value.
  Value *f(uint32_t n) { return v(fp32(n)); }
  Value *i32(uint32_t n) { return v(vec(ElementInt32, n)); }
  // Produces a predicate by comparing a value with itself. The same value fills both slots, and
  // only the result's predicate type matters to the callers.
  Value *pred() {
    auto *compare = IRBuilder::atEnd(body).compare(CondEq, nullptr, nullptr, SourceLocation{});
    Value *a = f(1);
    compare->setOperandValue(0, a);
    compare->setOperandValue(1, a);
    return compare;
  }
  // Fills slots from 0 upwards and leaves the remaining ones as built: one value for a two-slot
  // ADD leaves slot 1 null. The caller must have built at least as many slots as there are values.
  // Returning T keeps the concrete type, so callers can go on to setSelection or
  // setCombinedPredicate.
  template <typename T> T *withOperands(T *instruction, std::initializer_list<Value *> values) {
    uint32_t i = 0;
    for (Value *value : values)
      instruction->setOperandValue(i++, value);
    return instruction;
  }
  Instruction *unary(Opcode opcode, const Type *type, Value *a) {
    return withOperands(IRBuilder::atEnd(body).unary(opcode, type, nullptr, SourceLocation{}), {a});
  }
  // The result type is not matched against the operands here. A SUB of 4 and 2 components into 4
  // can be built, and verify() is what refuses it.
  Instruction *binary(Opcode opcode, const Type *type, Value *a, Value *b) {
    return withOperands(
        IRBuilder::atEnd(body).binary(opcode, type, nullptr, nullptr, SourceLocation{}), {a, b});
  }
  // Unlike the other helpers, this hands the operand straight to the builder. The result is typed
  // as Instruction, so tests that change the reinterpret flag later have to cast it back to
  // ConvertInstruction.
  Instruction *convert(const Type *type, Value *a, bool reinterpret = false) {
    auto *conv = IRBuilder::atEnd(body).convert(type, a, SourceLocation{});
    conv->setReinterpret(reinterpret);
    return conv;
  }

  BasicBlock *body = nullptr;
};

// Neighbouring cases mostly differ in one detail, so a failing row points at one rule. For
// example, 4 and 2 components may be subtracted into 2 but not into 4, and widening 2 to 4 is
// refused for a plain CONV but accepted for CONV_reinterp.
TEST_F(InstructionTest, VerificationRulesOfTheValueInstructions) {
  const SourceLocation at{};
  struct Case {
    const char *what;
    // Deferred so that the instruction is created when the loop reaches the row. The closures
    // capture the fixture and `at` by reference, which is fine because they run inside this test.
    std::function<Instruction *()> make;
    bool valid;
  } cases[] = {
      {"SUB 4 and 2 into 2", [&] { return binary(OpSub, fp32(2), f(4), f(2)); }, true},
      {"SUB 4 and 2 into 4", [&] { return binary(OpSub, fp32(4), f(4), f(2)); }, false},
      {"ADD of int and float", [&] { return binary(OpAdd, fp32(1), i32(1), f(1)); }, false},
      {"ADD with an empty slot",
       [&] {
         // Only slot 0 is filled. Slot 1 stays null, and verify() has to report that as an error.
         return withOperands(IRBuilder::atEnd(body).binary(OpAdd, fp32(1), nullptr, nullptr, at),
                             {f(1)});
       },
       false},
      {"RCP on int", [&] { return unary(OpRcp, vec(ElementInt32, 1), i32(1)); }, false},
      {"SIN on fx10", [&] { return unary(OpSin, vec(ElementFx10, 2), v(vec(ElementFx10, 2))); },
       true},
      {"NEG on int", [&] { return unary(OpNeg, vec(ElementInt32, 1), i32(1)); }, true},
      {"NOT widening", [&] { return unary(OpNot, vec(ElementInt32, 3), i32(2)); }, false},
      {"NEG of another element", [&] { return unary(OpNeg, fp32(1), i32(1)); }, false},
      {"CONV uint32 to pointer", [&] { return convert(ptr(fp32(1)), v(vec(ElementUint32, 1))); },
       true},
      {"CONV int32 to pointer", [&] { return convert(ptr(fp32(1)), i32(1)); }, false},
      {"CONV pointer to uint64",
       [&] { return convert(vec(ElementUint64, 1), slot(body, fp32(1))); }, true},
      {"CONV pointer to pointer", [&] { return convert(ptr(i32(1)->type()), slot(body, fp32(2))); },
       true},
      {"CONV to bool", [&] { return convert(vec(ElementBool, 1), i32(1)); }, false},
      {"CONV narrowing", [&] { return convert(vec(ElementInt32, 2), f(4)); }, true},
      {"CONV widening", [&] { return convert(vec(ElementInt32, 4), f(2)); }, false},
      {"CONV_reinterp widening", [&] { return convert(vec(ElementInt32, 4), f(2), true); }, true},
      {"CONV_reinterp to bool", [&] { return convert(vec(ElementBool, 1), f(1), true); }, false},
      {"CMP of two floats",
       [&] {
         // The lengths 2 and 4 may differ as long as the element types agree.
         return withOperands(IRBuilder::atEnd(body).compare(CondLt, nullptr, nullptr, at),
                             {f(2), f(4)});
       },
       true},
      {"CMP of mixed elements",
       [&] {
         // Equal lengths do not help when one side is fp32 and the other int32.
         return withOperands(IRBuilder::atEnd(body).compare(CondLt, nullptr, nullptr, at),
                             {f(2), i32(2)});
       },
       false},
      {"CMP with a non-pred third operand",
       [&] {
         auto *cmp = withOperands(IRBuilder::atEnd(body).compare(CondLt, nullptr, nullptr, at),
                                  {f(1), f(1)});
         // A compare is built with two slots, so the third must be added before it can be set.
         // Writing the slot directly bypasses setCombinedPredicate, which would raise a fatal
         // error for a float, and so lets verify() see the bad operand.
         cmp->setOperandCount(3);
         cmp->setOperandValue(2, f(1));
         return cmp;
       },
       false},
      {"CMOV",
       [&] {
         // Operands 0 and 1 are compared, 2 and 3 are chosen from. The compared pair may have
         // another element type than the result, and a chosen operand may be longer than it, here
         // 3 components for a result of 2.
         return withOperands(IRBuilder::atEnd(body).condMove(fp32(2), CondGe, nullptr, nullptr,
                                                             nullptr, nullptr, at),
                             {i32(2), i32(2), f(2), f(3)});
       },
       true},
      {"CMOV with a short operand",
       [&] {
         // One compared component cannot decide two result components.
         return withOperands(IRBuilder::atEnd(body).condMove(fp32(2), CondGe, nullptr, nullptr,
                                                             nullptr, nullptr, at),
                             {i32(1), i32(1), f(2), f(2)});
       },
       false},
      {"CMOV choosing another element",
       [&] {
         // Only operand 2 is at fault: it is int32 while the result and operand 3 are fp32.
         return withOperands(IRBuilder::atEnd(body).condMove(fp32(1), CondGe, nullptr, nullptr,
                                                             nullptr, nullptr, at),
                             {f(1), f(1), i32(1), f(1)});
       },
       false},
      {"INSCOEFF",
       [&] {
         // The operands are the vector, the one-component replacement and an int32 index. The
         // replacement must share the vector's element type, which the next case breaks.
         return withOperands(
             IRBuilder::atEnd(body).insertCoeff(fp32(4), nullptr, nullptr, nullptr, at),
             {f(4), f(1), i32(1)});
       },
       true},
      {"INSCOEFF of another element",
       [&] {
         return withOperands(
             IRBuilder::atEnd(body).insertCoeff(fp32(4), nullptr, nullptr, nullptr, at),
             {f(4), i32(1), i32(1)});
       },
       false},
      {"EXTRCOEFF",
       [&] {
         return withOperands(IRBuilder::atEnd(body).extractCoeff(fp32(1), nullptr, nullptr, at),
                             {f(4), i32(1)});
       },
       true},
      {"EXTRCOEFF into two components",
       [&] {
         // Same operands as the valid case above; only the result grows to two components, and an
         // extraction yields exactly one.
         return withOperands(IRBuilder::atEnd(body).extractCoeff(fp32(2), nullptr, nullptr, at),
                             {f(4), i32(1)});
       },
       false},
      {"SHUF selecting an existing component",
       [&] {
         auto *shuffle = withOperands(
             IRBuilder::atEnd(body).shuffle(fp32(2), {nullptr, nullptr}, at), {f(2), f(1)});
         // A selection is {operand, component}. Operand 1 has a single component, so {1, 0} is the
         // last one that exists there and {1, 1} in the next case is already out of range.
         shuffle->setSelection(1, {1, 0});
         return shuffle;
       },
       true},
      {"SHUF selecting beyond an operand",
       [&] {
         auto *shuffle = withOperands(
             IRBuilder::atEnd(body).shuffle(fp32(2), {nullptr, nullptr}, at), {f(2), f(1)});
         shuffle->setSelection(1, {1, 1});
         return shuffle;
       },
       false},
      {"SHUF selecting a missing operand",
       [&] {
         auto *shuffle =
             withOperands(IRBuilder::atEnd(body).shuffle(fp32(1), {nullptr}, at), {f(2)});
         // The component number is fine, but the shuffle has only operand 0.
         shuffle->setSelection(0, {1, 0});
         return shuffle;
       },
       false},
      {"SHUF ignoring selections past the result",
       [&] {
         auto *shuffle =
             withOperands(IRBuilder::atEnd(body).shuffle(fp32(1), {nullptr}, at), {f(1)});
         // The result has one component, so only selection 0 is in use. Selection 3 names a
         // missing operand, and verify() must not look at it.
         shuffle->setSelection(3, {2, 3});
         return shuffle;
       },
       true},
  };
  for (const Case &c : cases)
    EXPECT_EQ(verifies(c.make()), c.valid) << c.what;
}

// Each builder method accepts only opcodes of its own class and raises FatalInternal for others,
// including a number such as 53 that names no opcode. This differs from operand errors, which wait
// for verify().
TEST_F(InstructionTest, AnOpcodeOutsideItsClassIsAnInternalError) {
  const Type *t = fp32(1);
  EXPECT_EQ(fatalCodeOf([&] { IRBuilder::atEnd(body).unary(OpAdd, t, nullptr, SourceLocation{}); }),
            FatalInternal);
  EXPECT_EQ(fatalCodeOf([&] {
              IRBuilder::atEnd(body).binary(OpNot, t, nullptr, nullptr, SourceLocation{});
            }),
            FatalInternal);
  EXPECT_EQ(fatalCodeOf([&] {
              IRBuilder::atEnd(body).binary(Opcode(53), t, nullptr, nullptr, SourceLocation{});
            }),
            FatalInternal);
  EXPECT_EQ(fatalCodeOf([&] {
              IRBuilder::atEnd(body).textureLoad(OpIntrin, t, false, false, {}, SourceLocation{});
            }),
            FatalInternal);
  EXPECT_EQ(body->instructionCount(), 0u); // nothing half-made was left in the block
  EXPECT_STREQ(opcodeName(OpExtrCoeff), "EXTRCOEFF");
  EXPECT_STREQ(opcodeName(OpIntrin), "INTRIN");
  EXPECT_EQ(fatalCodeOf([] { opcodeName(Opcode(53)); }), FatalInternal);
}

// Pins the printed form: id, result type, optional quoted name, then the opcode and its operands.
// Expected ids come from id(), so the strings do not depend on how many values were created
// earlier.
TEST_F(InstructionTest, TextForms) {
  Value *a = f(4);
  Value *b = f(4);
  Instruction *sum = binary(OpAdd, fp32(4), a, b);
  EXPECT_EQ(printed(sum), id(sum) + " 4/fp32 ADD " + id(a) + ", " + id(b));
  sum->setName("x");
  // Indentation is two spaces per level, so level 2 gives four. The extra flag in the next check
  // cuts the text down to the id.
  EXPECT_EQ(printed(sum, 2), "    " + id(sum) + " 4/fp32 'x': ADD " + id(a) + ", " + id(b));
  EXPECT_EQ(printed(sum, 2, true), "    " + id(sum));

  auto *neg = IRBuilder::atEnd(body).unary(OpNeg, fp32(4), nullptr, SourceLocation{});
  // Printing has to cope with an empty slot, since half-built instructions can be printed.
  EXPECT_EQ(printed(neg), id(neg) + " 4/fp32 NEG INVALID");

  auto *cmp = withOperands(
      IRBuilder::atEnd(body).compare(CondLt, nullptr, nullptr, SourceLocation{}), {a, b});
  EXPECT_EQ(printed(cmp), id(cmp) + " pred CMP.lt " + id(a) + ", " + id(b));
  Value *p = pred();
  // Adds the predicate as a third operand, printed after the combining operator. A float value or
  // null is refused at once, as the two checks below show.
  cmp->setCombinedPredicate(p, CombineAnd);
  EXPECT_EQ(printed(cmp), id(cmp) + " pred CMP.lt " + id(a) + ", " + id(b) + " AND " + id(p));
  EXPECT_EQ(fatalCodeOf([&] { cmp->setCombinedPredicate(a, CombineOr); }), FatalInternal);
  EXPECT_EQ(fatalCodeOf([&] { cmp->setCombinedPredicate(nullptr, CombineOr); }), FatalInternal);

  Instruction *conv = convert(vec(ElementInt32, 4), a, true);
  EXPECT_EQ(printed(conv), id(conv) + " 4/int32 CONV_reinterp " + id(a));
  static_cast<ConvertInstruction *>(conv)->setReinterpret(false);
  EXPECT_EQ(printed(conv), id(conv) + " 4/int32 CONV " + id(a));

  auto *cmov = withOperands(IRBuilder::atEnd(body).condMove(fp32(4), CondGe, nullptr, nullptr,
                                                            nullptr, nullptr, SourceLocation{}),
                            {a, b, b, a});
  EXPECT_EQ(printed(cmov),
            id(cmov) + " 4/fp32 CMOV.ge (" + id(a) + ", " + id(b) + ") " + id(b) + ", " + id(a));

  auto *shuffle = withOperands(
      IRBuilder::atEnd(body).shuffle(fp32(4), {nullptr, nullptr}, SourceLocation{}), {a, b});
  // Each operand prints a mask with one position per result component. The letter is the source
  // component, and a dash marks a position filled by another operand. Selection 2 is {1, 2}, so
  // the third position of b's mask is z and that of a's mask is a dash.
  shuffle->setSelection(0, {0, 0});
  shuffle->setSelection(1, {0, 1});
  shuffle->setSelection(2, {1, 2});
  shuffle->setSelection(3, {1, 3});
  EXPECT_EQ(printed(shuffle), id(shuffle) + " 4/fp32 SHUF " + id(a) + ".xy--,  " + id(b) + ".--zw");

  auto *constantSum = binary(OpMul, fp32(2), a, floats({1.0, 0.5}));
  // A constant operand is printed inline with its type and values instead of an id.
  EXPECT_EQ(printed(constantSum), id(constantSum) + " 2/fp32 MUL " + id(a) + ", fp32{1.0, 0.5}");
}

TEST_F(InstructionTest, ShufflesFromSplatsAndComponentPairs) {
  Value *s = f(4);
  // The pair {s, 2} is repeated for every result component, so the mask is zzzz for four
  // components and zz for two.
  auto *splat4 = ShuffleInstruction::createSplat(body, fp32(4), {s, 2}, SourceLocation{});
  auto *splat2 = ShuffleInstruction::createSplat(body, fp32(2), {s, 2}, SourceLocation{});
  EXPECT_EQ(printed(splat4), id(splat4) + " 4/fp32 SHUF " + id(s) + ".zzzz");
  EXPECT_EQ(printed(splat2), id(splat2) + " 2/fp32 SHUF " + id(s) + ".zz");

  Value *a = f(4);
  Value *b = f(4);
  // One pair per result component. Three of the four name a, so the shuffle needs only two
  // operands: a becomes operand 0 and b operand 1, in order of first appearance.
  ComponentSource pairs[] = {{a, 0}, {b, 1}, {a, 2}, {a, 3}};
  auto *built =
      ShuffleInstruction::createBeforeFromComponents(splat2, fp32(4), pairs, SourceLocation{});
  EXPECT_EQ(built->next(), splat2);
  EXPECT_EQ(built->operandCount(), 2u);
  EXPECT_EQ(printed(built), id(built) + " 4/fp32 SHUF " + id(a) + ".x-zw,  " + id(b) + ".-y--");
  EXPECT_TRUE(verifies(built));
  // A predicate result is refused even though the pairs themselves are usable.
  EXPECT_EQ(fatalCodeOf([&] {
              ShuffleInstruction::createBeforeFromComponents(splat2, getPredType(), pairs,
                                                             SourceLocation{});
            }),
            FatalInternal);

  // Identity on operand 1 turns selection i into {1, i}, hence {1, 3} at position 3.
  // setAllSelections instead writes the same pair to every position.
  built->setIdentity(1);
  EXPECT_EQ(built->selection(3), (ShuffleSelection{1, 3}));
  built->setAllSelections({0, 1});
  EXPECT_EQ(built->selection(2), (ShuffleSelection{0, 1}));
}

// Component 0 of outer selects {1, 0}, which is component 0 of inner, and inner takes component 3
// of source, so the full walk ends at source, 3. Component 1 selects {0, 1} and reaches source
// directly.
TEST_F(InstructionTest, ComponentSourcesFollowShuffleSelections) {
  Value *source = f(4);
  auto *inner = ShuffleInstruction::createSplat(body, fp32(4), {source, 3}, SourceLocation{});
  auto *outer = IRBuilder::atEnd(body).shuffle(fp32(2), {source, inner}, SourceLocation{});
  outer->setSelection(0, {1, 0});
  outer->setSelection(1, {0, 1});

  ComponentSource traced = traceComponentSource(outer, 0, true, 1024);
  EXPECT_EQ(traced.value, source);
  EXPECT_EQ(traced.component, 3u);
  EXPECT_EQ(findComponentSource(outer, 1, false, 1024).component, 1u);
  // The last argument limits how many shuffles are followed. With 1 the walk stops at inner and
  // reports the component wanted there.
  traced = traceComponentSource(outer, 0, false, 1);
  EXPECT_EQ(traced.value, inner);
  EXPECT_EQ(traced.component, 0u);

  // A shared shuffle stops the walk below the first level only.
  binary(OpAdd, fp32(4), inner, f(4));
  // The ADD gave inner a second use, so with the flag set the walk stops before it. Starting at
  // inner itself still goes through, and clearing the flag ignores sharing altogether.
  EXPECT_EQ(traceComponentSource(outer, 0, true, 1024).value, inner);
  EXPECT_EQ(traceComponentSource(inner, 1, true, 1024).value, source);
  EXPECT_EQ(traceComponentSource(outer, 0, false, 1024).value, source);
  // A value that is not a shuffle is its own source.
  EXPECT_EQ(traceComponentSource(source, 2, true, 1024).value, source);
}

TEST_F(InstructionTest, OperandCountChangesKeepTheFirstSlots) {
  Value *a = f(4);
  Value *b = f(4);
  Value *c = f(4);
  auto *shuffle = withOperands(
      IRBuilder::atEnd(body).shuffle(fp32(4), {nullptr, nullptr, nullptr}, SourceLocation{}),
      {a, b, c});
  // Dropping a slot must also release its use, otherwise c would still look used by this shuffle.
  shuffle->setOperandCount(2);
  EXPECT_EQ(shuffle->operand(0), a);
  EXPECT_EQ(shuffle->operand(1), b);
  EXPECT_EQ(c->useCount(), 0u);
  // Growing appends null slots. The kept operands must not be registered twice, which is why a
  // still has one use.
  shuffle->setOperandCount(4);
  EXPECT_EQ(shuffle->operand(1), b);
  EXPECT_EQ(shuffle->operand(3), nullptr);
  EXPECT_EQ(a->useCount(), 1u);
  shuffle->setOperandCount(0);
  EXPECT_EQ(a->useCount(), 0u);
  EXPECT_EQ(b->useCount(), 0u);
}

// Builds one instruction of each kind that carries extra state, such as a condition, a combining
// operator, selections or the reinterpret flag, and checks that the clone has it too.
TEST_F(InstructionTest, ClonesCopyFieldsOperandsAndAnnotationsButNotNamesOrDeadFlags) {
  Value *a = f(4);
  Value *b = f(4);
  Value *p = pred();
  auto *cmp = withOperands(
      IRBuilder::atEnd(body).compare(CondGt, nullptr, nullptr, SourceLocation{7, 9}), {a, b});
  cmp->setCombinedPredicate(p, CombineOr);
  cmp->setName("c");
  BindingAnnotation *list = BindingAnnotation::create(cmp, BindingVarying);
  // The entry is marked dead so that the clone's live entry proves the flag is reset and not
  // merely copied from a live one.
  VaryingBinding::create(list, 7, 0, 0, SourceLocation{}, false, false, "x", SourceLocation{})
      ->setDead(true);

  BasicBlock *other = newBlock();
  auto *copy = static_cast<CompareInstruction *>(cmp->cloneAppend(other));
  EXPECT_EQ(copy->parent(), other);
  EXPECT_EQ(copy->name(), nullptr);
  EXPECT_GT(copy->id(), cmp->id());
  EXPECT_EQ(copy->position(), (SourceLocation{7, 9}));
  EXPECT_EQ(copy->condition(), CondGt);
  EXPECT_EQ(copy->combineOperator(), CombineOr);
  // The predicate added by setCombinedPredicate counts as an operand, so the copy must have three
  // slots and not the two a compare starts with.
  EXPECT_EQ(copy->operandCount(), 3u);
  EXPECT_EQ(copy->operand(2), p);
  // One use comes from the original and one from the copy: the clone shares operands and registers
  // its own uses.
  EXPECT_EQ(a->useCount(), 2u);
  auto *clonedList = static_cast<BindingAnnotation *>(copy->findAnnotation(AnnotationBindingList));
  ASSERT_NE(clonedList, nullptr);
  EXPECT_FALSE(static_cast<BindingEntry *>(clonedList->entry(0))->isDead());

  auto *shuffle =
      withOperands(IRBuilder::atEnd(body).shuffle(fp32(2), {nullptr}, SourceLocation{}), {a});
  shuffle->setSelection(0, {0, 3});
  auto *shuffleCopy = static_cast<ShuffleInstruction *>(shuffle->cloneBefore(cmp));
  EXPECT_EQ(shuffleCopy->next(), cmp);
  EXPECT_EQ(shuffleCopy->selection(0), (ShuffleSelection{0, 3}));

  Instruction *conv = convert(vec(ElementInt32, 4), f(2), true);
  EXPECT_TRUE(static_cast<ConvertInstruction *>(conv->cloneAppend(other))->isReinterpret());
  auto *cmov = withOperands(IRBuilder::atEnd(body).condMove(fp32(4), CondNe, nullptr, nullptr,
                                                            nullptr, nullptr, SourceLocation{}),
                            {a, b, a, b});
  EXPECT_EQ(static_cast<CondMoveInstruction *>(cmov->cloneAppend(other))->condition(), CondNe);
  Instruction *add = binary(OpDiv, fp32(4), a, b);
  Instruction *addCopy = add->cloneAppend(other);
  EXPECT_EQ(addCopy->opcode(), OpDiv);
  EXPECT_EQ(addCopy->operand(1), b);
}

TEST_F(InstructionTest, EffectsAndCommutativity) {
  Value *a = f(1);
  // Relies on OpAdd to OpOr being a gapless range of binary opcodes. An opcode of another class
  // placed between them would make the builder raise a fatal error.
  for (int32_t code = OpAdd; code <= OpOr; ++code) {
    Opcode opcode = Opcode(code);
    auto *instruction = static_cast<BinaryInstruction *>(binary(opcode, fp32(1), a, a));
    bool commutative = opcode == OpAdd || opcode == OpMul || opcode == OpMin || opcode == OpMax ||
                       opcode == OpAnd || opcode == OpXor || opcode == OpOr;
    EXPECT_EQ(instruction->isCommutative(), commutative) << opcodeName(opcode);
    EXPECT_FALSE(instruction->hasSideEffects());
    EXPECT_FALSE(instruction->isOrderDependent());
  }
  EXPECT_EQ(body->firstInstruction()->getModule(), module.get());
}

// A cast returns the same pointer for its own kind and null for others, and a null input gives
// null.
TEST_F(InstructionTest, CastsAnswerOnlyForTheirOwnKind) {
  Value *a = f(1);
  Value *values[] = {binary(OpAdd, fp32(1), a, a),
                     unary(OpAbs, fp32(1), a),
                     pred(),
                     floats({1.0}),
                     ints({1}),
                     nullptr};
  // Row: which of `values` each cast accepts.
  struct Row {
    const char *name;
    std::function<Value *(Value *)> cast;
    // Index into `values`, so the two arrays must be kept in step. -1 means that none of the
    // values is accepted.
    int accepts;
  } rows[] = {
      {"binary", [](Value *x) { return asBinaryInstruction(x); }, 0},
      {"unary", [](Value *x) { return asUnaryInstruction(x); }, 1},
      {"compare", [](Value *x) { return asCompareInstruction(x); }, 2},
      {"float constant", [](Value *x) { return asFloatConstant(x); }, 3},
      {"texture load", [](Value *x) { return asTextureLoadInstruction(x); }, -1},
      {"intrinsic", [](Value *x) { return asIntrinsicInstruction(x); }, -1},
      {"instrument", [](Value *x) { return asInstrumentInstruction(x); }, -1},
      {"getelemptr", [](Value *x) { return asGetElemPtrInstruction(x); }, -1},
  };
  // Tries every cast on every value, so a cast that accepts too much fails as well as one that
  // accepts too little.
  for (const Row &row : rows)
    for (int k = 0; k < int(std::size(values)); ++k)
      EXPECT_EQ(row.cast(values[k]), k == row.accepts ? values[k] : nullptr)
          << row.name << " on value " << k;
}

// The property columns against the opcode sets the passes are built on,
// over every opcode: a row with a wrong flag fails by name.
TEST(OpcodeProperties, ColumnsMatchTheOpcodeSets) {
  // These sets are written out by hand, independently of the property table. A new opcode with one
  // of these properties must be added here too.
  const std::set<Opcode> commutative{OpAdd, OpMul, OpMin, OpMax, OpAnd, OpXor, OpOr};
  // The operands of a dot product may be swapped, yet these opcodes are not flagged commutative.
  // That is why the loop tests the two properties separately.
  const std::set<Opcode> dots{OpDot2, OpDot3, OpDot4};
  // Each of these is also order dependent, but not the reverse: OpLd, for instance, has no side
  // effect and still must keep its order. OpIntrin is absent because its effects depend on the
  // intrinsic, which has a property of its own.
  const std::set<Opcode> sideEffects{OpSt, OpCall, OpInstrm};
  const std::set<Opcode> orderDependent{OpLd, OpSt,  OpCall, OpInstrm, OpRet,
                                        OpBr, OpBrc, OpKill, OpKillc};
  const std::set<Opcode> neverUniform{OpDdx,    OpDdy,    OpInsta,  OpCall,   OpInstrm, OpRet,
                                      OpBr,     OpBrc,    OpKill,   OpKillc,  OpSt,     OpTexld,
                                      OpTexldb, OpTexldr, OpTexldg, OpTexldp, OpIntrin};
  for (int32_t code = 0; code < OpcodeCount; ++code) {
    Opcode op = Opcode(code);
    // Adds the opcode's name to any failure message below; the bare number would say little.
    SCOPED_TRACE(opcodeName(op));
    EXPECT_EQ(isCommutative(op), commutative.count(op) != 0);
    EXPECT_EQ(hasSwappableOperands(op), commutative.count(op) != 0 || dots.count(op) != 0);
    EXPECT_EQ(opcodeHas(op, opcode_property::SideEffects), sideEffects.count(op) != 0);
    EXPECT_EQ(opcodeHas(op, opcode_property::OrderDependent), orderDependent.count(op) != 0);
    EXPECT_EQ(opcodeHas(op, opcode_property::EffectsOfIntrinsic), op == OpIntrin);
    EXPECT_EQ(isNeverUniform(op), neverUniform.count(op) != 0);
  }
}

// Covers a negative number, the first one past the end and a distant one. The property queries
// answer false for these, whereas opcodeName raises a fatal error for an unknown number, so the
// lookup has to check both ends of the range.
TEST(OpcodeProperties, NumbersOutsideTheTableHaveNone) {
  for (int32_t code : {-1, int32_t(OpcodeCount), 1000}) {
    EXPECT_FALSE(isCommutative(Opcode(code)));
    EXPECT_FALSE(hasSwappableOperands(Opcode(code)));
    EXPECT_FALSE(isNeverUniform(Opcode(code)));
    EXPECT_FALSE(opcodeHas(Opcode(code), opcode_property::SideEffects));
  }
}

} // namespace
