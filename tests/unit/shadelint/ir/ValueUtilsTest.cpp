/*
 * Checks the helpers that build, classify and simplify values. The fixture makes one block that
 * ends in a branch, and v() and bin() insert before that branch, so instructions stand in the
 * order in which they were made. Builders are judged by what they insert and where, classifiers by
 * their answer on small operand graphs, and memory queries by the answers scripted into a
 * FakeAlias. Constants are compared by pointer, since equal ones are the same object.
 */
#include "ir/ValueUtils.h"
#include "ir/Annotation.h"

#include "FakeQueries.h"
#include "IrTestSupport.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace shadelint;
using shadelint::irtest::FakeAlias;
using shadelint::irtest::id;
using shadelint::irtest::IrFixture;
using shadelint::irtest::printed;
using shadelint::testutil::fatalCodeOf;

namespace {

class ValueUtilsTest : public IrFixture {
protected:
  void SetUp() override {
    IrFixture::SetUp();
    body = newBlock("body");
    // The branch is the fixed insertion point: whatever the tests add goes in front of it.
    end = IRBuilder::atEnd(body).branch(SourceLocation{});
  }
  // A value of the type, computed before the block's end.
  Value *v(const Type *type) {
    auto *storage = IRBuilder::before(end).insta(ptr(type), SourceLocation{});
    return IRBuilder::before(end).load(type, storage, SourceLocation{});
  }
  // The result takes the type of a, so a must not be null.
  Instruction *bin(Opcode opcode, Value *a, Value *b) {
    return IRBuilder::before(end).binary(opcode, a->type(), a, b, SourceLocation{});
  }

  BasicBlock *body = nullptr;
  Instruction *end = nullptr;
};

TEST_F(ValueUtilsTest, BuildersInsertBeforeTheirPoint) {
  Value *x = v(fp32(2));
  // One number fills every component: 0.5 as a two-component vector becomes {0.5, 0.5}.
  ExprBuilder half(0.5, fp32(2), end);
  EXPECT_EQ(half.value(), floats({0.5, 0.5}));
  // Integer types truncate toward zero, so -2.75 becomes -2 and not -3.
  ExprBuilder truncated(-2.75, vec(ElementInt16, 1), end);
  EXPECT_EQ(truncated.value(), ints({-2}, 16));
  // Each step inserts directly before end, so the MUL comes first and the NEG ends up as the
  // branch's neighbour.
  ExprBuilder scaled = ExprBuilder(x, end).binary(OpMul, half).unary(OpNeg);
  EXPECT_EQ(scaled.insertionPoint(), end);
  auto *neg = static_cast<Instruction *>(scaled.value());
  EXPECT_EQ(neg->next(), end);
  EXPECT_EQ(printed(neg->previous()),
            id(neg->previous()) + " 2/fp32 MUL " + id(x) + ", fp32{0.5, 0.5}");
  EXPECT_EQ(static_cast<Instruction *>(buildAbs(x, end).value())->opcode(), OpAbs);
  EXPECT_EQ(static_cast<Instruction *>(buildFraction(x, end).value())->opcode(), OpFrc);
  EXPECT_EQ(static_cast<Instruction *>(buildReciprocal(x, end).value())->opcode(), OpRcp);

  ExprBuilder a(v(vec(ElementInt32, 1)), end);
  ExprBuilder c(x, end);
  // The first two values are compared and the last two are chosen between. The type of the result
  // follows the choices, not the compared integers.
  ExprBuilder cmov = buildCondMove(CondGe, a, a, c, half);
  EXPECT_EQ(printed(cmov.value()), id(cmov.value()) + " 2/fp32 CMOV.ge (" + id(a.value()) + ", " +
                                       id(a.value()) + ") " + id(x) + ", fp32{0.5, 0.5}");
  // Each pair has to agree in type: first the compared values differ, then the two choices do.
  EXPECT_EQ(fatalCodeOf([&] { buildCondMove(CondGe, a, c, c, half); }), FatalInternal);
  EXPECT_EQ(fatalCodeOf([&] { buildCondMove(CondGe, a, a, a, half); }), FatalInternal);
}

TEST_F(ValueUtilsTest, OperatorChainsAndTrees) {
  Value *a = v(fp32(1));
  Value *b = v(fp32(1));
  Value *c = v(fp32(1));
  ValueVector one;
  one.pushBack(a);
  // A single operand is handed back as it is, with no instruction built.
  EXPECT_EQ(buildBinaryChain(end, OpAdd, fp32(1), one), a);
  ValueVector three;
  for (Value *value : {a, b, c})
    three.pushBack(value);
  // Three operands nest to the left, as (a + b) + c.
  auto *chain = static_cast<Instruction *>(buildBinaryChain(end, OpAdd, fp32(1), three));
  auto *inner = static_cast<Instruction *>(chain->operand(0));
  EXPECT_EQ(inner->operand(0), a);
  EXPECT_EQ(inner->operand(1), b);
  EXPECT_EQ(chain->operand(1), c);

  ValueVector leaves;
  collectOperandTree(chain, leaves, false);
  // The tree walk delivers the last operand first, while the chain walk below keeps the order in
  // which the operands were given.
  EXPECT_EQ(std::vector<Value *>(leaves.begin(), leaves.end()), (std::vector<Value *>{c, b, a}));
  leaves.clear();
  EXPECT_TRUE(collectLeftChain(chain, leaves, false));
  EXPECT_EQ(std::vector<Value *>(leaves.begin(), leaves.end()), (std::vector<Value *>{a, b, c}));
  // A tree with a node as a second operand is no chain.
  Instruction *right = bin(OpAdd, c, bin(OpAdd, a, b));
  leaves.clear();
  EXPECT_FALSE(collectLeftChain(right, leaves, false));
  // A failed walk leaves nothing behind, so the caller may go on using the vector.
  EXPECT_TRUE(leaves.empty());

  bin(OpMul, inner, a); // a second use keeps the inner ADD whole
  leaves.clear();
  collectOperandTree(chain, leaves, false);
  // With a second user, inner is a leaf itself and its operands a and b no longer show up.
  EXPECT_EQ(std::vector<Value *>(leaves.begin(), leaves.end()), (std::vector<Value *>{c, inner}));
  leaves.clear();
  EXPECT_TRUE(collectLeftChain(chain, leaves, false));
  EXPECT_EQ(std::vector<Value *>(leaves.begin(), leaves.end()), (std::vector<Value *>{inner, c}));
}

TEST_F(ValueUtilsTest, UniformAndWholeValues) {
  Value *member = ConstantVariable::create(
      module->constantBuffers().first(), ptr(fp32(4), AddressSpaceConstant), "c", SourceLocation{});
  auto *load = IRBuilder::before(end).load(fp32(4), member, SourceLocation{});
  Instruction *uniform = bin(OpAdd, load, floats({1, 2, 3, 4}));
  // Keeps the answer for each value examined and is shared by the queries below, so it has to be
  // dropped if the operands of a cached value change.
  std::unordered_map<const Value *, bool> cache;
  // A load of a buffer member counts only through its pointer operand.
  EXPECT_TRUE(isUniformValue(uniform, cache));
  EXPECT_TRUE(cache.at(uniform));

  Value *sampler = Sampler::create(
      module.get(), ptr(getSamplerType(SamplerDim2D), AddressSpaceConstant), "s", SourceLocation{});
  auto *samplerLoad =
      IRBuilder::before(end).load(getSamplerType(SamplerDim2D), sampler, SourceLocation{});
  auto *texture = IRBuilder::before(end).textureLoad(OpTexld, fp32(4), false, false,
                                                     {samplerLoad, uniform}, SourceLocation{});
  // The texture load is not uniform although both its sampler and its coordinates come from
  // uniform values, and the sum inherits that.
  EXPECT_FALSE(isUniformValue(bin(OpAdd, texture, floats({1, 2, 3, 4})), cache));
  EXPECT_FALSE(isUniformValue(v(fp32(1)), cache)); // through a local slot
  EXPECT_FALSE(isUniformValue(function, cache));

  // Whether a value is known to be a whole number. FLR qualifies by its opcode, even with a null
  // operand. 1e20 exceeds the integer types and still counts. An ADD is whole when both operands
  // are, and a DIV is not accepted even for 1.0 / 1.0.
  struct Case {
    Value *value;
    bool whole;
  } cases[] = {
      {IRBuilder::before(end).unary(OpFlr, fp32(1), nullptr, SourceLocation{}), true},
      {floats({2.0}), true},
      {floats({2.5}), false},
      {floats({-3.0, 1e20}), true},
      {v(vec(ElementInt32, 2)), true},
      {v(fp32(1)), false},
      {bin(OpAdd, floats({1.0}), floats({2.0})), true},
      {bin(OpAdd, floats({1.0}), floats({0.5})), false},
      {bin(OpDiv, floats({1.0}), floats({1.0})), false},
  };
  for (const Case &c : cases)
    EXPECT_EQ(isIntegralValued(c.value), c.whole) << printed(c.value);
  auto *conv = IRBuilder::before(end).convert(fp32(1), nullptr, SourceLocation{});
  // A conversion from an integer is whole because its source is.
  conv->setOperandValue(0, ints({3}));
  EXPECT_TRUE(isIntegralValued(conv));
  // Reinterpreting keeps the bits and not the number, so the integer source proves nothing any
  // more.
  conv->setReinterpret(true);
  EXPECT_FALSE(isIntegralValued(conv));
}

TEST_F(ValueUtilsTest, PhisInClassificationWalks) {
  BasicBlock *loop = newBlock();
  // Two edges lead into loop, one from body and one from itself, and the phi gets a slot for each.
  addEdge(body, loop);
  addEdge(loop, loop);
  auto *phi = IRBuilder::atEnd(loop).phi(fp32(1), {}, SourceLocation{});
  auto *step = IRBuilder::atEnd(loop).binary(OpAdd, fp32(1), phi, nullptr, SourceLocation{});
  step->setOperandValue(1, floats({1.0}));
  phi->setOperandValue(0, floats({0.0}));
  // Closes the cycle: the phi reads step and step reads the phi. A walk that did not notice a
  // value it is already visiting would not end.
  phi->setOperandValue(1, step);
  std::unordered_map<const Value *, bool> cache;
  EXPECT_TRUE(isUniformValue(phi, cache)); // meeting itself again counts as uniform
  EXPECT_FALSE(isIntegralValued(phi));     // but not as whole
}

TEST_F(ValueUtilsTest, MemoryAccessesAgainstAnAliasQuery) {
  // With no scripted answers, a pointer overlaps with itself and with none of the other pointers
  // used here.
  FakeAlias alias;
  Value *a = IRBuilder::before(end).insta(ptr(fp32(1)), SourceLocation{});
  Value *b = IRBuilder::before(end).insta(ptr(fp32(1)), SourceLocation{});
  Value *temp = Temp::create(module.get(), ptr(fp32(1)), "t", SourceLocation{});
  Value *member = ConstantVariable::create(
      module->constantBuffers().first(), ptr(fp32(1), AddressSpaceConstant), "c", SourceLocation{});
  auto *load = IRBuilder::before(end).load(fp32(1), a, SourceLocation{});
  auto *store = IRBuilder::before(end).store(load, b, SourceLocation{});
  Function *callee = Function::create(module.get(), "f", FunctionCalled, nullptr, SourceLocation{});
  Argument::create(callee, ptr(fp32(1)), "in", ArgumentIn, SourceLocation{});
  Argument::create(callee, ptr(fp32(1)), "out", ArgumentOut, SourceLocation{});
  // a goes to the in argument and temp to the out argument, so the call reads through the first
  // and writes through the second.
  auto *call = IRBuilder::before(end).call(callee, {a, temp}, SourceLocation{});

  MemoryAccessSets sets(alias);
  // Sorts the block's instructions into loads, stores and calls; the slots and the branch land in
  // none of them.
  sets.addBlock(body);
  EXPECT_EQ(sets.loads().size(), 1u);
  EXPECT_EQ(sets.stores().size(), 1u);
  EXPECT_EQ(sets.calls().size(), 1u);

  EXPECT_EQ(sets.checkAgainstWrites(b), MemoryConflict::MustOverlap);
  EXPECT_EQ(sets.checkAgainstWrites(a), MemoryConflict::Independent);
  EXPECT_EQ(sets.checkAgainstWrites(member), MemoryConflict::Independent); // never written
  EXPECT_EQ(sets.checkAgainstWrites(temp), MemoryConflict::MustOverlap);   // the call's out
  EXPECT_EQ(sets.checkAgainstReads(a), MemoryConflict::MustOverlap);
  EXPECT_EQ(sets.checkAgainstReads(b), MemoryConflict::Independent);
  // One scripted answer puts both directions in doubt: a against the store to b, and b against the
  // load from a.
  alias.answers[{a, b}] = AliasResult::MayAlias;
  EXPECT_EQ(sets.checkAgainstWrites(a), MemoryConflict::MayOverlap);
  EXPECT_EQ(sets.checkAgainstReads(b), MemoryConflict::MayOverlap);
  alias.answers.clear();

  // With this flag temp may overlap with a read, although the load goes through a. The buffer
  // member stays independent of writes.
  sets.unknownBasesConflict = true;
  EXPECT_EQ(sets.checkAgainstReads(temp), MemoryConflict::MayOverlap);
  EXPECT_EQ(sets.checkAgainstWrites(member), MemoryConflict::Independent);
  sets.unknownBasesConflict = false;

  // Removal takes the instructions out of the sets and leaves them in the block, which is why call
  // can still be examined below.
  sets.remove(store);
  sets.remove(call);
  EXPECT_EQ(sets.checkAgainstWrites(b), MemoryConflict::Independent);
  EXPECT_EQ(sets.checkAgainstWrites(temp), MemoryConflict::Independent);

  EXPECT_TRUE(callMayWriteThrough(call, temp, alias));
  EXPECT_FALSE(callMayWriteThrough(call, a, alias)); // passed to the in argument only
  // One operand no longer matches the callee's two arguments, and the query refuses to guess which
  // is which.
  call->setOperandCount(1);
  EXPECT_EQ(fatalCodeOf([&] { callMayWriteThrough(call, a, alias); }), FatalInternal);
  // Puts the call back in order. The regrown slot is empty, so temp has to be set again.
  call->setOperandCount(2);
  call->setOperandValue(1, temp);
}

TEST_F(ValueUtilsTest, ShufflesSimplifyToTheirSources) {
  Value *x = v(fp32(4));
  Value *y = v(fp32(4));
  // Each selection names an operand and one of its components, and the i-th selection fills the
  // i-th component of the result.
  auto shuffle = [&](std::initializer_list<Value *> operands,
                     std::initializer_list<ShuffleSelection> selections, uint32_t count = 4) {
    auto *s = IRBuilder::before(end).shuffle(fp32(count), operands, SourceLocation{});
    uint32_t i = 0;
    for (ShuffleSelection selection : selections)
      s->setSelection(i++, selection);
    return s;
  };
  EXPECT_EQ(simplifyShuffle(shuffle({x}, {{0, 0}, {0, 1}, {0, 2}, {0, 3}})), x);
  EXPECT_EQ(simplifyShuffle(shuffle({x}, {{0, 0}, {0, 1}}, 2)), x); // a wider source is fine
  // Null means there is nothing to simplify: this shuffle mixes components of two different
  // values.
  EXPECT_EQ(simplifyShuffle(shuffle({y, x}, {{1, 0}, {0, 1}, {1, 2}, {1, 3}})), nullptr);

  // Through an inner shuffle: the outer one reads x and y directly.
  auto *inner = shuffle({y, x}, {{1, 0}, {0, 1}, {1, 2}, {1, 3}});
  // inner's component 1 is y.y and its component 0 is x.x, so this shuffle can read y and x
  // directly, as the printed text below shows.
  auto *outer = shuffle({inner}, {{0, 1}, {0, 0}, {0, 0}, {0, 0}}, 2);
  auto *rebuilt = asShuffle(simplifyShuffle(outer));
  ASSERT_NE(rebuilt, nullptr);
  // The replacement stands right before the old shuffle, so it is computed ahead of whatever used
  // the old one.
  EXPECT_EQ(rebuilt->next(), outer);
  EXPECT_EQ(printed(rebuilt), id(rebuilt) + " 2/fp32 SHUF " + id(y) + ".y-,  " + id(x) + ".-x");

  // One operand in two slots is folded into one.
  auto *twice = shuffle({x, x}, {{0, 0}, {1, 1}, {0, 2}, {1, 3}});
  // Both operands are x, and once they are one the selections read components 0 to 3 in order,
  // which is x itself.
  EXPECT_EQ(simplifyShuffle(twice), x);

  // Constant sources merge into one constant of their distinct components.
  auto *constants = shuffle({floats({1, 2}), floats({2, 5})}, {{0, 1}, {1, 0}, {1, 1}, {0, 0}});
  auto *merged = asShuffle(simplifyShuffle(constants));
  ASSERT_NE(merged, nullptr);
  EXPECT_EQ(printed(merged), id(merged) + " 4/fp32 SHUF fp32{2.0, 5.0, 1.0}.xxyz");
  // Selecting a whole constant in order needs no shuffle, so the constant itself is returned.
  EXPECT_EQ(simplifyShuffle(shuffle({floats({7, 8})}, {{0, 0}, {0, 1}}, 2)), floats({7, 8}));
}

TEST_F(ValueUtilsTest, ConstantBuffersAreFoundByIndexAndBranchHintsClone) {
  // The module's first buffer answers to index -1. An index without a buffer gives null and not a
  // fatal error.
  EXPECT_EQ(module->findConstantBuffer(-1), module->constantBuffers().first());
  EXPECT_EQ(module->findConstantBuffer(0), nullptr);
  BranchHintAnnotation *hint = BranchHintAnnotation::create(end);
  EXPECT_EQ(hint->hint(), BranchDefault);
  hint->setHint(BranchNever);
  // The copy is attached to another value and takes the changed hint along, not the BranchDefault
  // that a new annotation starts with.
  auto *copy = static_cast<BranchHintAnnotation *>(hint->cloneOnto(body));
  EXPECT_EQ(copy->hint(), BranchNever);
  EXPECT_TRUE(copy->isBranchHint());
}

} // namespace
