/*
 * Checks that a write to a read-only uniform is redirected to a temporary that the entry function
 * fills from the uniform. The single test builds an entry without a body and a helper with two
 * stores, runs the pass, then inspects the temporary, the stores and the block added to the entry.
 */
#include "IrTestSupport.h"

#include "ir/AddressUtils.h"
#include "ir/Storage.h"
#include "passes/legalize/LegalizeConstantWritesPass.h"

#include <gtest/gtest.h>

using namespace shadelint;
using namespace shadelint::irtest;

namespace {

class LegalizeConstantWritesTest : public IrFixture {};

// An entry function without a body gets one that holds the copy and leads
// on to the exit; a helper's write goes to the temporary. The member of a
// read-write buffer is left alone.
TEST_F(LegalizeConstantWritesTest, AnEmptyEntryGetsABlockForTheCopy) {
  BasicBlock *entry = function->entryBlock();
  BasicBlock *exit = function->exitBlock();
  // Entry leads straight to exit, so there is no block between them that could take the copy.
  addEdge(entry, exit);
  IRBuilder::atEnd(entry).branch({});
  const Type *float4 = fp32(4);
  auto *readOnly = ConstantBuffer::create(module.get(), BufferDefault, 2, 0, false, false);
  auto *readWrite = ConstantBuffer::create(module.get(), 4, 2, 1, false, false);
  auto *uniform = ConstantVariable::create(readOnly, ptr(float4, AddressSpaceConstant), "u", {});
  auto *shared = ConstantVariable::create(readWrite, ptr(float4, AddressSpaceWritable), "w", {});

  Function *helper = Function::create(module.get(), "helper", FunctionCalled, nullptr, {});
  BasicBlock *body = BasicBlock::create(helper, "body", {});
  StoreInstruction *write = IRBuilder::atEnd(body).store(floats({1, 2, 3, 4}), uniform, {});
  StoreInstruction *kept = IRBuilder::atEnd(body).store(floats({1, 2, 3, 4}), shared, {});

  EXPECT_NE(LegalizeConstantWritesPass().runOnModule(*module), PassResult::Failed);

  ASSERT_EQ(module->temps().count(), 1u);
  Temp *copy = module->temps().first();
  EXPECT_STREQ(copy->name(), "u");
  EXPECT_EQ(copy->type(), ptr(float4, AddressSpaceLocal));
  // The store is kept and only its pointer changes, so the instruction held from before the pass
  // can still be examined.
  EXPECT_EQ(write->pointer(), copy);
  EXPECT_EQ(kept->pointer(), shared);

  // The new block must sit right after entry in the block list as well as between entry and exit
  // in the graph. Both directions of the edges are checked, so a leftover edge from entry to exit
  // would be noticed.
  BasicBlock *added = entry->next();
  ASSERT_NE(added, exit);
  EXPECT_EQ(entry->successorCount(), 1u);
  EXPECT_EQ(entry->successor(0), added);
  ASSERT_EQ(added->successorCount(), 1u);
  EXPECT_EQ(added->successor(0), exit);
  ASSERT_EQ(exit->predecessorCount(), 1u);
  EXPECT_EQ(exit->predecessor(0), added);
  // The copy reads the uniform and writes the temporary, then the branch.
  EXPECT_EQ(added->lastInstruction()->opcode(), OpBr);
  bool readsUniform = false;
  bool writesCopy = false;
  // Loads and stores are matched by the base of their pointer, so the test accepts a copy made
  // whole or in parts.
  for (Instruction *instruction : added->instructions()) {
    instruction->verify();
    if (auto *load = dynCast<LoadInstruction>(instruction))
      readsUniform |= getPointerBase(load->pointer()) == uniform;
    if (auto *store = dynCast<StoreInstruction>(instruction))
      writesCopy |= getPointerBase(store->pointer()) == copy;
  }
  EXPECT_TRUE(readsUniform);
  EXPECT_TRUE(writesCopy);
}

} // namespace
