/*
 * Checks two passes that change the width of operations: one merges gathered scalar operations
 * into a vector operation, the other narrows operations on splats to one component. A table case
 * builds one value through the fixture's helpers and stores it; the function is interpreted,
 * rewritten in place by the pass and interpreted again, so the printed expression and the computed
 * numbers are both compared. The first interpretation therefore has to come before the pass.
 * Separate tests cover an unused gather, the blocks that demotion skips and PHIs at a join.
 */
#include "BlockFixture.h"
#include "CfgFixture.h"

#include "ir/Function.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace shadelint::passtest {
namespace {

// The straight line vectorizer and the demotion of vector operations to
// scalar, on a body block between the entry and exit blocks.
class VectorWidthPassesTest : public BlockFixture {
public:
  using BlockFixture::at;
  using BlockFixture::input;
  using IrFixture::floats;
  using IrFixture::fp32;
  using IrFixture::vec;

  using Build = std::function<Value *(VectorWidthPassesTest &)>;
  // The build callback takes the fixture by reference and runs after the function has been
  // recreated, so its values belong to that function. It sees the fixture through this base type,
  // hence the public using declarations above. The shape is the expected printed form of the
  // stored value.
  struct Case {
    const char *name;
    Build build;
    const char *shape;
  };

  // The names here and in the cases have to match the keys of the input map in runCases.
  Value *a() { return input("a", fp32(4)); }
  Value *b() { return input("b", fp32(4)); }
  // A one-component SHUF of the value's component.
  Value *part(Value *value, uint32_t component) {
    // A scalar is a vector of width 1 here, and the element type comes from the value, so fp16
    // sources work too.
    return at().splat(vec(Type::asVector(value->type())->element(), 1), {value, component},
                      SourceLocation{});
  }
  Instruction *bin(Opcode opcode, Value *x, Value *y) {
    // A dot product gives one component whatever its operands' width. Otherwise the result takes
    // the type of the operand that is not a constant, or of y when both are.
    const Type *type = dotWidth(opcode) ? fp32(1) : (dynCast<Constant>(x) ? y : x)->type();
    return at().binary(opcode, type, x, y, SourceLocation{});
  }
  // A SHUF whose component j is component 0 of values[j].
  Value *gather(std::vector<Value *> values) {
    // Needs at least one value: the element type is taken from the first and the width from the
    // count.
    ShuffleInstruction *shuffle =
        at().shuffle(vec(Type::asVector(values[0]->type())->element(), uint32_t(values.size())),
                     values, SourceLocation{});
    // Each selection is an operand number and a component, so two gathered values print as [0x
    // 1x].
    for (uint32_t j = 0; j < values.size(); ++j)
      shuffle->setSelection(j, {j, 0});
    return shuffle;
  }
  // op(a.c, b.c) for each component c.
  std::vector<Value *> componentwise(Opcode opcode, Value *x, Value *y) {
    // Both operands must have at least four components, as the loop reads components 0 to 3.
    std::vector<Value *> results;
    for (uint32_t c = 0; c < 4; ++c)
      results.push_back(bin(opcode, part(x, c), part(y, c)));
    return results;
  }
  // Count is the width of the result, independent of the value's own width.
  Value *splatOf(Value *value, uint32_t component = 0, uint32_t count = 4) {
    return at().splat(vec(Type::asVector(value->type())->element(), count), {value, component},
                      SourceLocation{});
  }

  // Besides running the pass, checks the function graph afterwards, so a rewrite that leaves
  // broken links is reported with the offending value.
  void runFunctionPass(PassRef (*factory)(const PassArguments &)) {
    PassRef pass = factory({});
    static_cast<FunctionPass &>(*pass).runOnFunction(*function);
    const Value *culprit = nullptr;
    const char *problem = checkFunctionGraph(function, &culprit);
    // The message is only built on failure, so a null problem is not streamed. The assertion
    // returns from this helper alone; runCases still goes on to its own comparisons.
    ASSERT_EQ(problem, nullptr) << problem << ": " << (culprit ? irtest::printed(culprit) : "");
  }

  // Builds each case, runs the pass, compares the stored result's shape and
  // the interpreter's results before and after.
  void runCases(const std::vector<Case> &cases, bool vectorizer) {
    // One map serves all the cases, though a case usually declares only some of the names. The
    // values differ in sign and size so that a mixed-up component or operand shows in the result.
    const std::map<std::string, Components> inputs = {
        {"a", {1.5, -2, 3, 4.25}}, {"b", {0.5, 6, -7, 8}}, {"x", {3}}, {"y", {-5}}};
    for (const Case &c : cases) {
      SCOPED_TRACE(c.name);
      // The test framework has already called SetUp once and will call TearDown at the end, so
      // tearing down first keeps the calls paired while giving each case a fresh function.
      TearDown();
      SetUp();
      output(c.build(*this));
      // Has to run before the pass, which changes the same function.
      Components before = evaluate(inputs);
      if (vectorizer)
        runPass(createStraightLineVectorizerPass);
      else
        runFunctionPass(createDemoteVectorToScalarPass);
      // Equal numbers alone would also pass if the pass did nothing; the shape shows whether the
      // rewrite took place.
      EXPECT_EQ(resultShape(), c.shape);
      expectNear(evaluate(inputs), before, 1e-9);
    }
  }
};

// The merged operation reads one gather per operand position, each collecting the scalar parts in
// lane order. The opcode list at the end belongs to the last case, whose function is the one still
// alive: LD, two SHUF and CONV pairs for the old scalars, then the new SHUF, the vector CONV, and
// the CONV back to fp32.
TEST_F(VectorWidthPassesTest, GatheredScalarOperationsBecomeOneVectorOperation) {
  runCases(
      {
          {"four ADDs", [](auto &t) { return t.gather(t.componentwise(OpAdd, t.a(), t.b())); },
           "ADD(SHUF(SHUF(a).x, SHUF(a).y, SHUF(a).z, SHUF(a).w)[0x 1x 2x 3x], "
           "SHUF(SHUF(b).x, SHUF(b).y, SHUF(b).z, SHUF(b).w)[0x 1x 2x 3x])"},
          {"two MULs in the other order",
           [](auto &t) {
             std::vector<Value *> p = t.componentwise(OpMul, t.a(), t.b());
             // Lanes follow the gather, not the source component: p[3] comes first, so both
             // operand gathers read w and then y.
             return t.gather({p[3], p[1]});
           },
           "MUL(SHUF(SHUF(a).w, SHUF(a).y)[0x 1x], SHUF(SHUF(b).w, SHUF(b).y)[0x 1x])"},
          {"unary NEGs",
           [](auto &t) {
             Value *x = t.a();
             std::vector<Value *> n;
             for (uint32_t c = 0; c < 3; ++c)
               n.push_back(t.at().unary(OpNeg, t.fp32(1), t.part(x, c), SourceLocation{}));
             return t.gather(n);
           },
           "NEG(SHUF(SHUF(a).x, SHUF(a).y, SHUF(a).z)[0x 1x 2x])"},
          {"CONVs from one element type",
           [](auto &t) {
             // Both inner CONVs go from fp32 to fp16, so one two-wide CONV can replace them.
             Value *x = t.a();
             std::vector<Value *> n;
             for (uint32_t c = 0; c < 2; ++c)
               n.push_back(t.at().convert(t.vec(ElementFp16, 1), t.part(x, c), SourceLocation{}));
             return t.at().convert(t.fp32(2), t.gather(n), SourceLocation{});
           },
           "CONV(CONV(SHUF(SHUF(a).x, SHUF(a).y)[0x 1x]))"},
      },
      true);
  // The scalar ADDs are left for dead-code removal.
  EXPECT_EQ(opcodes(), "LD SHUF CONV SHUF CONV SHUF CONV CONV ST RET");
}

// The expected shapes are the ones built, so these cases check that the pass declines; the
// evaluation would not tell a declined merge from a correct one.
TEST_F(VectorWidthPassesTest, GathersThatCannotBeMergedAreLeft) {
  runCases(
      {
          {"a repeated component",
           [](auto &t) {
             // s[0] feeds lanes 0 and 2, so the four lanes come from only three different ADDs.
             std::vector<Value *> s = t.componentwise(OpAdd, t.a(), t.b());
             return t.gather({s[0], s[1], s[0], s[3]});
           },
           "SHUF(ADD(SHUF(a).x, SHUF(b).x), ADD(SHUF(a).y, SHUF(b).y), ADD(SHUF(a).x, "
           "SHUF(b).x), ADD(SHUF(a).w, SHUF(b).w))[0x 1x 2x 3x]"},
          {"an ADD and a MUL",
           [](auto &t) {
             Value *x = t.a(), *y = t.b();
             return t.gather({t.bin(OpAdd, t.part(x, 0), t.part(y, 0)),
                              t.bin(OpMul, t.part(x, 1), t.part(y, 1))});
           },
           "SHUF(ADD(SHUF(a).x, SHUF(b).x), MUL(SHUF(a).y, SHUF(b).y))[0x 1x]"},
          {"a later source used elsewhere",
           [](auto &t) {
             // s[1] is read by the gather and also by the two-wide splat, so its scalar value is
             // needed even if the gather were merged.
             std::vector<Value *> s = t.componentwise(OpAdd, t.a(), t.b());
             Value *g = t.gather({s[0], s[1]});
             return t.bin(OpAdd, g, t.splatOf(s[1], 0, 2));
           },
           "ADD(SHUF(ADD(SHUF(a).x, SHUF(b).x), ADD(SHUF(a).y, SHUF(b).y))[0x 1x], "
           "SHUF(ADD(SHUF(a).y, SHUF(b).y)).xx)"},
          {"DOT3s",
           [](auto &t) {
             // A DOT3 folds whole vectors into one component, so two of them have no lane-by-lane
             // vector form. Swapping the operands makes two distinct instructions.
             Value *x = t.a(), *y = t.b();
             return t.gather({t.bin(OpDot3, x, y), t.bin(OpDot3, y, x)});
           },
           "SHUF(DOT3(a, b), DOT3(b, a))[0x 1x]"},
          // NRM of a vector divides by the length of all its components.
          {"scalar NRMs",
           [](auto &t) {
             // With a.x = 1.5 and a.y = -2 the scalar results are 1 and -1, while NRM of the pair
             // would divide by 2.5 and give 0.6 and -0.8.
             Value *x = t.a();
             return t.gather({t.at().unary(OpNrm, t.fp32(1), t.part(x, 0), SourceLocation{}),
                              t.at().unary(OpNrm, t.fp32(1), t.part(x, 1), SourceLocation{})});
           },
           "SHUF(NRM(SHUF(a).x), NRM(SHUF(a).y))[0x 1x]"},
          {"CONVs from two element types",
           [](auto &t) {
             // The first CONV reads fp32 and the second reads the fp16 value h, so their operands
             // cannot share one gather, which has a single element type.
             Value *x = t.a();
             Value *h = t.at().convert(t.vec(ElementFp16, 1), t.part(x, 1), SourceLocation{});
             return t.gather(
                 {t.at().convert(t.vec(ElementInt32, 1), t.part(x, 0), SourceLocation{}),
                  t.at().convert(t.vec(ElementInt32, 1), h, SourceLocation{})});
           },
           "SHUF(CONV(SHUF(a).x), CONV(CONV(SHUF(a).y)))[0x 1x]"},
      },
      true);
}

// The loaded vector is stored directly, so the gather has no user. Once it goes, its two parts
// lose their last user as well, and only the load is left to feed the store.
TEST_F(VectorWidthPassesTest, AnUnusedShuffleGoes) {
  Value *x = a();
  gather({part(x, 0), part(x, 1)});
  output(x);
  runPass(createStraightLineVectorizerPass);
  // The walk goes on to the SHUFs it read, unused now.
  EXPECT_EQ(opcodes(), "LD ST RET");
}

// When the components an operation reads are equal in each operand, it is done once on one
// component and the result is splatted to the old width. With x = 3 and y = -5, a single MUL gives
// -15 for all four lanes.
TEST_F(VectorWidthPassesTest, OperationsOnSplatsBecomeScalar) {
  runCases(
      {
          {"two splats",
           [](auto &t) {
             return t.bin(OpMul, t.splatOf(t.input("x", t.fp32(1))),
                          t.splatOf(t.input("y", t.fp32(1))));
           },
           "SHUF(MUL(x, y)).xxxx"},
          {"a splat of a later component",
           [](auto &t) { return t.bin(OpMul, t.splatOf(t.a(), 2), t.splatOf(t.b(), 2)); },
           "SHUF(MUL(SHUF(a).z, SHUF(b).z)).xxxx"},
          {"a splat and (2, 2, 2, 2)",
           [](auto &t) {
             // Equal components make the constant count as a splat. It still prints with four
             // values although the ADD is now one component wide.
             return t.bin(OpAdd, t.splatOf(t.input("x", t.fp32(1))), t.floats({2, 2, 2, 2}));
           },
           "SHUF(ADD(x, fp32{2.0, 2.0, 2.0, 2.0})).xxxx"},
          {"a splat and (1, 2, 3, 4) stays",
           [](auto &t) {
             // The constant's lanes differ, so the four sums differ and one scalar ADD could not
             // produce them.
             return t.bin(OpAdd, t.splatOf(t.input("x", t.fp32(1))), t.floats({1, 2, 3, 4}));
           },
           "ADD(SHUF(x).xxxx, fp32{1.0, 2.0, 3.0, 4.0})"},
          {"a chain, over repeated sweeps",
           [](auto &t) {
             // Each demotion leaves a splat, which makes the next operation a candidate: MUL gives
             // -15, SUB gives -16 and ABS gives 16, with one splat left at the end.
             Value *product = t.bin(OpMul, t.splatOf(t.input("x", t.fp32(1))),
                                    t.splatOf(t.input("y", t.fp32(1))));
             return t.at().unary(OpAbs, t.fp32(4), t.bin(OpSub, product, t.floats({1, 1, 1, 1})),
                                 SourceLocation{});
           },
           "SHUF(ABS(SUB(MUL(x, y), fp32{1.0, 1.0, 1.0, 1.0}))).xxxx"},
          {"a CMOV",
           [](auto &t) {
             // All four operands, the compared pair and the two choices, are splats, so the
             // comparison is narrowed together with the selection.
             Value *x = t.splatOf(t.input("x", t.fp32(1)));
             Value *y = t.splatOf(t.input("y", t.fp32(1)));
             return t.at().condMove(t.fp32(4), CondLt, x, y, y, x, SourceLocation{});
           },
           "SHUF(CMOV.lt(x, y, y, x)).xxxx"},
          {"a CONV",
           [](auto &t) {
             // The source splat has four components but the CONV gives three, so the new splat
             // takes the width of the result.
             return t.at().convert(t.vec(ElementFp16, 3), t.splatOf(t.a(), 1), SourceLocation{});
           },
           "SHUF(CONV(SHUF(a).y)).xxx"},
          {"a splat of the first three components only",
           [](auto &t) {
             // The shuffle now selects y, y, y, x. The three-wide NEG does not read the last lane,
             // so the operand still counts as a splat of a.y.
             auto *s = static_cast<ShuffleInstruction *>(t.splatOf(t.a(), 1));
             s->setSelection(3, {0, 0});
             return t.at().unary(OpNeg, t.fp32(3), s, SourceLocation{});
           },
           "SHUF(NEG(SHUF(a).y)).xxx"},
          {"NRM stays",
           [](auto &t) {
             // For x = 3 the four-wide NRM divides by 6 and gives 0.5 in each lane; a scalar NRM
             // would give 1.
             return t.at().unary(OpNrm, t.fp32(4), t.splatOf(t.input("x", t.fp32(1))),
                                 SourceLocation{});
           },
           "NRM(SHUF(x).xxxx)"},
          {"a varying operand stays",
           [](auto &t) { return t.bin(OpMul, t.splatOf(t.input("x", t.fp32(1))), t.a()); },
           "MUL(SHUF(x).xxxx, a)"},
      },
      false);
}

// Both blocks get a MUL of two splats that would be demoted in a body block. Demotion would add a
// SHUF after the MUL, so its absence from the opcode list shows the blocks were left alone.
TEST_F(VectorWidthPassesTest, TheEntryAndExitBlocksAreNotDemoted) {
  BasicBlock *edges[] = {function->entryBlock(), function->exitBlock()};
  for (BasicBlock *block : edges) {
    IRBuilder builder = IRBuilder::atEnd(block);
    // Nothing is stored to this slot before the load; the test compares opcodes and does not
    // interpret the function.
    Value *source = slot(block, fp32(1));
    Value *x = builder.load(fp32(1), source, SourceLocation{});
    Value *splat = builder.splat(fp32(4), {x, 0}, SourceLocation{});
    Value *target = slot(block, fp32(4));
    builder.store(builder.binary(OpMul, fp32(4), splat, splat, SourceLocation{}), target,
                  SourceLocation{});
  }
  output(input("x", fp32(1)));
  runFunctionPass(createDemoteVectorToScalarPass);
  for (BasicBlock *block : edges) {
    std::string opcodes;
    for (const Instruction *instruction : block->instructions())
      opcodes += std::string(opcodeName(instruction->opcode())) + " ";
    EXPECT_EQ(opcodes, "INSTA LD SHUF INSTA MUL ST ");
  }
}

// A PHI of two different values needs a join with two predecessors, so the blocks are named and
// connected explicitly here.
class DemotePhiTest : public CfgFixture {};

// Two PHIs of splats in a join: each becomes a scalar PHI, and the splats
// of both go after the last PHI, where their ADD is demoted in turn.
TEST_F(DemotePhiTest, PhisOfSplatsBecomeScalarPhisWithSplatsAfterThem) {
  declare({"top", "left", "right", "join"});
  // The edge from left is listed before the one from right, in the same order as the PHI operands:
  // y is defined in left and z in right.
  edges({{"entry", "top"},
         {"top", "left"},
         {"top", "right"},
         {"left", "join"},
         {"right", "join"},
         {"join", "exit"}});
  Argument *v = Argument::create(function, ptr(fp32(4)), "v", ArgumentIn, SourceLocation{});
  Argument *r = Argument::create(function, ptr(fp32(4)), "r", ArgumentOut, SourceLocation{});
  IRBuilder top = IRBuilder::atEnd(block("top"));
  Value *x = top.load(fp32(4), v, SourceLocation{});
  Value *first = top.splat(fp32(1), {x, 0}, SourceLocation{});
  // The branch depends on the sign of v.x, so the two inputs below, -1 and 1, take different sides
  // of the diamond.
  top.condBranch(top.compare(CondLt, first, floats({0}), SourceLocation{}), SourceLocation{});
  IRBuilder left = IRBuilder::atEnd(block("left"));
  Value *y = left.splat(fp32(4), {x, 1}, SourceLocation{});
  left.branch(SourceLocation{});
  IRBuilder right = IRBuilder::atEnd(block("right"));
  Value *z = right.splat(fp32(4), {x, 2}, SourceLocation{});
  right.branch(SourceLocation{});
  IRBuilder join = IRBuilder::atEnd(block("join"));
  Value *p = join.phi(fp32(4), {y, z}, SourceLocation{});
  // The operand from right is a constant with equal components, so this PHI mixes a splat
  // instruction with a uniform constant.
  Value *q = join.phi(fp32(4), {y, floats({5, 5, 5, 5})}, SourceLocation{});
  join.store(join.binary(OpAdd, fp32(4), p, q, SourceLocation{}), r, SourceLocation{});
  join.ret(nullptr, SourceLocation{});

  const std::map<std::string, std::vector<double>> inputs[] = {{{"v", {-1, 2, 3, 4}}},
                                                               {{"v", {1, 2, 3, 4}}}};
  // Collected before the pass, which rewrites the function in place.
  std::vector<std::vector<double>> before;
  for (const auto &input : inputs)
    before.push_back(irtest::IrInterpreter().run(*function, input));
  PassRef pass = createDemoteVectorToScalarPass({});
  static_cast<FunctionPass &>(*pass).runOnFunction(*function);
  const Value *culprit = nullptr;
  const char *problem = checkFunctionGraph(function, &culprit);
  ASSERT_EQ(problem, nullptr) << problem << ": " << (culprit ? irtest::printed(culprit) : "");

  std::string opcodes;
  for (const Instruction *instruction : block("join")->instructions())
    opcodes += std::string(opcodeName(instruction->opcode())) + " ";
  // PHIs have to stay at the head of the block, so neither splat may come between them. The last
  // SHUF widens the scalar sum again for the store to the four-wide argument.
  EXPECT_EQ(opcodes, "PHI PHI SHUF SHUF ADD SHUF ST RET ");
  for (const Instruction *instruction : block("join")->instructions()) {
    // Opcode names do not show widths, so the PHIs and the ADD are checked separately for having
    // one component.
    if (instruction->isPhi() || instruction->isBinary()) {
      EXPECT_EQ(Type::asVector(instruction->type())->count(), 1u) << irtest::printed(instruction);
    }
  }
  for (size_t i = 0; i < std::size(inputs); ++i)
    expectNear(irtest::IrInterpreter().run(*function, inputs[i]), before[i], 1e-9);
}

} // namespace
} // namespace shadelint::passtest
