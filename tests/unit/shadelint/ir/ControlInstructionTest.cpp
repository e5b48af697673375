/*
 * Builds single instructions through IRBuilder and asks verify for a verdict on each. Building
 * mostly accepts empty operand slots, so a test can start with an incomplete instruction, fill or
 * change one thing at a time and watch the verdict turn. For PHIs and terminators the verdict also
 * depends on the edges of their block, so the order of the addEdge, removeEdge and redirectEdge
 * calls is part of each case. Some misuse is fatal already while building or cloning, and that is
 * checked through fatalCodeOf. Printed text, clones and side-effect flags are covered along the
 * way.
 */
#include "ir/GraphCheck.h"
#include "ir/Instruction.h"

#include "IrTestSupport.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

using namespace shadelint;
using shadelint::irtest::id;
using shadelint::irtest::IrFixture;
using shadelint::irtest::printed;
using shadelint::testutil::fatalCodeOf;

namespace {

// verify reports a problem by a fatal error and not by a return value. Code 0 means that none was
// raised, and any other code counts as a refusal.
bool verifies(const Instruction *instruction) {
  return fatalCodeOf([&] { instruction->verify(); }) == 0;
}

class ControlInstructionTest : public IrFixture {
protected:
  // The base SetUp makes the function that is used here. body hangs off the entry block, and the
  // terminator test relies on that when it reaches body as the entry's first successor.
  void SetUp() override {
    IrFixture::SetUp();
    body = newBlock("body");
    addEdge(function->entryBlock(), body);
  }
  Value *v(const Type *type) { return valueOf(body, type); }
  Value *sampler(SamplerDimension dimension) { return v(getSamplerType(dimension)); }
  // Only TEXLDG has slots 2 and 3, and both get the same gradient. For the other opcodes the
  // gradient argument is ignored.
  TextureLoadInstruction *texture(Opcode opcode, bool pcf, Value *s, Value *coordinates,
                                  Value *gradient = nullptr) {
    auto *load = IRBuilder::atEnd(body).textureLoad(opcode, fp32(4), pcf, false, {s, coordinates},
                                                    SourceLocation{});
    if (opcode == OpTexldg) {
      load->setOperandValue(2, gradient);
      load->setOperandValue(3, gradient);
    }
    return load;
  }

  BasicBlock *body = nullptr;
};

TEST_F(ControlInstructionTest, PhisLeadTheirBlockWithOneSlotPerPredecessor) {
  BasicBlock *join = newBlock("join");
  addEdge(body, join);
  addEdge(newBlock(), join);
  addEdge(newBlock(), join);
  ASSERT_EQ(join->predecessorCount(), 3u);

  auto *first = IRBuilder::atEnd(join).phi(fp32(2), {}, SourceLocation{});
  auto *second = IRBuilder::atEnd(join).phi(fp32(2), {}, SourceLocation{});
  auto *add = IRBuilder::atEnd(join).binary(OpAdd, fp32(2), nullptr, nullptr, SourceLocation{});
  // third is requested after add but still lands in front of it. Appending a PHI puts it behind
  // the last PHI of the block, which keeps the PHIs together at the top.
  auto *third = IRBuilder::atEnd(join).phi(fp32(2), {}, SourceLocation{});
  EXPECT_EQ(join->firstInstruction(), first);
  EXPECT_EQ(first->next(), second);
  EXPECT_EQ(second->next(), third);
  EXPECT_EQ(third->next(), add);
  EXPECT_EQ(join->firstNonPhi(), add);
  // The operand list was empty, so the three slots come from the three predecessors.
  EXPECT_EQ(first->operandCount(), 3u);
  EXPECT_TRUE(verifies(first)); // empty inputs are accepted

  // The PHI yields 2/fp32. An input with four components is wide enough, one with a single
  // component is too narrow, and a 2/fp16 input has the wrong element type.
  first->setOperandValue(0, v(fp32(4)));
  EXPECT_TRUE(verifies(first));
  first->setOperandValue(1, v(fp32(1)));
  EXPECT_FALSE(verifies(first));
  first->setOperandValue(1, v(vec(ElementFp16, 2)));
  EXPECT_FALSE(verifies(first));
  // Slot 1 is emptied first, which is valid, so that the refusal below comes from the operand
  // count alone.
  first->setOperandValue(1, nullptr);
  first->setOperandCount(4); // one input more than the block has edges
  EXPECT_FALSE(verifies(first));
  first->setOperandCount(3);
  // The count is back at three, yet cloning a PHI is still fatal.
  EXPECT_EQ(fatalCodeOf([&] { first->cloneBefore(add); }), FatalInternal);
  EXPECT_EQ(printed(second), id(second) + " 2/fp32 PHI INVALID, INVALID, INVALID");

  // For samplers the dimension has to agree as well: the 2D input fits and the cube input does
  // not.
  auto *samplerPhi = IRBuilder::atEnd(join).phi(getSamplerType(SamplerDim2D), {}, SourceLocation{});
  samplerPhi->setOperandValue(0, sampler(SamplerDim2D));
  samplerPhi->setOperandValue(1, sampler(SamplerDimCube));
  EXPECT_FALSE(verifies(samplerPhi));
}

TEST_F(ControlInstructionTest, CallsNameTheirCalleeAndNeedEveryArgument) {
  Function *leaf = Function::create(module.get(), "f", FunctionCalled, nullptr, SourceLocation{});
  auto *bare = IRBuilder::atEnd(body).call(leaf, {}, SourceLocation{});
  // A call without arguments still prints the comma and the space after the name of the callee.
  EXPECT_EQ(printed(bare), id(bare) + " void CALL 'f', ");
  EXPECT_TRUE(verifies(bare));
  EXPECT_TRUE(bare->hasSideEffects());
  EXPECT_TRUE(bare->isOrderDependent());
  EXPECT_EQ(bare->getCalledFunction(), leaf);
  EXPECT_EQ(leaf->useCount(), 1u);

  Function *shade =
      Function::create(module.get(), "shade", FunctionCalled, nullptr, SourceLocation{});
  // The arguments are created before the call is built, because the call takes its number of
  // operand slots from the callee.
  Argument::create(shade, ptr(fp32(4)), "a", ArgumentIn, SourceLocation{});
  Argument::create(shade, ptr(fp32(4)), "b", ArgumentOut, SourceLocation{});
  auto *call = IRBuilder::atEnd(body).call(shade, {}, SourceLocation{});
  ASSERT_EQ(call->operandCount(), 2u);
  Value *x = slot(body, fp32(4));
  call->setOperandValue(0, x);
  // Slot 1 is still empty. A PHI accepts that, a call does not.
  EXPECT_FALSE(verifies(call));
  call->setOperandValue(1, x);
  EXPECT_TRUE(verifies(call));
  EXPECT_EQ(printed(call), id(call) + " void CALL 'shade', " + id(x) + ", " + id(x));

  auto *copy = static_cast<CallInstruction *>(call->cloneBefore(bare));
  EXPECT_EQ(copy->getCalledFunction(), shade);
  EXPECT_EQ(copy->operand(1), x);
  // Each call counts as a use of its callee and of its operands, so both the copy and the original
  // have to be erased before the counts below can reach 0.
  body->eraseInstruction(copy);
  body->eraseInstruction(call);
  EXPECT_EQ(shade->useCount(), 0u);
  EXPECT_EQ(x->useCount(), 0u);
}

TEST_F(ControlInstructionTest, InstrumentProbesAndMarkers) {
  Value *x = slot(body, fp32(1));
  // This kind comes with one slot for the value it observes, and the probe is refused until that
  // slot is filled.
  auto *probe = IRBuilder::atEnd(body).instrument(InstrumentValue, 3, nullptr, SourceLocation{});
  EXPECT_FALSE(verifies(probe));
  probe->setOperandValue(0, x);
  EXPECT_TRUE(verifies(probe));
  EXPECT_EQ(printed(probe), id(probe) + " void INSTRM " + id(x) + ", id:3 ");
  // The entry and call kinds are pure markers and have no operand slot, so they verify without
  // one. The condition kind below has one slot, like the value kind.
  auto *marker = IRBuilder::atEnd(body).instrument(InstrumentEntry, 0, nullptr, SourceLocation{});
  EXPECT_EQ(marker->operandCount(), 0u);
  EXPECT_TRUE(verifies(marker));
  EXPECT_EQ(IRBuilder::atEnd(body)
                .instrument(InstrumentCall, 1, nullptr, SourceLocation{})
                ->operandCount(),
            0u);
  EXPECT_EQ(IRBuilder::atEnd(body)
                .instrument(InstrumentCondition, 1, nullptr, SourceLocation{})
                ->operandCount(),
            1u);
  auto *local = IRBuilder::atEnd(body).instrument(InstrumentLocal, 9, x, SourceLocation{});
  // The clone has to carry over the kind and the probe id, neither of which is an operand.
  auto *copy = static_cast<InstrumentInstruction *>(local->cloneAppend(body));
  EXPECT_EQ(copy->instrumentKind(), InstrumentLocal);
  EXPECT_EQ(copy->probeId(), 9u);
  EXPECT_TRUE(probe->hasSideEffects());
}

TEST_F(ControlInstructionTest, IntrinsicsMatchTheirRecords) {
  const Type *u8x4 = vec(ElementUint8, 4);
  auto *min4 = IRBuilder::atEnd(body).intrinsic(22, u8x4, {}, SourceLocation{}); // two u8x4
  // The two slots come from the record of intrinsic 22, since no operands were passed.
  ASSERT_EQ(min4->operandCount(), 2u);
  min4->setOperandValue(0, v(u8x4));
  EXPECT_FALSE(verifies(min4));
  min4->setOperandValue(1, v(u8x4));
  EXPECT_TRUE(verifies(min4));
  EXPECT_EQ(printed(min4).substr(id(min4).size()),
            " 4/uint8 _MIN " + id(min4->operand(0)) + ", " + id(min4->operand(1)));
  auto *narrow = IRBuilder::atEnd(body).intrinsic(22, vec(ElementUint8, 3), {}, SourceLocation{});
  narrow->setOperandValue(0, v(u8x4));
  narrow->setOperandValue(1, v(u8x4));
  EXPECT_FALSE(verifies(narrow)); // the result's count is exact

  auto *min2 = IRBuilder::atEnd(body).intrinsic(18, vec(ElementUint8, 2), {}, SourceLocation{});
  min2->setOperandValue(0, v(u8x4)); // operands need at least the count
  min2->setOperandValue(1, v(vec(ElementUint8, 2)));
  EXPECT_TRUE(verifies(min2));
  // The number of components fits, but the element type is fp32 where the record wants uint8.
  min2->setOperandValue(1, v(fp32(2)));
  EXPECT_FALSE(verifies(min2));
  min2->setOperandCount(3);
  min2->setOperandValue(2, v(u8x4));
  EXPECT_FALSE(verifies(min2));

  // Both calls get the same four uint32 scalars and differ only in the result type. The record
  // accepts a 2D sampler and refuses a cube sampler.
  auto *create2D =
      IRBuilder::atEnd(body).intrinsic(147, getSamplerType(SamplerDim2D), {}, SourceLocation{});
  for (uint32_t i = 0; i < 4; ++i)
    create2D->setOperandValue(i, v(vec(ElementUint32, 1)));
  EXPECT_TRUE(verifies(create2D));
  auto *createCube =
      IRBuilder::atEnd(body).intrinsic(147, getSamplerType(SamplerDimCube), {}, SourceLocation{});
  for (uint32_t i = 0; i < 4; ++i)
    createCube->setOperandValue(i, v(vec(ElementUint32, 1)));
  EXPECT_FALSE(verifies(createCube));

  auto *load = IRBuilder::atEnd(body).intrinsic(39, vec(ElementUint8, 1), {}, SourceLocation{});
  auto *store = IRBuilder::atEnd(body).intrinsic(66, getVoidType(), {}, SourceLocation{});
  // A load changes nothing, yet its place relative to other memory accesses counts, so it is order
  // dependent without having side effects.
  EXPECT_FALSE(load->hasSideEffects());
  EXPECT_TRUE(load->isOrderDependent());
  EXPECT_TRUE(store->hasSideEffects());
  EXPECT_EQ(static_cast<IntrinsicInstruction *>(store->cloneAppend(body))->intrinsicIndex(), 66u);
  // count is the first index past the end, as valid ones run from 0 to count - 1. It is refused
  // while building, before verify could be asked.
  uint32_t count = uint32_t(target->intrinsics().size());
  EXPECT_EQ(
      fatalCodeOf([&] { IRBuilder::atEnd(body).intrinsic(count, u8x4, {}, SourceLocation{}); }),
      FatalInternal);
}

TEST_F(ControlInstructionTest, TerminatorsFollowTheirBlocksSuccessors) {
  BasicBlock *exit = function->exitBlock();
  BasicBlock *a = newBlock();
  BasicBlock *b = newBlock();
  addEdge(body, a);
  addEdge(body, b);
  Value *x = valueOf(body, fp32(1));
  auto *brc = IRBuilder::atEnd(body).condBranch(nullptr, SourceLocation{});
  // The comparison is inserted before the branch and not appended, because the branch has to stay
  // last in the block.
  auto *cmp = IRBuilder::before(brc).compare(CondEq, x, nullptr, SourceLocation{});
  EXPECT_FALSE(verifies(brc)); // empty condition
  brc->setOperandValue(0, cmp);
  EXPECT_FALSE(verifies(cmp)); // operand 1 is still empty
  cmp->setOperandValue(1, x);

  auto *ret = IRBuilder::atEnd(a).ret(nullptr, SourceLocation{});
  EXPECT_EQ(ret->operandCount(), 0u);
  EXPECT_EQ(printed(ret), id(ret) + " void RET ");
  // A RET goes through three stages here: without a successor and with b as its successor it is
  // refused, and only with the exit as its successor does it verify.
  EXPECT_FALSE(verifies(ret)); // no successor yet
  addEdge(a, b);
  EXPECT_FALSE(verifies(ret)); // not the exit block
  redirectEdge(a, b, exit);
  EXPECT_TRUE(verifies(ret));

  auto *kill = IRBuilder::atEnd(b).kill(SourceLocation{});
  // The first successor of the entry block is body, so this edge leads from b back to body. A KILL
  // is bound to the exit in the same way as a RET.
  addEdge(b, function->entryBlock()->successor(0));
  EXPECT_FALSE(verifies(kill));
  redirectEdge(b, body, exit);
  EXPECT_TRUE(verifies(kill));
  // body now ends in BRC, and a and b both end at the exit, so the graph as a whole checks out and
  // not just the single instructions.
  EXPECT_EQ(checkFunctionGraph(function), nullptr);
  EXPECT_EQ(fatalCodeOf([&] { kill->cloneBefore(ret); }), FatalInternal);

  // A BR with two successors, or not last in its block, does not verify.
  BasicBlock *c = newBlock();
  auto *br = IRBuilder::atEnd(c).branch(SourceLocation{});
  addEdge(c, exit);
  addEdge(c, a);
  EXPECT_FALSE(verifies(br));
  // With the second edge gone, the exit is the only successor left. Unlike RET, a BR is not bound
  // to the exit, but it may lead there.
  removeEdge(c, a);
  EXPECT_TRUE(verifies(br));
  EXPECT_EQ(printed(br), id(br) + " void BR ");
  auto *after = slot(c, fp32(1));
  EXPECT_FALSE(verifies(br));
  c->eraseInstruction(after);

  // KILLC: the first successor is the exit block.
  BasicBlock *d = newBlock();
  auto *killc = IRBuilder::atEnd(d).condKill(cmp, SourceLocation{});
  addEdge(d, a);
  addEdge(d, exit);
  EXPECT_FALSE(verifies(killc));
  // Removing the edge to a and adding it again moves it behind the exit edge. The successors
  // change from a, exit to exit, a, which is the order a KILLC needs.
  removeEdge(d, a);
  addEdge(d, a);
  EXPECT_TRUE(verifies(killc));
}

TEST_F(ControlInstructionTest, MemoryAccessRules) {
  const Type *f4 = fp32(4);
  const Type *f2 = fp32(2);
  Value *p4 = slot(body, f4);
  Value *p2 = slot(body, f2);
  auto store = [&](Value *value, Value *pointer) {
    return IRBuilder::atEnd(body).store(value, pointer, SourceLocation{});
  };
  const char *names[] = {"m"};
  const Type *members[] = {f4};
  // The struct has the single member m of type 4/fp32, which is what the GETELEMPTR cases below
  // step into.
  Value *pStruct = slot(body, getStructType(1, members, names));
  Value *pSampler = slot(body, getSamplerType(SamplerDim2D));
  Value *pPointer = slot(body, ptr(f4, AddressSpaceConstant));
  // A constant variable is itself a pointer into the constant address space, so its type equals
  // what pPointer points to. p4 points to the same element type but in another space.
  Value *constant = ConstantVariable::create(module->constantBuffers().first(),
                                             ptr(f4, AddressSpaceConstant), "c", SourceLocation{});
  // make is a function so that each instruction is built only when the loop reaches its case. what
  // names the case in a failure message.
  struct Case {
    const char *what;
    std::function<Instruction *()> make;
    bool valid;
  } cases[] = {
      {"ST 2/fp32 through *4/fp32", [&] { return store(v(f2), p4); }, false},
      {"ST 4/fp32 through *2/fp32", [&] { return store(v(f4), p2); }, true},
      {"ST 4/int32 through *4/fp32", [&] { return store(v(vec(ElementInt32, 4)), p4); }, true},
      {"ST through a struct pointer", [&] { return store(v(f4), pStruct); }, false},
      {"ST a sampler", [&] { return store(sampler(SamplerDim2D), pSampler); }, true},
      {"ST a vector as a sampler", [&] { return store(v(f4), pSampler); }, false},
      {"ST a pointer of the pointee's space", [&] { return store(constant, pPointer); }, true},
      {"ST a pointer of another space", [&] { return store(p4, pPointer); }, false},
      {"LD of the pointee", [&] { return IRBuilder::atEnd(body).load(f4, p4, SourceLocation{}); },
       true},
      {"LD of another type", [&] { return IRBuilder::atEnd(body).load(f2, p4, SourceLocation{}); },
       false},
      {"GETELEMPTR keeping the space",
       [&] {
         // Operand 0 is the base pointer, so the indices start at operand 1. The first 0 stays at
         // the struct itself and the second selects its member m.
         auto *gep = IRBuilder::atEnd(body).getElemPtr(ptr(f4), pStruct, {nullptr, nullptr},
                                                       SourceLocation{});
         gep->setOperandValue(1, ints({0}));
         gep->setOperandValue(2, ints({0}));
         return gep;
       },
       true},
      {"GETELEMPTR from space 0 to 1",
       [&] {
         auto *gep = IRBuilder::atEnd(body).getElemPtr(ptr(f4, AddressSpaceConstant), pStruct,
                                                       {nullptr}, SourceLocation{});
         // The index is filled in so that the change of address space is the only reason left for
         // the refusal.
         gep->setOperandValue(1, ints({0}));
         return gep;
       },
       false},
      {"GETELEMPTR with an empty index",
       [&] {
         return IRBuilder::atEnd(body).getElemPtr(ptr(f4), pStruct, {nullptr}, SourceLocation{});
       },
       false},
  };
  for (const Case &c : cases)
    EXPECT_EQ(verifies(c.make()), c.valid) << c.what;

  // A load with a struct as its result and a GETELEMPTR whose result is not a pointer are refused
  // while building, whereas the cases in the table build and fail in verify.
  EXPECT_EQ(fatalCodeOf([&] {
              IRBuilder::atEnd(body).load(getStructType(1, members, names), nullptr,
                                          SourceLocation{});
            }),
            FatalInternal);
  EXPECT_EQ(fatalCodeOf([&] {
              IRBuilder::atEnd(body).getElemPtr(f4, nullptr, {nullptr}, SourceLocation{});
            }),
            FatalInternal);
  auto *gep = IRBuilder::atEnd(body).getElemPtr(ptr(f4), nullptr, {nullptr, nullptr, nullptr},
                                                SourceLocation{});
  // One base and three indices make four operands, and the clone keeps the slots although they are
  // empty.
  EXPECT_EQ(gep->cloneAppend(body)->operandCount(), 4u);
  auto *st = store(v(f4), p4);
  EXPECT_TRUE(st->hasSideEffects());
  EXPECT_TRUE(st->isOrderDependent());
}

TEST_F(ControlInstructionTest, TextureLoadCoordinates) {
  // coordinates and gradients are component counts, with 0 for no gradient. A cube needs 3
  // coordinates and a pcf load one more, hence 4. TEXLDP on a 2D sampler needs 2 + 1 = 3. TEXLDG
  // on a 3D sampler wants gradients with 3 components, so 2 are refused.
  struct Case {
    Opcode opcode;
    SamplerDimension dimension;
    bool pcf;
    uint32_t coordinates;
    uint32_t gradients;
    bool valid;
  } cases[] = {
      {OpTexld, SamplerDimCube, false, 3, 0, true}, {OpTexld, SamplerDimCube, false, 2, 0, false},
      {OpTexld, SamplerDimCube, true, 3, 0, false}, {OpTexld, SamplerDimCube, true, 4, 0, true},
      {OpTexldp, SamplerDim2D, false, 3, 0, true},  {OpTexldp, SamplerDim2D, false, 2, 0, false},
      {OpTexldb, SamplerDim1D, false, 3, 0, false}, {OpTexldr, SamplerDim1D, false, 4, 0, true},
      {OpTexldg, SamplerDim3D, false, 3, 3, true},  {OpTexldg, SamplerDim3D, false, 3, 2, false},
  };
  for (const Case &c : cases) {
    Value *gradient = c.gradients ? v(fp32(c.gradients)) : nullptr;
    auto *load = texture(c.opcode, c.pcf, sampler(c.dimension), v(fp32(c.coordinates)), gradient);
    EXPECT_EQ(verifies(load), c.valid)
        << opcodeName(c.opcode) << " " << samplerDimensionName(c.dimension) << " pcf " << c.pcf;
  }
  auto *plain = texture(OpTexld, false, v(fp32(4)), v(fp32(2)));
  EXPECT_FALSE(verifies(plain)); // operand 0 must be a sampler

  Value *s = sampler(SamplerDim2D);
  // Three components fit a 2D pcf load: two coordinates and one more for pcf.
  Value *uv = v(fp32(3));
  auto *pcf =
      IRBuilder::atEnd(body).textureLoad(OpTexld, fp32(4), true, true, {s, uv}, SourceLocation{});
  EXPECT_EQ(printed(pcf), id(pcf) + " 4/fp32 TEXLD.pcf.explicit " + id(s) + ", " + id(uv));
  // Both flags have to survive cloning, since they are kept apart from the operands and would not
  // come along with them.
  auto *copy = static_cast<TextureLoadInstruction *>(pcf->cloneAppend(body));
  EXPECT_TRUE(copy->isPcf());
  EXPECT_TRUE(copy->isExplicit());
  // TEXLDG has four slots even when the operand list is empty: sampler, coordinates and two
  // gradients.
  EXPECT_EQ(IRBuilder::atEnd(body)
                .textureLoad(OpTexldg, fp32(4), false, false, {}, SourceLocation{})
                ->operandCount(),
            4u);
}

} // namespace
