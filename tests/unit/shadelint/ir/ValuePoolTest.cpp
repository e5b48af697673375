/*
 * Checks the pool that IR values live in: which freed slots are reused, that live slots stay
 * apart, that the memory counts against the allocator's ceiling, and how an object is traced back
 * to its pool or the heap. The first tests drive a ValuePool or a ValuePoolScope directly, and the
 * ModulePoolTest ones use the pool that is current while the fixture's module lives. Memory is
 * always released with the size it was requested with. bytesInUse follows the live slots, while
 * reservedBytes tells what the pool holds in total.
 */
#include "ir/ValuePool.h"

#include "IrTestSupport.h"
#include "TestSupport.h"
#include "support/AllocatorCeiling.h"
#include "support/FatalError.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
// GCC announces the sanitizer by a macro and Clang through __has_feature. The second check is
// nested because a preprocessor without __has_feature could not parse a call to it in the same
// condition.
#define POOL_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define POOL_TEST_ASAN 1
#endif
#endif
#ifdef POOL_TEST_ASAN
#include <sanitizer/asan_interface.h>
#endif

using namespace shadelint;
using shadelint::irtest::id;
using shadelint::irtest::IrFixture;
using shadelint::irtest::printed;
using shadelint::testutil::fatalCodeOf;

namespace {

TEST(ValuePoolTest, FreedSlotsAreReusedOnlyForTheirOwnSize) {
  ValuePool pool;
  // first is allocated and freed, then second is requested, and reused tells whether the same
  // address must come back. 20 rounds up to 24 and 1 to 8, so those pairs share a slot size; 88
  // and 96 do not, and the freed slot stays unused even though it would be large enough.
  struct Case {
    size_t first;
    size_t second;
    bool reused;
  };
  // Sizes round up to the granule.
  const Case cases[] = {
      {24, 24, true}, {20, 24, true},   {24, 32, false},
      {1, 8, true},   {512, 512, true}, {96, 88, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.first << " then " << c.second);
    void *block = pool.allocate(c.first);
    // Writes over the full requested size, so the reuse that follows has to work on a slot whose
    // bytes were all changed.
    std::memset(block, 0xab, c.first);
    pool.release(block, c.first);
    void *again = pool.allocate(c.second);
    if (c.reused)
      EXPECT_EQ(again, block);
    else
      EXPECT_NE(again, block);
    pool.release(again, c.second);
  }
  EXPECT_EQ(pool.bytesInUse(), 0u);
}

TEST(ValuePoolTest, LiveSlotsNeverOverlap) {
  ValuePool pool;
  std::vector<std::pair<char *, size_t>> live;
  for (size_t i = 0; i < 3000; ++i) {
    // Runs through 15 sizes from 8 to 568 and then repeats, so a freed size is asked for again:
    // block 1 has 48 bytes, and so does block 16.
    size_t size = 8 + (i * 40) % 600;
    char *block = static_cast<char *>(pool.allocate(size));
    // The fill value comes from the low seven bits of the index. Neighbouring blocks therefore
    // differ, and the value fits a char whether or not char is signed.
    std::memset(block, int(i & 0x7f), size);
    live.emplace_back(block, size);
    // Free every third one so later requests come from the free lists.
    if (i % 3 == 2) {
      pool.release(live[i - 1].first, live[i - 1].second);
      // Null marks the block as released, so the later loops neither read it nor release it twice.
      live[i - 1].first = nullptr;
    }
  }
  for (size_t i = 0; i < live.size(); ++i) {
    if (!live[i].first)
      continue;
    for (size_t k = 0; k < live[i].second; ++k)
      ASSERT_EQ(live[i].first[k], char(i & 0x7f)) << "block " << i << " was overwritten";
  }
  for (auto &[block, size] : live)
    if (block)
      pool.release(block, size);
  EXPECT_EQ(pool.bytesInUse(), 0u);
}

TEST(ValuePoolTest, BlocksCountAgainstTheAllocatorCeiling) {
  // The ceiling is shared state that outlasts this test, so the old value has to be put back.
  uint64_t saved = allocationCeiling();
  ValuePool pool;
  uint64_t before = liveAllocatedBytes();
  // One allocation makes the pool reserve its first memory, which stays reserved after the release
  // and must show up in the allocator's live total.
  pool.release(pool.allocate(64), 64);
  EXPECT_GE(liveAllocatedBytes(), before + pool.reservedBytes());
  EXPECT_GT(pool.reservedBytes(), 0u);

  // With no room left under the ceiling the pool ends the run as out of
  // memory once its block is used up, like any other allocation.
  setAllocationCeiling(liveAllocatedBytes() + 1024);
  // The loop asks for 25.6 million bytes with 1024 to spare, so it is meant to be cut short by the
  // fatal error long before its last round.
  int code = fatalCodeOf([&] {
    for (int i = 0; i < 100000; ++i)
      pool.allocate(256);
  });
  setAllocationCeiling(saved);
  EXPECT_EQ(code, FatalOutOfMemory);
}

TEST(ValuePoolTest, OwnedObjectsFindTheirPoolOrTheHeap) {
  // No pool is current yet, so this comes from the heap and has no owner.
  void *onHeap = ValuePool::allocateOwned(40);
  EXPECT_EQ(ValuePool::ownerOf(onHeap), nullptr);
  {
    ValuePoolScope scope;
    void *pooled = ValuePool::allocateOwned(40);
    EXPECT_EQ(ValuePool::ownerOf(pooled), &scope.pool());
    // Takes extra memory from wherever the given object came from. The object's 40 bytes and these
    // 100 give the 140 expected below.
    void *beside = ValuePool::allocateBeside(pooled, 100);
    EXPECT_GE(scope.pool().bytesInUse(), 140u);
    // The extra memory goes first, because its release is given the object to find the owner by.
    ValuePool::releaseBeside(pooled, beside, 100);
    ValuePool::releaseOwned(pooled, 40);
    EXPECT_EQ(scope.pool().bytesInUse(), 0u);
    // Made before the scope, it still goes back to the heap.
    ValuePool::releaseOwned(onHeap, 40);
  }
  EXPECT_EQ(ValuePool::current(), nullptr);
}

#ifdef POOL_TEST_ASAN
// Pooled memory must not hide a read of an erased value from the sanitizer.
TEST(ValuePoolTest, FreedSlotsArePoisonedUntilReused) {
  ValuePool pool;
  char *block = static_cast<char *>(pool.allocate(48));
  EXPECT_FALSE(__asan_region_is_poisoned(block, 48));
  pool.release(block, 48);
  EXPECT_TRUE(__asan_address_is_poisoned(block));
  // Byte 47 is the last of the slot, so the two checks cover both ends.
  EXPECT_TRUE(__asan_address_is_poisoned(block + 47));
  EXPECT_EQ(pool.allocate(48), block);
  EXPECT_FALSE(__asan_region_is_poisoned(block, 48));
  pool.release(block, 48);
}
#endif

class ModulePoolTest : public IrFixture {
protected:
  // Usable only while the fixture's module lives, since current() is null once the module is gone.
  ValuePool &pool() { return *ValuePool::current(); }
};

TEST_F(ModulePoolTest, InstructionsOperandsAndBlocksComeFromTheModulesPool) {
  ValuePool *modulePool = ValuePool::current();
  ASSERT_NE(modulePool, nullptr);
  BasicBlock *block = newBlock("body");
  LoadInstruction *value = valueOf(block, fp32(4));
  // Taken once the block and the value exist, so the later difference belongs to the new
  // instruction alone.
  size_t before = modulePool->bytesInUse();
  BinaryInstruction *sum =
      IRBuilder::atEnd(block).binary(OpAdd, fp32(4), value, value, SourceLocation{});
  EXPECT_EQ(ValuePool::ownerOf(sum), modulePool);
  EXPECT_EQ(ValuePool::ownerOf(block), modulePool);
  // The instruction and its two operand slots.
  EXPECT_GE(modulePool->bytesInUse(), before + sizeof(BinaryInstruction) + 2 * sizeof(Use));

  // Growing the operand list keeps the values read so far.
  sum->setOperandCount(5);
  EXPECT_EQ(sum->operand(0), value);
  EXPECT_EQ(sum->operand(1), value);
  EXPECT_EQ(sum->operand(4), nullptr);
  EXPECT_EQ(value->useCount(), 2u);
  sum->setOperandCount(2);

  block->eraseInstruction(sum);
  // Back to the exact figure from before, so the storage of the grown operand list was returned
  // along with the instruction.
  EXPECT_EQ(modulePool->bytesInUse(), before);
  EXPECT_EQ(value->useCount(), 0u);
}

TEST_F(ModulePoolTest, ErasedInstructionsMemoryIsReused) {
  BasicBlock *block = newBlock("body");
  LoadInstruction *value = valueOf(block, fp32(4));
  std::vector<Instruction *> first;
  for (int i = 0; i < 50; ++i)
    first.push_back(IRBuilder::atEnd(block).unary(OpNeg, fp32(4), value, SourceLocation{}));
  // Measured with 50 instructions alive, which is also the peak of each round below. 200 rounds
  // create 10000 more, and an unchanged figure shows that they fit in freed slots.
  size_t reserved = pool().reservedBytes();
  for (int round = 0; round < 200; ++round) {
    for (Instruction *instruction : first)
      block->eraseInstruction(instruction);
    first.clear();
    for (int i = 0; i < 50; ++i)
      first.push_back(IRBuilder::atEnd(block).unary(OpNeg, fp32(4), value, SourceLocation{}));
  }
  EXPECT_EQ(pool().reservedBytes(), reserved);
  EXPECT_EQ(value->useCount(), 50u);
}

// The inliner moves a callee's blocks into its caller and then erases the
// callee: what moved lives on in the module's pool.
TEST_F(ModulePoolTest, BlocksMovedOutOfAnErasedFunctionStayValid) {
  Function *callee =
      Function::create(module.get(), "callee", FunctionCalled, nullptr, SourceLocation{});
  BasicBlock *moved = BasicBlock::create(callee, "moved", SourceLocation{});
  LoadInstruction *load = valueOf(moved, fp32(2));
  UnaryInstruction *negated = IRBuilder::atEnd(moved).unary(OpNeg, fp32(2), load, SourceLocation{});
  // The block has to leave the callee before the callee is erased, or it would go down with it.
  moved->moveToFunction(function);
  Function *doomed[] = {callee};
  module->eraseFunctions(doomed);

  EXPECT_EQ(moved->parent(), function);
  EXPECT_EQ(negated->operand(0), load);
  // The use list must survive as well as the operands: it links load back to its user in the moved
  // block.
  EXPECT_EQ(load->firstUse()->user(), negated);
  EXPECT_EQ(printed(negated), id(negated) + " 2/fp32 NEG " + id(load));
  moved->eraseInstruction(negated);
  EXPECT_EQ(load->useCount(), 0u);
}

TEST_F(ModulePoolTest, TheModuleRemovesItsPoolWhenItDies) {
  ValuePool *modulePool = ValuePool::current();
  ASSERT_NE(modulePool, nullptr);
  // function points into the module, so it is cleared before the module is destroyed.
  function = nullptr;
  module.reset();
  EXPECT_EQ(ValuePool::current(), nullptr);
}

} // namespace
