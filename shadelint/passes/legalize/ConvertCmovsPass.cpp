/*
 * Walks a function's CMOVs and sorts them by the element types they compare and select. Those with
 * a kept float format on both sides stay, and are rewritten on the spot when the formats differ
 * and unification is on. The others are gathered and, if that is enabled, turned into branches
 * after the walk.
 */
#include "passes/legalize/ConvertCmovsPass.h"

#include "ir/BasicBlock.h"
#include "ir/BrokenInvariant.h"
#include "ir/Constant.h"
#include "ir/ConstantFolder.h"
#include "ir/ControlFlow.h"
#include "ir/Function.h"
#include "ir/IRBuilder.h"
#include "ir/ValueUtils.h"
#include "passes/PassFactories.h"

#include <set>

namespace shadelint {

namespace {

ElementType elementOf(const Value *value) {
  if (!value)
    brokenInvariant("a CMOV has an empty operand");
  return vectorElement(value);
}

bool isKeptFloat(ElementType element) {
  return element == ElementFp64 || element == ElementFp32 || element == ElementFp16;
}

// The value's own component count in another element format.
const Type *inFormat(const Value *value, ElementType element) {
  return getVectorType(element, Type::asVector(value->type())->count());
}

} // namespace

// Called only with two different kept formats. Comparing fp16 and selecting fp32 widens the two
// compared operands; comparing fp32 and selecting fp16 widens both choices and converts the result
// back to fp16, so users still see the original type.
void ConvertCmovsPass::unifyFormats(CondMoveInstruction *move) {
  ElementType compared = elementOf(move->operand(0));
  ElementType selected = elementOf(move);
  Value *replacement = nullptr;
  // A lower code is the wider format: the CMOV works in the wider one.
  if (selected < compared) {
    Value *left = convertFolded(move->operand(0), inFormat(move->operand(0), selected), move);
    Value *right = convertFolded(move->operand(1), inFormat(move->operand(1), selected), move);
    replacement =
        IRBuilder::before(move).condMove(move->type(), move->condition(), left, right,
                                         move->operand(2), move->operand(3), move->position());
  } else {
    const Type *wide = inFormat(move, compared);
    Value *ifTrue = convertFolded(move->operand(2), wide, move);
    Value *ifFalse = convertFolded(move->operand(3), wide, move);
    auto *wideMove =
        IRBuilder::before(move).condMove(wide, move->condition(), move->operand(0),
                                         move->operand(1), ifTrue, ifFalse, move->position());
    replacement = IRBuilder::before(move).convert(move->type(), wideMove, move->position());
  }
  move->replaceAllUsesWith(replacement);
  move->parent()->eraseInstruction(move);
}

PassResult ConvertCmovsPass::runOnFunction(Function &function) {
  // Filled during the walk and lowered after it, since branches need new blocks and would disturb
  // the list being walked. Ordering by value id keeps the lowering order repeatable.
  std::set<CondMoveInstruction *, ByValueId> toLower;
  bool unified = false;
  for (BasicBlock *block = function.exitBlock()->previous();
       block && block != function.entryBlock(); block = block->previous()) {
    for (Instruction *instruction : block->instructions().erasable()) {
      auto *move = dynCast<CondMoveInstruction>(instruction);
      if (!move)
        continue;
      ElementType compared = elementOf(move->operand(0));
      ElementType selected = elementOf(move);
      // One side outside the kept formats is enough to send a CMOV to the branches, for example an
      // int32 comparison that chooses fp32 values.
      if (isKeptFloat(compared) && isKeptFloat(selected)) {
        if (compared != selected && unifyFormats_) {
          unifyFormats(move);
          unified = true;
        }
      } else if (lowerToBranches_) {
        toLower.insert(move);
      }
    }
  }
  for (CondMoveInstruction *move : toLower)
    convertCondMoveToBranches(move);
  return changedIf(unified || !toLower.empty());
}

PassRef createConvertCmovsPass(const PassArguments &arguments) {
  // A number that was not passed counts as off.
  auto flag = [&](size_t i) { return i < arguments.numbers.size() && arguments.numbers[i] != 0; };
  return PassRef(new ConvertCmovsPass(flag(0), flag(1)));
}

} // namespace shadelint
