#include "CfgFixture.h"

#include "ir/Module.h"
#include "passes/PassControl.h"
#include "passes/PassManager.h"
#include "passes/PassRegistry.h"

#include <gtest/gtest.h>

#include <string>

namespace shadelint::passtest {

namespace {

class FinalizeUnparseTest : public CfgFixture {
protected:
  void TearDown() override {
    manager.reset();
    CfgFixture::TearDown();
  }
  void run() {
    manager = PassManager::create(PassControlRef(new PassControl), nullptr);
    registerAnalyses(*manager);
    manager->addPass(findPassFactory("finalize unparse")(PassArguments{}));
    manager->finalize();
    ASSERT_TRUE(manager->run(module));
  }
  void branch(BasicBlock *from) { IRBuilder::atEnd(from).branch(SourceLocation{}); }
  void ret(BasicBlock *from) { IRBuilder::atEnd(from).ret(nullptr, SourceLocation{}); }

  static std::string predecessors(const BasicBlock *block) {
    std::string text;
    for (uint32_t i = 0; i < block->predecessorCount(); ++i)
      text += (text.empty() ? "" : " ") + nameOf(block->predecessor(i));
    return text;
  }

  Ref<PassManager> manager;
};

// The lists are rebuilt by the walk even where IR generation already
// recorded both ends of an edge, so the walk's order is the one that holds
// and a dead block's edge into a live one is gone.
TEST_F(FinalizeUnparseTest, PredecessorsFollowTheWalkAndDeadBlocksGo) {
  declare({"a", "b", "join", "dead", "deadToo"});
  // The join's edges are recorded in another order than the walk takes
  // them: deadToo, b, a.
  edges({{"entry", "a"},
         {"dead", "deadToo"},
         {"deadToo", "join"},
         {"b", "join"},
         {"a", "join"},
         {"a", "b"},
         {"join", "exit"}});
  ASSERT_EQ(predecessors(block("join")), "deadToo b a");
  Value *c = compare(block("a"), CondLt, floats({0}), floats({1}));
  branchOn(block("a"), c);
  branch(block("b"));
  ret(block("join"));
  branch(block("dead"));
  // A value of a dead block read only by another dead block.
  Instruction *shared = binary(block("dead"), OpAdd, floats({1}), floats({2}));
  binary(block("deadToo"), OpMul, shared, shared);
  branch(block("deadToo"));
  run();

  EXPECT_EQ(names(function->blocks()), "entry a b join exit");
  EXPECT_EQ(predecessors(block("join")), "a b");
  EXPECT_EQ(predecessors(function->exitBlock()), "join");
  EXPECT_EQ(predecessors(function->entryBlock()), "");
}

// A branch whose two edges lead to one block is listed there twice, once
// per edge, as the branch lists it: the graph check counts both ends.
TEST_F(FinalizeUnparseTest, BothEdgesOfABranchToOneBlockAreListed) {
  declare({"a", "join"});
  edges({{"entry", "a"}, {"a", "join"}, {"a", "join"}, {"join", "exit"}});
  Value *c = compare(block("a"), CondLt, floats({0}), floats({1}));
  branchOn(block("a"), c);
  ret(block("join"));
  run();
  EXPECT_EQ(predecessors(block("join")), "a a");
}

// Dropping a void parameter drops the matching operand of every call.
TEST_F(FinalizeUnparseTest, VoidParametersGoWithTheirOperands) {
  Function *callee = Function::create(module.get(), "f", FunctionCalled, nullptr, SourceLocation{});
  Argument::create(callee, ptr(fp32(1)), "x", ArgumentIn, SourceLocation{});
  Argument::create(callee, ptr(getVoidType()), "nothing", ArgumentIn, SourceLocation{});
  Argument::create(callee, ptr(fp32(2)), "y", ArgumentOut, SourceLocation{});
  BasicBlock *calleeBody = BasicBlock::create(callee, "b", SourceLocation{});
  addEdge(callee->entryBlock(), calleeBody);
  addEdge(calleeBody, callee->exitBlock());
  ret(calleeBody);

  BasicBlock *body = block("body");
  edges({{"entry", "body"}, {"body", "exit"}});
  Value *x = slot(function->entryBlock(), fp32(1));
  Value *none = slot(function->entryBlock(), getVoidType());
  Value *y = slot(function->entryBlock(), fp32(2));
  for (int i = 0; i < 2; ++i)
    IRBuilder::atEnd(body).call(callee, {x, none, y}, SourceLocation{});
  ret(body);
  run();

  ASSERT_EQ(callee->argumentCount(), 2u);
  EXPECT_STREQ(callee->argument(1)->name(), "y");
  uint32_t calls = 0;
  for (Instruction *instruction : body->instructions())
    if (auto *call = dynCast<CallInstruction>(instruction)) {
      ++calls;
      ASSERT_EQ(call->operandCount(), 2u);
      EXPECT_EQ(call->operand(0), x);
      EXPECT_EQ(call->operand(1), y);
    }
  EXPECT_EQ(calls, 2u);
}

// The walk keeps its own stack: a chain far deeper than the thread's stack
// would hold as recursion.
TEST_F(FinalizeUnparseTest, AVeryLongChainOfBlocks) {
  constexpr int kBlocks = 100000;
  BasicBlock *previous = function->entryBlock();
  for (int i = 0; i < kBlocks; ++i) {
    BasicBlock *next = newBlock();
    addEdge(previous, next);
    if (previous != function->entryBlock())
      branch(previous);
    previous = next;
  }
  addEdge(previous, function->exitBlock());
  ret(previous);
  run();
  EXPECT_EQ(function->blockCount(), uint32_t(kBlocks + 2));
  EXPECT_EQ(function->exitBlock()->predecessor(0), previous);
}

// An entry parameter that a helper reads becomes a module temporary: copied
// in at the start of the body, and out before each return but not on the
// path that discards.
TEST_F(FinalizeUnparseTest, EntryParametersThatHelpersUseBecomeTemporaries) {
  Argument *input = Argument::create(function, ptr(fp32(4)), "gin", ArgumentIn, SourceLocation{});
  Argument *output =
      Argument::create(function, ptr(fp32(4)), "gout", ArgumentOut, SourceLocation{});
  Argument *own = Argument::create(function, ptr(fp32(4)), "v", ArgumentIn, SourceLocation{});
  Function *helper = Function::create(module.get(), "h", FunctionCalled, nullptr, SourceLocation{});
  BasicBlock *helperBody = BasicBlock::create(helper, "b", SourceLocation{});
  addEdge(helper->entryBlock(), helperBody);
  addEdge(helperBody, helper->exitBlock());
  IRBuilder::atEnd(helperBody).store(load(helperBody, input), output, SourceLocation{});
  ret(helperBody);

  declare({"body", "returns", "discards"});
  edges({{"entry", "body"},
         {"body", "returns"},
         {"body", "discards"},
         {"returns", "exit"},
         {"discards", "exit"}});
  BasicBlock *body = block("body");
  Instruction *first = IRBuilder::atEnd(body).call(helper, {}, SourceLocation{});
  branchOn(body, compare(body, CondLt, load(body, own), floats({0, 0, 0, 0})));
  ret(block("returns"));
  IRBuilder::atEnd(block("discards")).kill(SourceLocation{});
  run();

  ASSERT_EQ(module->temps().count(), 2u);
  Temp *in = module->temps().first();
  Temp *out = module->temps().last();
  EXPECT_STREQ(in->name(), "gin");
  EXPECT_STREQ(out->name(), "gout");
  EXPECT_FALSE(own->firstUse() == nullptr) << "a parameter only the entry reads stays itself";
  // Every use of the parameters is now the copies'.
  auto onlyUsersIn = [](const Value *value, const BasicBlock *where) {
    for (Use *use = value->firstUse(); use; use = use->next())
      if (use->user()->parent() != where)
        return false;
    return value->firstUse() != nullptr;
  };
  EXPECT_TRUE(onlyUsersIn(input, body));
  EXPECT_TRUE(onlyUsersIn(output, block("returns")));
  // The copy in comes before the body's first instruction.
  EXPECT_NE(body->firstInstruction(), first);
  uint32_t storesOut = 0;
  for (Instruction *instruction : block("returns")->instructions())
    storesOut += instruction->isStore();
  EXPECT_EQ(storesOut, 1u);
  EXPECT_EQ(block("discards")->instructionCount(), 1u);
}

} // namespace

} // namespace shadelint::passtest
