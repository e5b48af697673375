#include "ir/Inliner.h"
#include "ir/GraphCheck.h"

#include "FakeQueries.h"
#include "IrTestSupport.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

using namespace shadelint;
using shadelint::irtest::FakeAlias;
using shadelint::irtest::IrFixture;
using shadelint::irtest::printed;
using shadelint::testutil::fatalCodeOf;

namespace {

// The function's INSTA slots, in all its blocks.
uint32_t slotCount(const Function *f) {
  uint32_t slots = 0;
  for (BasicBlock *block : f->blocks())
    for (Instruction *i : block->instructions())
      slots += i->isInsta();
  return slots;
}

class InlinerTest : public IrFixture {
protected:
  void SetUp() override {
    IrFixture::SetUp();
    callee = Function::create(module.get(), "f", FunctionCalled, nullptr, SourceLocation{});
    calleeBody = BasicBlock::create(callee, "fbody", SourceLocation{});
    addEdge(callee->entryBlock(), calleeBody);
    body = newBlock("body");
    addEdge(function->entryBlock(), body);
  }
  void finishCallee(bool kill = false) {
    if (kill)
      IRBuilder::atEnd(calleeBody).kill(SourceLocation{});
    else
      IRBuilder::atEnd(calleeBody).ret(nullptr, SourceLocation{});
    addEdge(calleeBody, callee->exitBlock());
    ASSERT_EQ(checkFunctionGraph(callee), nullptr);
  }
  CallInstruction *callWith(std::initializer_list<Value *> operands) {
    auto *call = IRBuilder::atEnd(body).call(callee, {}, SourceLocation{5, 6});
    uint32_t i = 0;
    for (Value *operand : operands)
      call->setOperandValue(i++, operand);
    after = slot(body, fp32(1));
    IRBuilder::atEnd(body).ret(nullptr, SourceLocation{});
    addEdge(body, function->exitBlock());
    EXPECT_EQ(checkFunctionGraph(function), nullptr);
    return call;
  }
  void expectSound(const Function *f) {
    const char *problem = checkFunctionGraph(f);
    EXPECT_EQ(problem, nullptr) << problem << "\n" << printed(f);
  }
  Argument *argument(const char *name, uint32_t flags, const Type *pointee) {
    return Argument::create(callee, ptr(pointee), name, flags, SourceLocation{});
  }
  LoadInstruction *load(Value *pointer, const Type *type) {
    return IRBuilder::atEnd(calleeBody).load(type, pointer, SourceLocation{});
  }
  StoreInstruction *store(Value *value, Value *pointer) {
    return IRBuilder::atEnd(calleeBody).store(value, pointer, SourceLocation{});
  }

  FakeAlias alias;
  Function *callee = nullptr;
  BasicBlock *calleeBody = nullptr;
  BasicBlock *body = nullptr;
  Instruction *after = nullptr;
};

TEST_F(InlinerTest, AOneBlockCalleeLandsBetweenTheCallAndTheRest) {
  Argument *in = argument("v", ArgumentIn, fp32(4));
  LoadInstruction *read = load(in, fp32(4));
  read->setName("local");
  IRBuilder::atEnd(calleeBody).unary(OpNeg, fp32(4), read, SourceLocation{});
  finishCallee();
  Value *value = slot(body, fp32(4));
  CallInstruction *call = callWith({value});
  uint32_t calleeBlocks = callee->blockCount();

  InstructionVector newCalls;
  EXPECT_TRUE(inlineCall(call, alias, &newCalls));
  expectSound(function);
  expectSound(callee);
  EXPECT_EQ(callee->blockCount(), calleeBlocks); // the callee is left as it was
  EXPECT_EQ(value->useCount(), 1u);              // read through its pointer, no copy

  ASSERT_TRUE(body->lastInstruction()->isBranch());
  BasicBlock *copied = body->successor(0);
  EXPECT_STREQ(copied->name(), "fbody");
  EXPECT_EQ(copied->predecessor(0), body);
  ASSERT_TRUE(copied->lastInstruction()->isBranch());
  BasicBlock *continuation = copied->successor(0);
  EXPECT_EQ(after->parent(), continuation);
  EXPECT_EQ(continuation->predecessor(0), copied);
  auto *copiedRead = static_cast<Instruction *>(copied->firstInstruction());
  EXPECT_EQ(copiedRead->operand(0), value);
  EXPECT_STREQ(copiedRead->name(), "local");
  EXPECT_EQ(static_cast<Instruction *>(copiedRead->next())->operand(0), copiedRead);
  EXPECT_TRUE(newCalls.empty());
}

TEST_F(InlinerTest, InputsThatTheCalleeWritesAreCopiedFirst) {
  Argument *written = argument("w", ArgumentIn, fp32(4));
  Argument *readOnly = argument("r", ArgumentIn, fp32(4));
  Argument *out = argument("o", ArgumentOut, fp32(4));
  LoadInstruction *value = load(readOnly, fp32(4));
  store(value, written);
  store(load(out, fp32(4)), out);
  finishCallee();
  Value *a = slot(body, fp32(4));
  Value *b = slot(body, fp32(4));
  Value *c = slot(body, fp32(4));
  CallInstruction *call = callWith({a, b, c});

  ASSERT_TRUE(inlineCall(call, alias, nullptr));
  expectSound(function);
  // The written input reads through a private slot filled before the call.
  InstaInstruction *copy = nullptr;
  for (Instruction *i : body->instructions())
    if (i->isInsta() && i != a && i != b && i != c && i != after)
      copy = static_cast<InstaInstruction *>(i);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->type(), ptr(fp32(4)));
  BasicBlock *copied = body->successor(0);
  std::vector<Value *> storedThrough;
  for (Instruction *i : copied->instructions())
    if (i->isStore())
      storedThrough.push_back(i->operand(1));
  EXPECT_EQ(storedThrough, (std::vector<Value *>{copy, c})); // out arguments are never copied
  bool readsB = false;
  for (Instruction *i : copied->instructions())
    readsB = readsB || (i->isLoad() && i->operand(0) == b);
  EXPECT_TRUE(readsB);
  // The copy reads a and writes the slot, leaf by leaf, at the call's position.
  bool copiesA = false;
  for (Instruction *i : body->instructions())
    if (i->isGetElemPtr() && i->operand(0) == a) {
      copiesA = true;
      EXPECT_EQ(i->position(), (SourceLocation{5, 6}));
    }
  EXPECT_TRUE(copiesA);
}

TEST_F(InlinerTest, KillsGoToTheCallersExitAndNestedCallsAreListed) {
  Function *leaf = Function::create(module.get(), "g", FunctionCalled, nullptr, SourceLocation{});
  IRBuilder::atEnd(calleeBody).call(leaf, {}, SourceLocation{});
  finishCallee(true);
  CallInstruction *call = callWith({});

  InstructionVector newCalls;
  ASSERT_TRUE(inlineCall(call, alias, &newCalls));
  expectSound(function);
  BasicBlock *copied = body->successor(0);
  EXPECT_TRUE(copied->lastInstruction()->isKill());
  EXPECT_EQ(copied->successor(0), function->exitBlock());
  ASSERT_EQ(newCalls.size(), 1u);
  EXPECT_EQ(newCalls[0]->parent(), copied);
  EXPECT_EQ(static_cast<CallInstruction *>(newCalls[0])->getCalledFunction(), leaf);
  BasicBlock *continuation = after->parent();
  EXPECT_EQ(continuation->predecessorCount(), 0u); // nothing returns any more
}

TEST_F(InlinerTest, AddressesFollowTheBoundValuesSpace) {
  const char *names[] = {"a", "b"};
  const Type *members[] = {fp32(4), fp32(2)};
  const StructType *pair = getStructType(2, members, names);
  Argument *in = argument("p", ArgumentIn, pair);
  auto *member = IRBuilder::atEnd(calleeBody)
                     .getElemPtr(ptr(fp32(2)), in, {nullptr, nullptr}, SourceLocation{});
  member->setOperandValue(1, ints({0}));
  member->setOperandValue(2, ints({1}));
  load(member, fp32(2));
  finishCallee();
  Value *constant = ConstantVariable::create(
      module->constantBuffers().first(), ptr(pair, AddressSpaceConstant), "k", SourceLocation{});
  CallInstruction *call = callWith({constant});

  ASSERT_TRUE(inlineCall(call, alias, nullptr));
  expectSound(function);
  BasicBlock *copied = body->successor(0);
  auto *rebuilt = static_cast<Instruction *>(copied->firstInstruction());
  ASSERT_TRUE(rebuilt->isGetElemPtr());
  EXPECT_EQ(rebuilt->operand(0), constant);
  EXPECT_EQ(rebuilt->type(), ptr(fp32(2), AddressSpaceConstant));
  EXPECT_EQ(static_cast<Instruction *>(rebuilt->next())->operand(0), rebuilt);
}

// Builds, in a module of its own, an entry that calls a two-block helper
// which reads its argument, a constant and a global and calls a leaf; the
// entry uses the constant and the leaf too, after the helper was built.
// Inlines the call by copy or by move, erases the helper, and prints the
// module and the use lists of the shared values.
std::string inlineScenario(const TargetDescription *target, const ProfileDescriptor *profile,
                           bool move, uint32_t *helperBlocks) {
  ModuleRef module = Module::create(target, profile, 0, nullptr);
  const Type *float4 = getVectorType(ElementFp32, 4);
  const PointerType *local = getPointerType(float4, AddressSpaceLocal, 0);
  ConstantValue half[4];
  for (ConstantValue &component : half)
    component = ConstantValue::fromDouble(FloatKindFloat, 0.5);
  Constant *constant = getFloatConstant(module.get(), half, 4);
  Value *global = ConstantVariable::create(
      module->constantBuffers().first(), getPointerType(float4, AddressSpaceConstant, 0), "k", {});
  Function *main = Function::create(module.get(), "main", FunctionEntry, nullptr, {});
  Function *leaf = Function::create(module.get(), "g", FunctionCalled, nullptr, {});
  Function *helper = Function::create(module.get(), "f", FunctionCalled, nullptr, {});
  Argument *in = Argument::create(helper, local, "v", ArgumentIn, {});
  BasicBlock *first = BasicBlock::create(helper, "first", {});
  BasicBlock *second = BasicBlock::create(helper, "second", {});
  addEdge(helper->entryBlock(), first);
  IRBuilder head = IRBuilder::atEnd(first);
  Value *read = head.load(float4, in, {});
  Value *sum = head.binary(OpAdd, float4, read, constant, {});
  head.branch({});
  addEdge(first, second);
  IRBuilder tail = IRBuilder::atEnd(second);
  tail.call(leaf, {}, {});
  Value *scaled = tail.binary(OpMul, float4, sum, tail.load(float4, global, {}), {});
  tail.store(scaled, in, {});
  tail.ret(nullptr, {});
  addEdge(second, helper->exitBlock());
  IRBuilder::atEnd(leaf->entryBlock()).ret(nullptr, {});
  addEdge(leaf->entryBlock(), leaf->exitBlock());

  BasicBlock *body = BasicBlock::create(main, "body", {});
  addEdge(main->entryBlock(), body);
  IRBuilder entry = IRBuilder::atEnd(body);
  Value *slot = entry.insta(local, {});
  entry.store(constant, slot, {});
  entry.call(leaf, {}, {});
  CallInstruction *call = entry.call(helper, {slot}, {});
  entry.store(entry.load(float4, global, {}), slot, {});
  entry.ret(nullptr, {});
  addEdge(body, main->exitBlock());

  FakeAlias alias;
  InstructionVector newCalls;
  EXPECT_TRUE(move ? inlineOnlyCall(call, alias, &newCalls) : inlineCall(call, alias, &newCalls));
  EXPECT_EQ(checkFunctionGraph(main), nullptr) << printed(main);
  *helperBlocks = helper->blockCount();
  Function *doomed[] = {helper};
  module->eraseFunctions(doomed);

  std::string text = printed(module.get());
  for (Value *shared : std::initializer_list<Value *>{constant, global, leaf}) {
    text += "\nusers of " + irtest::id(shared) + ":";
    for (Use *use = shared->firstUse(); use; use = use->next())
      text += " " + irtest::id(use->user());
  }
  text += "\nnew calls:";
  for (Instruction *listed : newCalls)
    text += " " + irtest::id(listed);
  return text;
}

TEST_F(InlinerTest, MovingTheLastCallsBodyEndsAsACopyWould) {
  // One module at a time: each scenario makes its own.
  function = callee = nullptr;
  module.reset();
  uint32_t copiedBlocks = 0;
  uint32_t movedBlocks = 0;
  std::string copied = inlineScenario(target.get(), profile, false, &copiedBlocks);
  std::string moved = inlineScenario(target.get(), profile, true, &movedBlocks);
  EXPECT_EQ(copiedBlocks, 4u);
  EXPECT_EQ(movedBlocks, 2u); // only the entry and exit are left
  // The same ids, names, blocks and use-list order, the calls included.
  EXPECT_EQ(moved, copied);
  EXPECT_NE(copied.find("block:39 - first"), std::string::npos) << copied;
}

// Builds, in a module of its own, a chain of `depth` helpers: each calls
// the one below once and the entry calls the top one. Helper k reads its
// input `v` in three blocks and writes it in some (so that its caller copies
// it first), branches, writes its output `o` in two blocks, kills on odd
// levels, and on some hands its input on as the output; helper
// `constantLevel` is handed a constant instead of its caller's input. Inlines bottom-up, each
// callee's body handed on unrenewed when `handOn`, erases the emptied callees, and prints the
// module and the use lists of the shared values.
std::string chainScenario(const TargetDescription *target, const ProfileDescriptor *profile,
                          uint32_t depth, uint32_t constantLevel, bool handOn) {
  ModuleRef module = Module::create(target, profile, 0, nullptr);
  const Type *float4 = getVectorType(ElementFp32, 4);
  const PointerType *local = getPointerType(float4, AddressSpaceLocal, 0);
  ConstantValue half[4];
  for (ConstantValue &component : half)
    component = ConstantValue::fromDouble(FloatKindFloat, 0.5);
  Constant *constant = getFloatConstant(module.get(), half, 4);
  Value *global = ConstantVariable::create(
      module->constantBuffers().first(), getPointerType(float4, AddressSpaceConstant, 0), "k", {});

  static const char *const names[] = {"h0", "h1", "h2", "h3", "h4", "h5", "h6", "h7"};
  std::vector<Function *> helpers;
  std::vector<CallInstruction *> calls;
  for (uint32_t level = 0; level < depth; ++level) {
    Function *helper = Function::create(module.get(), names[level], FunctionCalled, nullptr, {});
    Argument *in = Argument::create(helper, local, "v", ArgumentIn, {});
    Argument *out = Argument::create(helper, local, "o", ArgumentOut, {});
    BasicBlock *test = BasicBlock::create(helper, "test", {});
    BasicBlock *left = BasicBlock::create(helper, "left", {});
    BasicBlock *right = BasicBlock::create(helper, "right", {});
    BasicBlock *join = BasicBlock::create(helper, "join", {});
    addEdge(helper->entryBlock(), test);
    IRBuilder head = IRBuilder::atEnd(test);
    Value *sum = head.binary(OpAdd, float4, head.load(float4, in, {}), constant, {});
    head.condBranch(head.compare(CondLt, sum, constant, {}), {});
    addEdge(test, left);
    addEdge(test, right);
    IRBuilder leftSide = IRBuilder::atEnd(left);
    if (level % 2) {
      leftSide.kill({});
      addEdge(left, helper->exitBlock());
    } else {
      leftSide.store(leftSide.load(float4, global, {}), out, {});
      leftSide.branch({});
      addEdge(left, join);
    }
    IRBuilder rightSide = IRBuilder::atEnd(right);
    Value *scaled = rightSide.binary(OpMul, float4, rightSide.load(float4, in, {}), sum, {});
    if (level % 3 == 1)
      rightSide.store(scaled, in, {});
    rightSide.branch({});
    addEdge(right, join);
    IRBuilder tail = IRBuilder::atEnd(join);
    if (level > 0) {
      // Handing the input on as the output makes the callee write it.
      Value *passed = level == constantLevel ? global : in;
      calls.push_back(tail.call(helpers.back(), {passed, level % 3 == 2 ? in : out}, {}));
    }
    tail.store(tail.load(float4, in, {}), out, {});
    tail.ret(nullptr, {});
    addEdge(join, helper->exitBlock());
    helpers.push_back(helper);
  }

  Function *main = Function::create(module.get(), "main", FunctionEntry, nullptr, {});
  BasicBlock *body = BasicBlock::create(main, "body", {});
  addEdge(main->entryBlock(), body);
  IRBuilder entry = IRBuilder::atEnd(body);
  Value *slot = entry.insta(local, {});
  Value *result = entry.insta(local, {});
  entry.store(constant, slot, {});
  calls.push_back(entry.call(helpers.back(), {slot, result}, {}));
  entry.store(entry.load(float4, result, {}), slot, {});
  entry.ret(nullptr, {});
  addEdge(body, main->exitBlock());

  FakeAlias alias;
  ChainInliner chain(alias);
  InstructionVector newCalls;
  for (uint32_t level = 0; level < depth; ++level) {
    bool last = level + 1 == depth;
    EXPECT_TRUE(chain.moveBody(calls[level], &newCalls, handOn && !last));
    Function *emptied[] = {helpers[level]};
    if (!chain.keeps(helpers[level]))
      module->eraseFunctions(emptied);
  }
  chain.requireSettled();
  EXPECT_EQ(checkFunctionGraph(main), nullptr) << printed(main);

  std::string text = printed(module.get());
  for (Value *shared : std::initializer_list<Value *>{constant, global, slot, result}) {
    text += "\nusers of " + irtest::id(shared) + ":";
    for (Use *use = shared->firstUse(); use; use = use->next())
      text += " " + irtest::id(use->user());
  }
  text += "\nnew calls: " + std::to_string(newCalls.size());
  text += "\nfunctions:";
  for (Function *function : module->functions())
    text += std::string(" ") + function->name();
  return text;
}

TEST_F(InlinerTest, AChainHandedOnUnrenewedEndsAsOneMovedLevelByLevel) {
  function = callee = nullptr;
  module.reset();
  struct Case {
    uint32_t depth;
    uint32_t constantLevel; // none when at or above the depth
  } cases[] = {{2, 9}, {3, 9}, {7, 9}, {7, 3}, {7, 6}};
  for (const Case &c : cases) {
    SCOPED_TRACE("depth " + std::to_string(c.depth) + ", constant at " +
                 std::to_string(c.constantLevel));
    std::string eager = chainScenario(target.get(), profile, c.depth, c.constantLevel, false);
    std::string handedOn = chainScenario(target.get(), profile, c.depth, c.constantLevel, true);
    EXPECT_EQ(handedOn, eager);
    // Every helper went, the kills reached the entry's exit, one RET is left
    // and the written input was copied before each call that writes it.
    EXPECT_NE(eager.find("functions: main"), std::string::npos) << eager;
    EXPECT_EQ(eager.find("RET"), eager.rfind("RET")) << eager;
    if (c.depth > 2) {
      EXPECT_NE(eager.find("KILL"), std::string::npos) << eager;
    }
  }
}

// An in argument is the caller's storage only while nothing the callee runs
// can change that storage; otherwise the operand is copied before the call.
// The callee reads its in argument `v`, makes one other write, and reads `v`
// again.
enum class OtherWrite {
  OutGivenTheSameSlot,
  OutGivenAnotherSlot,
  GlobalGivenAsInput,
  GlobalNotGiven,
  CallWithAGlobalGiven,
  CallWithASlotGiven,
  InputPassedToACallsOut,
};

struct CopyCase {
  OtherWrite write;
  bool copied;
};

class InlinerCopyTest : public InlinerTest, public ::testing::WithParamInterface<CopyCase> {};

TEST_P(InlinerCopyTest, AnInputChangedAnotherWayIsCopied) {
  const CopyCase &c = GetParam();
  Argument *in = argument("v", ArgumentIn, fp32(1));
  Argument *out = argument("o", ArgumentOut, fp32(1));
  Value *global = Temp::create(module.get(), ptr(fp32(1)), "g", SourceLocation{});
  Function *leaf = Function::create(module.get(), "g", FunctionCalled, nullptr, SourceLocation{});
  Argument::create(leaf, ptr(fp32(1)), "x", ArgumentOut, SourceLocation{});
  load(in, fp32(1));
  switch (c.write) {
  case OtherWrite::OutGivenTheSameSlot:
  case OtherWrite::OutGivenAnotherSlot:
    store(floats({2}), out);
    break;
  case OtherWrite::GlobalGivenAsInput:
  case OtherWrite::GlobalNotGiven:
    store(floats({2}), global);
    break;
  case OtherWrite::CallWithAGlobalGiven:
  case OtherWrite::CallWithASlotGiven:
    IRBuilder::atEnd(calleeBody).call(leaf, {out}, SourceLocation{});
    break;
  case OtherWrite::InputPassedToACallsOut:
    IRBuilder::atEnd(calleeBody).call(leaf, {in}, SourceLocation{});
    break;
  }
  store(load(in, fp32(1)), out);
  finishCallee();
  Value *a = slot(body, fp32(1));
  Value *b = slot(body, fp32(1));
  bool globalIn =
      c.write == OtherWrite::GlobalGivenAsInput || c.write == OtherWrite::CallWithAGlobalGiven;
  Value *given = globalIn ? global : a;
  CallInstruction *call = callWith({given, c.write == OtherWrite::OutGivenTheSameSlot ? a : b});

  ASSERT_TRUE(inlineCall(call, alias, nullptr));
  expectSound(function);
  // The copy is the one slot the call's block gained.
  uint32_t slots = 0;
  for (Instruction *i : body->instructions())
    slots += i->isInsta();
  EXPECT_EQ(slots, c.copied ? 3u : 2u) << printed(function);
  BasicBlock *copied = body->successor(0);
  bool readsGiven = false;
  for (Instruction *i : copied->instructions())
    readsGiven = readsGiven || (i->isLoad() && i->operand(0) == given);
  EXPECT_EQ(readsGiven, !c.copied) << printed(function);
}

INSTANTIATE_TEST_SUITE_P(Cases, InlinerCopyTest,
                         ::testing::Values(CopyCase{OtherWrite::OutGivenTheSameSlot, true},
                                           CopyCase{OtherWrite::OutGivenAnotherSlot, false},
                                           CopyCase{OtherWrite::GlobalGivenAsInput, true},
                                           CopyCase{OtherWrite::GlobalNotGiven, false},
                                           CopyCase{OtherWrite::CallWithAGlobalGiven, true},
                                           CopyCase{OtherWrite::CallWithASlotGiven, false},
                                           CopyCase{OtherWrite::InputPassedToACallsOut, true}));

// An out or inout argument is the caller's storage only while nothing else
// the callee runs can write that storage; otherwise it is a copy, taken at
// the call when the argument is inout and copied back after the body, so
// the argument's last value is what the caller's storage holds. The same
// holds for a call that stays. The callee writes its argument `x`, then the
// global `g` directly or through a call, when asked to.
enum class GlobalWrite { None, Direct, ThroughACall };

struct OutputCase {
  uint32_t flags;
  bool globalGiven;
  GlobalWrite write;
  bool copied;
};

class InlinerOutputTest : public InlinerTest,
                          public ::testing::WithParamInterface<std::tuple<OutputCase, bool>> {};

TEST_P(InlinerOutputTest, AnOutputWrittenAnotherWayIsCopiedBack) {
  const auto &[c, kept] = GetParam();
  Argument *x = argument("x", c.flags, fp32(1));
  Value *global = Temp::create(module.get(), ptr(fp32(1)), "g", SourceLocation{});
  Function *setter = Function::create(module.get(), "set", FunctionCalled, nullptr, {});
  BasicBlock *setterBody = BasicBlock::create(setter, "setbody", SourceLocation{});
  addEdge(setter->entryBlock(), setterBody);
  IRBuilder::atEnd(setterBody).store(floats({3}), global, SourceLocation{});
  IRBuilder::atEnd(setterBody).ret(nullptr, SourceLocation{});
  addEdge(setterBody, setter->exitBlock());
  store(floats({1}), x);
  if (c.write == GlobalWrite::Direct)
    store(floats({2}), global);
  else if (c.write == GlobalWrite::ThroughACall)
    IRBuilder::atEnd(calleeBody).call(setter, {}, SourceLocation{});
  finishCallee();
  Value *local = slot(body, fp32(1));
  Value *given = c.globalGiven ? global : local;
  CallInstruction *call = callWith({given});

  if (kept)
    copyKeptCallArguments(call, alias);
  else
    ASSERT_TRUE(inlineCall(call, alias, nullptr));
  expectSound(function);
  // The copy is the one slot the caller gained; read before the call only
  // for an inout argument, and stored back into what was given after it,
  // before the rest of the caller.
  EXPECT_EQ(slotCount(function), c.copied ? 3u : 2u) << printed(function);
  BasicBlock *rest = kept ? body : function->exitBlock()->predecessor(0);
  bool readBefore = false;
  for (Instruction *i : body->instructions()) {
    if (i->isCall())
      break;
    readBefore = readBefore || (i->isLoad() && getPointerBase(i->operand(0)) == given);
  }
  Instruction *storedBack = nullptr;
  bool pastCall = !kept;
  for (Instruction *i : rest->instructions()) {
    pastCall = pastCall || i->isCall();
    if (pastCall && i->isStore() && getPointerBase(i->operand(1)) == given)
      storedBack = i;
  }
  EXPECT_EQ(readBefore, c.copied && (c.flags & ArgumentIn)) << printed(function);
  EXPECT_EQ(storedBack != nullptr, c.copied) << printed(function);
  if (storedBack && !kept) {
    // Stored back last: nothing of the body writes the storage after it.
    for (Instruction *i = storedBack->next(); i; i = i->next())
      EXPECT_FALSE(i->isStore() && getPointerBase(i->operand(1)) == given) << printed(function);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, InlinerOutputTest,
    ::testing::Combine(
        ::testing::Values(OutputCase{ArgumentIn | ArgumentOut, true, GlobalWrite::Direct, true},
                          OutputCase{ArgumentOut, true, GlobalWrite::Direct, true},
                          OutputCase{ArgumentIn | ArgumentOut, true, GlobalWrite::ThroughACall,
                                     true},
                          OutputCase{ArgumentOut, true, GlobalWrite::ThroughACall, true},
                          OutputCase{ArgumentOut, false, GlobalWrite::Direct, false},
                          OutputCase{ArgumentOut, false, GlobalWrite::ThroughACall, false},
                          OutputCase{ArgumentIn | ArgumentOut, true, GlobalWrite::None, false}),
        ::testing::Bool()));

// Inlined into a called function, whose arguments are its callers'
// addresses: an in argument given its inout argument, while the callee
// writes first through an out argument given another of its arguments, may
// be reading that same variable, so it is copied. Given the function's own
// slot it is not, nor given a plain in argument of the function, which the
// function's own callers copy when the function is inlined where that
// matters.
TEST_F(InlinerTest, ACalledFunctionsOutArgumentsMayBeOneVariable) {
  Argument *in = argument("v", ArgumentIn, fp32(1));
  Argument *out = argument("o", ArgumentOut, fp32(1));
  store(floats({2}), out);
  store(load(in, fp32(1)), out);
  finishCallee();
  Function *caller = Function::create(module.get(), "h", FunctionCalled, nullptr, SourceLocation{});
  auto parameter = [&](const char *name, uint32_t flags) {
    return Argument::create(caller, ptr(fp32(1)), name, flags, SourceLocation{});
  };
  Argument *both = parameter("p", ArgumentIn | ArgumentOut);
  Argument *result = parameter("q", ArgumentOut);
  Argument *plain = parameter("r", ArgumentIn);
  BasicBlock *callerBody = BasicBlock::create(caller, "hbody", SourceLocation{});
  addEdge(caller->entryBlock(), callerBody);
  Value *local = slot(callerBody, fp32(1));
  std::vector<CallInstruction *> calls;
  for (Value *given : {static_cast<Value *>(both), local, static_cast<Value *>(plain)}) {
    CallInstruction *call = IRBuilder::atEnd(callerBody).call(callee, {}, SourceLocation{});
    call->setOperandValue(0, given);
    call->setOperandValue(1, result);
    calls.push_back(call);
  }
  IRBuilder::atEnd(callerBody).ret(nullptr, SourceLocation{});
  addEdge(callerBody, caller->exitBlock());

  for (CallInstruction *call : calls)
    ASSERT_TRUE(inlineCall(call, alias, nullptr));
  expectSound(caller);
  EXPECT_EQ(slotCount(caller), 2u) << printed(caller); // `local` and the copy of `p`
  EXPECT_EQ(both->useCount(), 1u) << printed(caller);  // read once, by the copy
  for (Value *bound : {local, static_cast<Value *>(plain)}) {
    EXPECT_GE(bound->useCount(), 1u);
    for (Use *use = bound->firstUse(); use; use = use->next())
      EXPECT_TRUE(use->user()->isLoad()) << printed(caller); // bound as it is
  }
}

// Builds, in a module of its own, a chain main -> h2 -> h1 -> h0 where h0
// writes the module temporary that main gives h2 as its in argument, and
// inlines it bottom-up, each body handed on unrenewed when `handOn`.
// Returns how many slots main ends with.
uint32_t chainWritingAGlobal(const TargetDescription *target, const ProfileDescriptor *profile,
                             bool handOn) {
  ModuleRef module = Module::create(target, profile, 0, nullptr);
  const Type *float4 = getVectorType(ElementFp32, 4);
  const PointerType *local = getPointerType(float4, AddressSpaceLocal, 0);
  ConstantValue half[4];
  for (ConstantValue &component : half)
    component = ConstantValue::fromDouble(FloatKindFloat, 0.5);
  Constant *constant = getFloatConstant(module.get(), half, 4);
  Value *global = Temp::create(module.get(), local, "g", {});
  std::vector<Function *> helpers;
  std::vector<CallInstruction *> calls;
  for (const char *name : {"h0", "h1", "h2"}) {
    Function *helper = Function::create(module.get(), name, FunctionCalled, nullptr, {});
    BasicBlock *first = BasicBlock::create(helper, "first", {});
    BasicBlock *body = BasicBlock::create(helper, "body", {});
    addEdge(helper->entryBlock(), first);
    IRBuilder::atEnd(first).branch({});
    addEdge(first, body);
    IRBuilder at = IRBuilder::atEnd(body);
    if (helpers.empty()) {
      at.store(constant, global, {});
    } else if (helpers.size() == 1) {
      calls.push_back(at.call(helpers.back(), {}, {}));
    } else {
      Argument *in = Argument::create(helper, local, "v", ArgumentIn, {});
      Argument *out = Argument::create(helper, local, "o", ArgumentOut, {});
      Value *before = at.load(float4, in, {});
      calls.push_back(at.call(helpers.back(), {}, {}));
      at.store(at.binary(OpAdd, float4, before, at.load(float4, in, {}), {}), out, {});
    }
    at.ret(nullptr, {});
    addEdge(body, helper->exitBlock());
    helpers.push_back(helper);
  }
  Function *main = Function::create(module.get(), "main", FunctionEntry, nullptr, {});
  BasicBlock *body = BasicBlock::create(main, "body", {});
  addEdge(main->entryBlock(), body);
  IRBuilder entry = IRBuilder::atEnd(body);
  Value *result = entry.insta(local, {});
  calls.push_back(entry.call(helpers.back(), {global, result}, {}));
  entry.ret(nullptr, {});
  addEdge(body, main->exitBlock());

  FakeAlias alias;
  ChainInliner chain(alias);
  InstructionVector newCalls;
  for (size_t level = 0; level < calls.size(); ++level) {
    bool last = level + 1 == calls.size();
    EXPECT_TRUE(chain.moveBody(calls[level], &newCalls, handOn && !last));
    Function *emptied[] = {helpers[level]};
    if (!chain.keeps(helpers[level]))
      module->eraseFunctions(emptied);
  }
  chain.requireSettled();
  EXPECT_EQ(checkFunctionGraph(main), nullptr) << printed(main);
  return slotCount(main);
}

// A body handed on up a chain unwalked still tells the caller at the top
// what it writes: the temporary given as an in argument is copied, as when
// each level is moved at once.
TEST_F(InlinerTest, AGlobalWrittenDeepInAChainCopiesTheInputItIsGiven) {
  function = callee = nullptr;
  module.reset();
  EXPECT_EQ(chainWritingAGlobal(target.get(), profile, false), 2u); // the result and the copy
  EXPECT_EQ(chainWritingAGlobal(target.get(), profile, true), 2u);
}

TEST_F(InlinerTest, MismatchedCallsAreInternalErrors) {
  argument("v", ArgumentIn, fp32(4));
  finishCallee();
  CallInstruction *call = callWith({slot(body, fp32(2))});
  EXPECT_EQ(fatalCodeOf([&] { inlineCall(call, alias, nullptr); }), FatalInternal);
}

} // namespace
