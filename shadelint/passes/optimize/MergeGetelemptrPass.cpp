#include "passes/optimize/MergeGetelemptrPass.h"

#include "ir/BasicBlock.h"
#include "ir/IRBuilder.h"
#include "passes/PassFactories.h"
#include "support/InlineVector.h"

namespace shadelint {

namespace {

// One address from the inner one's base and indices and the outer one's
// indices past the one that steps over its base pointer. The inner one is
// left for dead-code removal.
void mergeWithBase(GetElemPtrInstruction *address, GetElemPtrInstruction *base) {
  InlineVector<Value *, 8> indices;
  for (uint32_t i = 1; i < base->operandCount(); ++i)
    indices.pushBack(base->operand(i));
  for (uint32_t i = 2; i < address->operandCount(); ++i)
    indices.pushBack(address->operand(i));
  GetElemPtrInstruction *merged = IRBuilder::before(address).getElemPtr(
      address->type(), base->operand(0), indices, address->position());
  address->replaceAllUsesWith(merged);
  address->parent()->eraseInstruction(address);
}

} // namespace

PassResult MergeGetelemptrPass::runOnBlock(BasicBlock &block) {
  // A merged address names the next one's base, so a chain collapses in
  // this one walk.
  for (Instruction *instruction : block.instructions().erasable()) {
    GetElemPtrInstruction *address = asGetElemPtrInstruction(instruction);
    if (!address)
      continue;
    Value *base = address->operand(0);
    if (GetElemPtrInstruction *inner = asGetElemPtrInstruction(base)) {
      if (inner->useCount() < 2)
        mergeWithBase(address, inner);
    } else if (address->operandCount() == 2) {
      address->replaceAllUsesWith(base);
      block.eraseInstruction(address);
    }
  }
  return PassResult::Changed;
}

PassRef createMergeGetelemptrPass(const PassArguments &) {
  return PassRef(new MergeGetelemptrPass);
}

} // namespace shadelint
