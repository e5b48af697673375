/*
 * Replaces the min, max, raw load and raw store intrinsics of a block with ordinary instructions.
 * runOnBlock offers each intrinsic to lower(), which builds the equivalent in front of it and
 * returns it, or returns null to leave the intrinsic alone. Only then are the uses redirected and
 * the intrinsic erased, so its operands can still be read while the replacement is built.
 */
#include "passes/lower/LowerIntrinsicsPass.h"

#include "ir/BasicBlock.h"
#include "ir/BrokenInvariant.h"
#include "ir/IRBuilder.h"
#include "passes/PassFactories.h"
#include "target/IntrinsicRecord.h"

namespace shadelint {

namespace {

// The end is excluded, so ranges that share a bound do not overlap: IntrinsicMax itself falls in
// the second range tested below, not in the first.
bool inRange(uint32_t index, uint32_t first, uint32_t end) { return index >= first && index < end; }

// Raw addresses point into writable memory that may alias anything, so the
// pointer carries the may-alias flag.
const Type *rawPointerTo(const Type *type, const Instruction *intrinsic) {
  if (!type->isVector())
    brokenInvariant("a raw memory access of a composite type", intrinsic);
  return getPointerType(type, AddressSpaceWritable, 1);
}

// The instruction that does the intrinsic's work, before it; null when the
// intrinsic stays.
Value *lower(IntrinsicInstruction *intrinsic) {
  uint32_t index = intrinsic->intrinsicIndex();
  IRBuilder builder = IRBuilder::before(intrinsic);
  SourceLocation position = intrinsic->position();
  if (inRange(index, IntrinsicMin, IntrinsicMax) || inRange(index, IntrinsicMax, IntrinsicPixelX)) {
    Opcode opcode = index < IntrinsicMax ? OpMin : OpMax;
    return builder.binary(opcode, intrinsic->type(), intrinsic->operand(0), intrinsic->operand(1),
                          position);
  }
  if (inRange(index, IntrinsicMemLoad, IntrinsicMemStore)) {
    const Type *pointer = rawPointerTo(intrinsic->type(), intrinsic);
    Value *address = builder.convert(pointer, intrinsic->operand(0), position);
    return builder.load(intrinsic->type(), address, position);
  }
  if (inRange(index, IntrinsicMemStore, IntrinsicU8ToFloatScale)) {
    // A store takes its pointer type from the value written, operand 1, where the load above uses
    // its own result type.
    Value *value = intrinsic->operand(1);
    if (!value)
      brokenInvariant("a raw store without a value", intrinsic);
    const Type *pointer = rawPointerTo(value->type(), intrinsic);
    Value *address = builder.convert(pointer, intrinsic->operand(0), position);
    return builder.store(value, address, position);
  }
  return nullptr;
}

} // namespace

PassResult LowerIntrinsicsPass::runOnBlock(BasicBlock &block) {
  for (Instruction *instruction : block.instructions().erasable()) {
    IntrinsicInstruction *intrinsic = dynCast<IntrinsicInstruction>(instruction);
    if (!intrinsic)
      continue;
    Value *replacement = lower(intrinsic);
    if (!replacement)
      continue;
    // The uses move over first, so that nothing still refers to the intrinsic when it is erased.
    intrinsic->replaceAllUsesWith(replacement);
    block.eraseInstruction(intrinsic);
  }
  return PassResult::Changed;
}

PassRef createLowerIntrinsicsPass(const PassArguments &) {
  return PassRef(new LowerIntrinsicsPass);
}

} // namespace shadelint
