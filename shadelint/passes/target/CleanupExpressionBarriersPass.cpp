/*
 * Takes the barrier intrinsics out again in one walk over every block, leaving their former users
 * to read the plain value.
 */
#include "passes/target/CleanupExpressionBarriersPass.h"

#include "ir/BasicBlock.h"
#include "ir/Function.h"
#include "passes/PassFactories.h"
#include "target/IntrinsicRecord.h"

namespace shadelint {

namespace {

// Eight consecutive indexes count as barriers, offsets 0 to 7: four fp16 component counts, then
// four fp32 ones, as barrierIndex hands them out.
bool isBarrier(const IntrinsicInstruction *intrinsic) {
  uint32_t index = intrinsic->intrinsicIndex();
  return index >= IntrinsicExprBarrier && index < IntrinsicExprBarrier + 8;
}

} // namespace

PassResult CleanupExpressionBarriersPass::runOnFunction(Function &function) {
  bool changed = false;
  for (BasicBlock *block : function.blocks()) {
    for (Instruction *instruction : block->instructions().erasable()) {
      IntrinsicInstruction *intrinsic = asIntrinsicInstruction(instruction);
      if (!intrinsic || !isBarrier(intrinsic))
        continue;
      // Uses move first, so that nothing still reads the barrier when it is erased.
      intrinsic->replaceAllUsesWith(intrinsic->operand(0));
      block->eraseInstruction(intrinsic);
      changed = true;
    }
  }
  return changedIf(changed);
}

PassRef createCleanupExpressionBarriersPass(const PassArguments &) {
  return PassRef(new CleanupExpressionBarriersPass);
}

} // namespace shadelint
