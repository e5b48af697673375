#include "CfgFixture.h"
#include "IrInterpreter.h"

#include "ir/IRBuilder.h"
#include "passes/PassControl.h"
#include "passes/PassFactories.h"
#include "passes/PassManager.h"
#include "passes/PassRegistry.h"

#include <gtest/gtest.h>

using namespace shadelint;
using namespace shadelint::passtest;

namespace {

// Sound functions built by hand, converted through the manager (which checks
// the IR after the pass) and run by the interpreter before and after.
class ConvertToSsaTest : public CfgFixture {
protected:
  void SetUp() override {
    CfgFixture::SetUp();
    result = Argument::create(function, ptr(fp32(1)), "result", ArgumentOut, SourceLocation{});
  }

  Argument *input(const char *name, const Type *type) {
    return Argument::create(function, ptr(type), name, ArgumentIn, SourceLocation{});
  }
  Instruction *store(BasicBlock *at, Value *value, Value *pointer) {
    return IRBuilder::atEnd(at).store(value, pointer, SourceLocation{});
  }
  Value *element(BasicBlock *at, Value *array, Value *index) {
    return IRBuilder::atEnd(at).getElemPtr(ptr(fp32(1)), array, {ints({0}), index},
                                           SourceLocation{});
  }
  // The entry block holds no instructions, not even its branch.
  void jump(BasicBlock *from, BasicBlock *to) {
    if (from != function->entryBlock())
      IRBuilder::atEnd(from).branch(SourceLocation{});
    addEdge(from, to);
  }
  void returnFrom(BasicBlock *at) {
    IRBuilder::atEnd(at).ret(nullptr, SourceLocation{});
    addEdge(at, function->exitBlock());
  }

  void convert() {
    PassControlRef control(new PassControl);
    PassManagerRef manager = PassManager::create(control, nullptr);
    registerAnalyses(*manager);
    manager->addPass(createConvertToSsaPass(PassArguments{}));
    manager->finalize();
    ASSERT_TRUE(manager->run(module));
  }
  double run(const std::map<std::string, irtest::IrInterpreter::Components> &inputs) {
    irtest::IrInterpreter interpreter;
    auto out = interpreter.run(*function, inputs);
    return out.empty() ? -1 : out[0];
  }

  // By address only: the instruction may already be deleted.
  static bool holds(const BasicBlock *at, const Instruction *instruction) {
    for (const Instruction *member : at->instructions())
      if (member == instruction)
        return true;
    return false;
  }

  // Ends the block with a branch on `k > 0` to the two blocks, in order.
  void branchOnK(BasicBlock *at, Argument *k, BasicBlock *whenPositive, BasicBlock *otherwise) {
    branchOn(at, compare(at, CondGt, load(at, k), floats({0})));
    addEdge(at, whenPositive);
    addEdge(at, otherwise);
  }
  static bool hasPhi(const BasicBlock *at) { return at->firstNonPhi() != at->firstInstruction(); }

  // A called function that stores 9 into `storage`, or does nothing when it
  // is null.
  Function *helper(const char *name, Value *storage) {
    Function *callee = Function::create(module.get(), name, FunctionCalled, nullptr, {});
    BasicBlock *body = BasicBlock::create(callee, "fbody", {});
    addEdge(callee->entryBlock(), body);
    if (storage)
      store(body, floats({9}), storage);
    IRBuilder::atEnd(body).ret(nullptr, {});
    addEdge(body, callee->exitBlock());
    return callee;
  }

  Argument *result = nullptr;
};

// A load that may read an element that is stored again later keeps the first
// store alive: `a[0] = 1; t = a[i]; a[0] = 2;` reads 1 when i is 0.
TEST_F(ConvertToSsaTest, MayAliasLoadKeepsTheStoreItReads) {
  Argument *index = input("i", vec(ElementInt32, 1));
  BasicBlock *body = block("body");
  jump(function->entryBlock(), body);
  Value *array = slot(body, getArrayType(4, fp32(1)));
  Value *first = element(body, array, ints({0}));
  Instruction *firstStore = store(body, floats({1}), first);
  Value *dynamic = element(body, array, load(body, index));
  Instruction *read = load(body, dynamic);
  store(body, floats({2}), element(body, array, ints({0})));
  store(body, read, result);
  returnFrom(body);

  const std::map<std::string, irtest::IrInterpreter::Components> inputs[] = {{{"i", {0}}},
                                                                             {{"i", {1}}}};
  double before[2] = {run(inputs[0]), run(inputs[1])};
  EXPECT_EQ(before[0], 1);
  convert();
  EXPECT_TRUE(holds(body, firstStore));
  EXPECT_EQ(run(inputs[0]), before[0]);
  EXPECT_EQ(run(inputs[1]), before[1]);
}

// At a join without a PHI, a value known only on one arm is dropped even
// when it is a constant: `if (k > 0) v = 1; r = v * 2;` reads memory on the
// other path.
TEST_F(ConvertToSsaTest, ValueFromOneArmDoesNotPassTheJoin) {
  Argument *value = input("v", fp32(1));
  Argument *k = input("k", fp32(1));
  declare({"test", "arm", "join"});
  jump(function->entryBlock(), block("test"));
  Value *positive = compare(block("test"), CondGt, load(block("test"), k), floats({0}));
  // The arm is the first successor, so the walk meets the join from it first.
  branchOn(block("test"), positive);
  edges({{"test", "arm"}, {"test", "join"}});
  store(block("arm"), floats({1}), value);
  jump(block("arm"), block("join"));
  Instruction *reread = load(block("join"), value);
  store(block("join"), binary(block("join"), OpMul, reread, floats({2})), result);
  returnFrom(block("join"));

  struct Case {
    double v, k;
  } cases[] = {{5, -1}, {5, 1}};
  std::vector<double> before;
  for (const Case &c : cases)
    before.push_back(run({{"v", {c.v}}, {"k", {c.k}}}));
  EXPECT_EQ(before[0], 10);
  convert();
  EXPECT_TRUE(holds(block("join"), reread));
  for (size_t i = 0; i < std::size(cases); ++i)
    EXPECT_EQ(run({{"v", {cases[i].v}}, {"k", {cases[i].k}}}), before[i]) << i;
}

// A location that is only loaded gets no PHI, and a load takes the value of
// an earlier one only where that load's block dominates it: the load in the
// join stays (the arm's load does not run on the other path), the one after
// the join reads it.
TEST_F(ConvertToSsaTest, LoadOnlyLocationForwardsFromDominatingLoadsAlone) {
  Argument *value = input("v", fp32(1));
  Argument *k = input("k", fp32(1));
  declare({"test", "arm", "join", "tail"});
  jump(function->entryBlock(), block("test"));
  Value *positive = compare(block("test"), CondGt, load(block("test"), k), floats({0}));
  branchOn(block("test"), positive);
  edges({{"test", "arm"}, {"test", "join"}});
  Instruction *inArm = load(block("arm"), value);
  store(block("arm"), inArm, result);
  jump(block("arm"), block("join"));
  Instruction *inJoin = load(block("join"), value);
  jump(block("join"), block("tail"));
  Instruction *inTail = load(block("tail"), value);
  store(block("tail"), binary(block("tail"), OpAdd, inJoin, inTail), result);
  returnFrom(block("tail"));

  const double ks[] = {-1, 1};
  std::vector<double> before;
  for (double kValue : ks)
    before.push_back(run({{"v", {3}}, {"k", {kValue}}}));
  EXPECT_EQ(before[0], 6);
  convert();
  EXPECT_TRUE(holds(block("arm"), inArm));
  EXPECT_TRUE(holds(block("join"), inJoin));
  EXPECT_FALSE(holds(block("tail"), inTail));
  for (const BasicBlock *at : {block("arm"), block("join"), block("tail")})
    for (const Instruction *instruction : at->instructions())
      EXPECT_FALSE(instruction->isPhi());
  for (size_t i = 0; i < std::size(ks); ++i)
    EXPECT_EQ(run({{"v", {3}}, {"k", {ks[i]}}}), before[i]) << i;
}

// A call that may write the slot, then a load, gives the slot a new value on
// that arm: the join gets a PHI of both arms' values, whichever arm the walk
// meets first.
TEST_F(ConvertToSsaTest, CallThenLoadOnOneArmMeetsAtAPhi) {
  Function *callee = Function::create(module.get(), "f", FunctionCalled, nullptr, SourceLocation{});
  Argument::create(callee, ptr(fp32(1)), "p", ArgumentOut, SourceLocation{});
  addEdge(callee->entryBlock(), callee->exitBlock());
  Argument *k = input("k", fp32(1));
  declare({"test", "arm", "join"});
  jump(function->entryBlock(), block("test"));
  Value *x = slot(block("test"), fp32(1));
  store(block("test"), floats({1}), x);
  Value *positive = compare(block("test"), CondGt, load(block("test"), k), floats({0}));
  // The join is the first successor: the walk reaches it before the arm.
  branchOn(block("test"), positive);
  edges({{"test", "join"}, {"test", "arm"}});
  IRBuilder::atEnd(block("arm")).call(callee, {x}, SourceLocation{});
  Instruction *afterCall = load(block("arm"), x);
  jump(block("arm"), block("join"));
  Instruction *atJoin = load(block("join"), x);
  Instruction *out = store(block("join"), atJoin, result);
  returnFrom(block("join"));

  convert();
  EXPECT_FALSE(holds(block("join"), atJoin));
  auto *phi = asPhiInstruction(out->operand(0));
  ASSERT_NE(phi, nullptr);
  EXPECT_EQ(phi->parent(), block("join"));
  EXPECT_EQ(phi->operand(block("join")->predecessorIndex(block("arm"))), afterCall);
  EXPECT_EQ(phi->operand(block("join")->predecessorIndex(block("test"))), floats({1}));
}

// The call in the loop header comes before the slot's first access in the
// walk, yet it still may change the slot: the load after the loop reads
// memory, not a PHI in the header.
TEST_F(ConvertToSsaTest, CallMetBeforeTheFirstAccessStillClobbers) {
  Function *callee = Function::create(module.get(), "f", FunctionCalled, nullptr, SourceLocation{});
  Argument::create(callee, ptr(fp32(1)), "p", ArgumentOut, SourceLocation{});
  addEdge(callee->entryBlock(), callee->exitBlock());
  Argument *k = input("k", fp32(1));
  declare({"pre", "header", "body", "after"});
  jump(function->entryBlock(), block("pre"));
  Value *x = slot(block("pre"), fp32(1));
  jump(block("pre"), block("header"));
  IRBuilder::atEnd(block("header")).call(callee, {x}, SourceLocation{});
  Value *more = compare(block("header"), CondGt, load(block("header"), k), floats({0}));
  branchOn(block("header"), more);
  edges({{"header", "body"}, {"header", "after"}});
  Instruction *inBody = load(block("body"), x);
  store(block("body"), binary(block("body"), OpAdd, inBody, floats({1})), x);
  jump(block("body"), block("header"));
  Instruction *afterLoop = load(block("after"), x);
  store(block("after"), afterLoop, result);
  returnFrom(block("after"));

  convert();
  EXPECT_TRUE(holds(block("after"), afterLoop));
  EXPECT_TRUE(holds(block("body"), inBody));
  EXPECT_EQ(block("header")->firstNonPhi(), block("header")->firstInstruction());
}

// A call whose function writes a module temporary changes it, passed or
// not. A run of calls stands between the stores and loads around it, also
// where the calls have a block of their own, while two stores or loads with
// no call between them still meet.
TEST_F(ConvertToSsaTest, ACallClobbersAModuleTemporaryItsFunctionWrites) {
  Value *t = Temp::create(module.get(), ptr(fp32(1)), "t", SourceLocation{});
  Function *callee = helper("f", t);
  auto call = [&](BasicBlock *at) { IRBuilder::atEnd(at).call(callee, {}, SourceLocation{}); };
  declare({"first", "calls", "last"});
  jump(function->entryBlock(), block("first"));
  Instruction *beforeCalls = store(block("first"), floats({1}), t);
  call(block("first"));
  call(block("first"));
  Instruction *overwritten = store(block("first"), floats({2}), t);
  Instruction *lastStore = store(block("first"), floats({3}), t);
  call(block("first"));
  Instruction *afterCall = load(block("first"), t);
  Instruction *again = load(block("first"), t);
  store(block("first"), floats({4}), t);
  jump(block("first"), block("calls"));
  call(block("calls"));
  jump(block("calls"), block("last"));
  Instruction *inLast = load(block("last"), t);
  store(block("last"), binary(block("last"), OpAdd, inLast, again), result);
  returnFrom(block("last"));

  convert();
  EXPECT_TRUE(holds(block("first"), beforeCalls));
  EXPECT_FALSE(holds(block("first"), overwritten));
  EXPECT_TRUE(holds(block("first"), lastStore));
  EXPECT_TRUE(holds(block("first"), afterCall));
  EXPECT_FALSE(holds(block("first"), again));
  EXPECT_TRUE(holds(block("last"), inLast));
}

// A call whose function writes neither the temporary nor, through the
// calls it makes, anything outside itself leaves the temporary as it was:
// the load after it reads the stored value. One that writes it only through
// a call of its own still changes it.
TEST_F(ConvertToSsaTest, ACallLeavesAloneTheTemporariesItsFunctionDoesNotWrite) {
  Value *t = Temp::create(module.get(), ptr(fp32(1)), "t", SourceLocation{});
  Value *other = Temp::create(module.get(), ptr(fp32(1)), "other", SourceLocation{});
  Function *pure = helper("pure", nullptr);
  Function *writesOther = helper("writesOther", other);
  Function *writesT = helper("writesT", t);
  Function *outer = helper("outer", nullptr);
  IRBuilder::before(outer->exitBlock()->predecessor(0)->lastInstruction())
      .call(writesT, {}, SourceLocation{});
  declare({"body"});
  jump(function->entryBlock(), block("body"));
  BasicBlock *body = block("body");
  store(body, floats({1}), t);
  IRBuilder::atEnd(body).call(pure, {}, SourceLocation{});
  IRBuilder::atEnd(body).call(writesOther, {}, SourceLocation{});
  Instruction *forwarded = load(body, t);
  IRBuilder::atEnd(body).call(outer, {}, SourceLocation{});
  Instruction *kept = load(body, t);
  store(body, binary(body, OpAdd, forwarded, kept), result);
  returnFrom(body);

  convert();
  EXPECT_FALSE(holds(body, forwarded));
  EXPECT_TRUE(holds(body, kept));
  auto *sum = static_cast<Instruction *>(body->lastInstruction()->previous()->previous());
  ASSERT_TRUE(sum->opcode() == OpAdd) << irtest::printed(function);
  EXPECT_EQ(sum->operand(0), floats({1}));
  EXPECT_EQ(sum->operand(1), kept);
}

// Inside a called function the arguments may be its callers' variables,
// but two uniforms are never the same memory: a call given one changes no
// load of the other, here a sampler read on both arms of a branch and again
// after it, which no PHI may merge.
TEST_F(ConvertToSsaTest, ACallGivenOneUniformLeavesAnotherAlone) {
  Function *called = Function::create(module.get(), "h", FunctionCalled, nullptr, {});
  Argument *flag = Argument::create(called, ptr(fp32(1)), "k", ArgumentIn, {});
  Argument *out = Argument::create(called, ptr(fp32(1)), "o", ArgumentOut, {});
  ConstantBuffer *buffer = module->constantBuffers().first();
  const Type *sampler = getSamplerType(SamplerDim2D);
  Value *image = ConstantVariable::create(buffer, ptr(sampler, AddressSpaceConstant), "image", {});
  Value *scale = ConstantVariable::create(buffer, ptr(fp32(1), AddressSpaceConstant), "scale", {});
  Function *user = Function::create(module.get(), "user", FunctionCalled, nullptr, {});
  Argument::create(user, ptr(fp32(1)), "s", ArgumentIn, {});
  BasicBlock *userBody = BasicBlock::create(user, "ubody", {});
  addEdge(user->entryBlock(), userBody);
  IRBuilder::atEnd(userBody).ret(nullptr, {});
  addEdge(userBody, user->exitBlock());

  auto blockOf = [&](const char *name) { return BasicBlock::create(called, name, {}); };
  BasicBlock *test = blockOf("test");
  BasicBlock *left = blockOf("left");
  BasicBlock *right = blockOf("right");
  BasicBlock *join = blockOf("join");
  addEdge(called->entryBlock(), test);
  IRBuilder head = IRBuilder::atEnd(test);
  head.condBranch(head.compare(CondGt, head.load(fp32(1), flag, {}), floats({0}), {}), {});
  addEdge(test, left);
  addEdge(test, right);
  for (BasicBlock *arm : {left, right}) {
    IRBuilder::atEnd(arm).load(sampler, image, {});
    IRBuilder::atEnd(arm).branch({});
    addEdge(arm, join);
  }
  Instruction *again = IRBuilder::atEnd(join).load(sampler, image, {});
  IRBuilder::atEnd(join).call(user, {scale}, {});
  store(join, floats({1}), out);
  IRBuilder::atEnd(join).ret(nullptr, {});
  addEdge(join, called->exitBlock());
  declare({"body"});
  jump(function->entryBlock(), block("body"));
  store(block("body"), floats({0}), result);
  returnFrom(block("body"));

  convert();
  EXPECT_FALSE(hasPhi(join)) << irtest::printed(called);
  EXPECT_TRUE(holds(join, again));
}

// A location that no load reads still loses a store overwritten in its own
// block, and only that one: here a store through a run-time index, which
// every other such location of the array may alias.
TEST_F(ConvertToSsaTest, UnreadLocationLosesOnlyStoresOverwrittenInTheirBlock) {
  Argument *index = input("i", vec(ElementInt32, 1));
  declare({"body", "tail"});
  jump(function->entryBlock(), block("body"));
  Value *array = slot(block("body"), getArrayType(4, fp32(1)));
  Value *i = load(block("body"), index);
  Instruction *overwritten = store(block("body"), floats({1}), element(block("body"), array, i));
  Instruction *second = store(block("body"), floats({2}), element(block("body"), array, i));
  jump(block("body"), block("tail"));
  Instruction *third = store(block("tail"), floats({3}), element(block("tail"), array, i));
  store(block("tail"), load(block("tail"), element(block("tail"), array, ints({0}))), result);
  returnFrom(block("tail"));

  convert();
  EXPECT_FALSE(holds(block("body"), overwritten));
  EXPECT_TRUE(holds(block("body"), second));
  EXPECT_TRUE(holds(block("tail"), third));
}

// The pass keeps its tables from one function to the next. Here a call of
// the first function stands between its store and load of a temporary;
// the second function stores and loads the same temporary with no call, so
// its load is forwarded, which a call left over from the first would stop.
TEST_F(ConvertToSsaTest, NothingOfOneFunctionCarriesIntoTheNext) {
  Value *t = Temp::create(module.get(), ptr(fp32(1)), "t", SourceLocation{});
  Function *callee = helper("g", t);
  BasicBlock *body = block("body");
  jump(function->entryBlock(), body);
  IRBuilder::atEnd(body).call(callee, {}, SourceLocation{});
  store(body, floats({1}), t);
  IRBuilder::atEnd(body).call(callee, {}, SourceLocation{});
  Instruction *afterCall = load(body, t);
  store(body, afterCall, result);
  returnFrom(body);

  Function *next = Function::create(module.get(), "f", FunctionCalled, nullptr, SourceLocation{});
  Argument *out = Argument::create(next, ptr(fp32(1)), "p", ArgumentOut, SourceLocation{});
  BasicBlock *nextBody = BasicBlock::create(next, "nextBody", SourceLocation{});
  addEdge(next->entryBlock(), nextBody);
  store(nextBody, floats({2}), t);
  Instruction *noCall = load(nextBody, t);
  Instruction *copy = store(nextBody, noCall, out);
  IRBuilder::atEnd(nextBody).ret(nullptr, SourceLocation{});
  addEdge(nextBody, next->exitBlock());

  convert();
  EXPECT_TRUE(holds(body, afterCall));
  EXPECT_FALSE(holds(nextBody, noCall));
  EXPECT_EQ(copy->operand(0), floats({2}));
}

// Liveness is asked only at the joins where a PHI may go, each search
// keeping what earlier ones saw. Here "again" is handled first: its search
// from "outer" meets "inner" and stops at the load in "again", so "inner" is
// seen but not yet known live. Its own PHI still needs the long way round
// to the load in "bump".
TEST_F(ConvertToSsaTest, JoinSeenByAnEarlierSearchIsLiveThroughALongPath) {
  Argument *k = input("k", fp32(1));
  declare({"pre", "outer", "again", "inner", "step1", "step2", "bump", "done"});
  jump(function->entryBlock(), block("pre"));
  Value *x = slot(block("pre"), fp32(1));
  store(block("pre"), floats({1}), x);
  jump(block("pre"), block("outer"));
  branchOnK(block("outer"), k, block("inner"), block("again"));
  Instruction *inAgain = load(block("again"), x);
  store(block("again"), binary(block("again"), OpMul, inAgain, floats({2})), x);
  jump(block("again"), block("outer"));
  jump(block("inner"), block("step1"));
  jump(block("step1"), block("step2"));
  jump(block("step2"), block("bump"));
  Instruction *inBump = load(block("bump"), x);
  store(block("bump"), binary(block("bump"), OpAdd, inBump, floats({1})), x);
  branchOnK(block("bump"), k, block("inner"), block("done"));
  Instruction *inDone = load(block("done"), x);
  store(block("done"), inDone, result);
  returnFrom(block("done"));

  convert();
  EXPECT_TRUE(hasPhi(block("outer")));
  EXPECT_TRUE(hasPhi(block("inner")));
  for (const char *name : {"pre", "again", "step1", "step2", "bump", "done"})
    EXPECT_FALSE(hasPhi(block(name))) << name;
  EXPECT_FALSE(holds(block("again"), inAgain));
  EXPECT_FALSE(holds(block("bump"), inBump));
  EXPECT_FALSE(holds(block("done"), inDone));
}

// A loop header that a store in the body puts in the frontier gets a PHI
// only where a load can follow it before the next store: here through the
// exit and a run of blocks that leave the slot alone, or nowhere when the
// exit path stores first.
class LoopHeaderLivenessTest : public ConvertToSsaTest, public testing::WithParamInterface<bool> {};

TEST_P(LoopHeaderLivenessTest, PhiOnlyWhereLive) {
  const bool loadAfterLoop = GetParam();
  Argument *k = input("k", fp32(1));
  declare({"pre", "header", "body", "after", "pass", "last"});
  jump(function->entryBlock(), block("pre"));
  Value *x = slot(block("pre"), fp32(1));
  store(block("pre"), floats({1}), x);
  jump(block("pre"), block("header"));
  branchOnK(block("header"), k, block("body"), block("after"));
  store(block("body"), floats({5}), x);
  store(block("body"), load(block("body"), x), result);
  jump(block("body"), block("header"));
  jump(block("after"), block("pass"));
  jump(block("pass"), block("last"));
  if (!loadAfterLoop)
    store(block("last"), floats({7}), x);
  store(block("last"), load(block("last"), x), result);
  returnFrom(block("last"));

  convert();
  EXPECT_EQ(hasPhi(block("header")), loadAfterLoop);
  for (const char *name : {"pre", "body", "after", "pass", "last"})
    EXPECT_FALSE(hasPhi(block(name))) << name;
}

INSTANTIATE_TEST_SUITE_P(StoreOrLoadAfterTheLoop, LoopHeaderLivenessTest, testing::Bool());

// An argument's join gets a PHI only where a value reaches each of its
// predecessors. The search back from "mid" stops at the load in "side" and
// leaves "left" seen but not known reached; asked next, "left" is reached
// only the long way back to the load in "pre", and not at all when "pre"
// has none.
class ValueReachTest : public ConvertToSsaTest, public testing::WithParamInterface<bool> {};

TEST_P(ValueReachTest, PhiOnlyWhereEveryPredecessorIsReached) {
  const bool loadInPre = GetParam();
  Argument *value = input("v", fp32(1));
  Argument *k = input("k", fp32(1));
  declare({"pre", "step1", "step2", "top", "left", "side", "mid", "arm", "join"});
  jump(function->entryBlock(), block("pre"));
  if (loadInPre)
    store(block("pre"), load(block("pre"), value), result);
  jump(block("pre"), block("step1"));
  jump(block("step1"), block("step2"));
  jump(block("step2"), block("top"));
  branchOnK(block("top"), k, block("left"), block("side"));
  // Built first, so that "mid" is the join's first predecessor and "left"
  // that of "mid".
  branchOnK(block("mid"), k, block("join"), block("arm"));
  branchOnK(block("left"), k, block("mid"), block("join"));
  store(block("side"), load(block("side"), value), result);
  jump(block("side"), block("mid"));
  store(block("arm"), floats({1}), value);
  jump(block("arm"), block("join"));
  store(block("join"), load(block("join"), value), result);
  returnFrom(block("join"));
  auto predecessorNames = [](const BasicBlock *at) {
    std::vector<const BasicBlock *> list;
    for (uint32_t i = 0; i < at->predecessorCount(); ++i)
      list.push_back(at->predecessor(i));
    return names(list);
  };
  ASSERT_EQ(predecessorNames(block("join")), "mid left arm");
  ASSERT_EQ(predecessorNames(block("mid")), "left side");

  convert();
  EXPECT_EQ(hasPhi(block("join")), loadInPre);
  for (const char *name : {"pre", "top", "left", "side", "mid", "arm"})
    EXPECT_FALSE(hasPhi(block(name))) << name;
}

INSTANTIATE_TEST_SUITE_P(WithOrWithoutAnEarlierLoad, ValueReachTest, testing::Bool());

} // namespace
