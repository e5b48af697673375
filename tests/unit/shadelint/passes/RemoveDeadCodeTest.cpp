/*
 * Tests the dead code pass through a real pass manager, on a function with an entry, a body and an
 * exit block. Each test builds its instructions first, then calls run, which closes the body block
 * and runs the pass, and finally looks at what is still linked. The block an instruction sits in
 * matters: unused code is swept in the body, while the entry block loses only what a deleted user
 * frees. Sinks keep chosen values alive so that a test can watch the others.
 */
#include "CfgFixture.h"

#include "ir/Annotation.h"
#include "ir/Module.h"
#include "passes/PassControl.h"
#include "passes/PassManager.h"
#include "passes/PassRegistry.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace shadelint::passtest {

namespace {

// main: entry -> body -> exit, with terminators, so that the manager's
// check after the pass holds.
class RemoveDeadCodeTest : public CfgFixture {
protected:
  // The body block is new for each setup, so pointers into it from an earlier setup must not be
  // kept.
  void SetUp() override {
    CfgFixture::SetUp();
    body = block("body");
    edges({{"entry", "body"}, {"body", "exit"}});
  }
  // The manager is released before the base fixture takes down what the manager worked on.
  void TearDown() override {
    manager.reset();
    CfgFixture::TearDown();
  }

  // Appends the body's return, so a test must have built its instructions before this and calls it
  // once per setup. The analyses are registered before finalize, which inserts those the schedule
  // needs.
  void run() {
    IRBuilder::atEnd(body).ret(nullptr, SourceLocation{});
    manager = PassManager::create(PassControlRef(new PassControl), nullptr);
    registerAnalyses(*manager);
    manager->addPass(findPassFactory("remove dead code")(PassArguments{}));
    manager->finalize();
    ASSERT_TRUE(manager->run(module));
  }

  Temp *temp(const Type *type, AddressSpace space = AddressSpaceLocal) {
    return Temp::create(module.get(), ptr(type, space), "t", SourceLocation{});
  }
  // A store nothing can remove: into storage the pass never strips.
  void sink(BasicBlock *at, Value *value) {
    IRBuilder::atEnd(at).store(value, temp(value->type(), AddressSpaceTemp2), SourceLocation{});
  }
  Instruction *store(BasicBlock *at, Value *value, Value *pointer) {
    return IRBuilder::atEnd(at).store(value, pointer, SourceLocation{});
  }
  // Compares addresses without following the given pointer, so it can be asked about an
  // instruction the pass has deleted.
  static bool linkedIn(const BasicBlock *at, const Instruction *instruction) {
    for (const Instruction *member : at->instructions())
      if (member == instruction)
        return true;
    return false;
  }
  // Gives the names in list order, with "?" for a value without one, so a lost or reordered member
  // shows in the comparison.
  static std::vector<std::string> names(const ValueListBase &list) {
    std::vector<std::string> result;
    for (Value *value = list.firstValue(); value; value = value->nextInList())
      result.push_back(value->name() ? value->name() : "?");
    return result;
  }

  BasicBlock *body = nullptr;
  Ref<PassManager> manager;
};

// Covers two decisions: whether the buffer itself stays, and which members are left in one that
// does. Unused members go one by one only under the strip flag, but a numbered buffer with no used
// member goes whole.
TEST_F(RemoveDeadCodeTest, ConstantBuffersAndTheirMembers) {
  struct Member {
    const char *name;
    bool used;
    bool noStrip;
  };
  struct Case {
    const char *label;
    int32_t index;
    bool strip;
    std::vector<Member> members;
    bool bufferStays;
    std::vector<std::string> membersLeft;
  };
  const std::vector<Case> cases = {
      {"strip flag: unused members go, __nostrip ones stay",
       0,
       true,
       {{"a", true, false}, {"b", false, false}, {"c", false, true}},
       true,
       {"a", "c"}},
      {"no strip flag: every member stays",
       0,
       false,
       {{"a", true, false}, {"b", false, false}},
       true,
       {"a", "b"}},
      {"all unused: the buffer goes, __nostrip or not", 3, false, {{"a", false, true}}, false, {}},
      {"an empty numbered buffer goes", 4, true, {}, false, {}},
      {"the default buffer stays unused", BufferDefault, true, {{"a", false, false}}, true, {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.label);
    TearDown();
    SetUp();
    // The default buffer is looked up in the module and the numbered ones are created. It outlives
    // the run even when its last member has gone.
    ConstantBuffer *buffer =
        c.index == BufferDefault
            ? module->findConstantBuffer(BufferDefault)
            : ConstantBuffer::create(module.get(), c.index, 2, 0, c.strip, false);
    // The id is noted before the run, because the buffer may be deleted and its pointer could no
    // longer be read.
    uint32_t id = buffer->id();
    for (const Member &m : c.members) {
      auto *member = ConstantVariable::create(buffer, ptr(fp32(4), AddressSpaceConstant), m.name,
                                              SourceLocation{});
      if (m.noStrip)
        NoStripAnnotation::create(member, SourceLocation{});
      // The first block keeps its loads: nothing deleted frees them.
      if (m.used)
        load(function->entryBlock(), member);
    }
    run();
    ConstantBuffer *left = nullptr;
    for (ConstantBuffer *b : module->constantBuffers())
      if (b->id() == id)
        left = b;
    // The buffer's presence is settled first; the member list is read only when there still is a
    // buffer.
    ASSERT_EQ(left != nullptr, c.bufferStays);
    if (left) {
      EXPECT_EQ(names(left->members()), c.membersLeft);
    }
  }
}

// One temp is stored to from both blocks and never loaded. Both stores go with it, but of the two
// stored values only the one in the body is swept.
TEST_F(RemoveDeadCodeTest, WriteOnlyStorageGoesWithItsStoresAndTheValuesTheyStored) {
  BasicBlock *entry = function->entryBlock();
  Value *x = load(entry, temp(fp32(4)));
  // Gives x a lasting use, so that its load stays whatever happens to the other users.
  sink(entry, x);
  Instruction *early = binary(entry, OpAdd, x, x);
  Instruction *late = binary(body, OpMul, x, x);
  Temp *writeOnly = temp(fp32(4));
  store(entry, early, writeOnly);
  store(body, late, writeOnly);
  // Storage seen from outside the shader keeps its stores whoever reads i
  Temp *space2 = temp(fp32(4), AddressSpaceTemp2);
  Instruction *kept2 = store(body, x, space2);
  Value *space4 =
      ConstantVariable::create(ConstantBuffer::create(module.get(), 1, 0, 1, false, false),
                               ptr(fp32(4), AddressSpaceWritable), "w", SourceLocation{});
  Instruction *kept4 = store(body, x, space4);
  // Noted before the run, since the temp is expected to be gone afterwards and is then searched
  // for by id.
  uint32_t writeOnlyId = writeOnly->id();
  run();

  for (Temp *t : module->temps())
    EXPECT_NE(t->id(), writeOnlyId);
  EXPECT_FALSE(linkedIn(body, late)) << "a stored value outside the first block goes";
  EXPECT_TRUE(linkedIn(entry, early)) << "the first block is not swept";
  EXPECT_TRUE(linkedIn(body, kept2));
  EXPECT_TRUE(linkedIn(body, kept4));
}

// Deleting b leaves a without users, and deleting a does the same to operandInEntry, so the chain
// runs from the body back into the entry block.
TEST_F(RemoveDeadCodeTest, UnusedInstructionsGoOutsideTheFirstBlockAndFreeTheirChains) {
  BasicBlock *entry = function->entryBlock();
  Value *x = load(entry, temp(fp32(4)));
  sink(entry, x);
  // Unused like b, but it stays because it sits in the first block and no deleted instruction used
  // it.
  Instruction *idleInEntry = binary(entry, OpAdd, x, x);
  Instruction *operandInEntry = binary(entry, OpSub, x, x);
  Instruction *a = binary(body, OpMul, operandInEntry, x);
  Instruction *b = binary(body, OpAdd, a, a);
  run();
  EXPECT_TRUE(linkedIn(entry, idleInEntry));
  EXPECT_FALSE(linkedIn(body, b));
  EXPECT_FALSE(linkedIn(body, a));
  EXPECT_FALSE(linkedIn(entry, operandInEntry)) << "freed by a deleted user";
}

// A reader deleted during the run no longer keeps a store asked about
// afterwards; one asked about before keeps what it then saw.
TEST_F(RemoveDeadCodeTest, AReaderDeletedOnTheWayNoLongerKeepsAStore) {
  BasicBlock *entry = function->entryBlock();
  Temp *t = temp(fp32(4));
  // This load stands before the stores in the body, so it is no later reader that could keep them.
  Value *x = load(entry, t);
  sink(entry, x);
  // The instructions are made in the order kept, unread, later, but stand in the block as kept,
  // later, unread. The outcome follows the order of making: kept is asked about first, then the
  // load goes, then later has no reader.
  Instruction *kept = store(body, x, t);
  Instruction *unread = load(body, t);
  // Made after the load, so asked about after the load went.
  Instruction *later = IRBuilder::before(unread).store(x, t, SourceLocation{});
  run();
  EXPECT_TRUE(linkedIn(body, kept)) << "asked while the unread load still followed it";
  EXPECT_FALSE(linkedIn(body, unread));
  EXPECT_FALSE(linkedIn(body, later));
}

// A vec4 result keeps only the components its users read.
TEST_F(RemoveDeadCodeTest, NarrowsVectorsToTheComponentsTheirUsersRead) {
  using Users = std::function<void(Instruction *)>;
  // Reads one component of the vector and sinks it, so that exactly this component counts as used.
  auto swizzle = [&](Instruction *v, uint32_t component) {
    ComponentSource pair{v, component};
    sink(body, IRBuilder::atEnd(body).splat(fp32(1), pair, SourceLocation{}));
  };
  struct Case {
    const char *label;
    Users users;
    uint32_t components;
  };
  // The width left is the highest component read plus one: .y alone leaves 2, as x cannot be
  // dropped from below it.
  const std::vector<Case> cases = {
      {".y only", [&](Instruction *v) { swizzle(v, 1); }, 2},
      {".x and .z",
       [&](Instruction *v) {
         // Reading x and z leaves three components: the unread y in between is kept, not packed
         // away.
         swizzle(v, 0);
         swizzle(v, 2);
       },
       3},
      {"DOT3 and .w",
       [&](Instruction *v) {
         // DOT3 alone needs the first three components, and the read of .w raises that to four.
         sink(body, IRBuilder::atEnd(body).binary(OpDot3, fp32(1), v, v, SourceLocation{}));
         swizzle(v, 3);
       },
       4},
      {"DOT2",
       [&](Instruction *v) {
         sink(body, IRBuilder::atEnd(body).binary(OpDot2, fp32(1), v, v, SourceLocation{}));
       },
       2},
      {"a reinterpreting conversion",
       [&](Instruction *v) {
         // Only the first component of the reinterpreted value is read, yet the source keeps all
         // four: the conversion counts as a reader of the whole vector.
         Value *bits =
             IRBuilder::atEnd(body).reinterpret(vec(ElementInt32, 4), v, SourceLocation{});
         sink(body,
              IRBuilder::atEnd(body).splat(vec(ElementInt32, 1), {bits, 0}, SourceLocation{}));
       },
       4},
      {"a store", [&](Instruction *v) { sink(body, v); }, 4},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.label);
    // The user lambdas reach the body block through the fixture, so they build into the new block
    // after each setup.
    TearDown();
    SetUp();
    Value *x = load(function->entryBlock(), temp(fp32(4)));
    Instruction *sum = binary(body, OpAdd, x, x);
    c.users(sum);
    run();
    ASSERT_TRUE(linkedIn(body, sum));
    // The same instruction is still linked and its own type has changed, so the narrowing happens
    // in place.
    EXPECT_EQ(Type::asVector(sum->type())->count(), c.components);
  }
}

} // namespace

} // namespace shadelint::passtest
