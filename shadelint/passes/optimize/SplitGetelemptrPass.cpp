#include "passes/optimize/SplitGetelemptrPass.h"

#include "ir/BasicBlock.h"
#include "ir/BrokenInvariant.h"
#include "ir/Constant.h"
#include "ir/IRBuilder.h"
#include "ir/Type.h"
#include "passes/PassFactories.h"

#include <vector>

namespace shadelint {

namespace {

// The first variable index among those after the leading one and before the
// last; 0 when there is none.
uint32_t firstVariableInnerIndex(const GetElemPtrInstruction *address) {
  for (uint32_t i = 2; i + 1 < address->operandCount(); ++i) {
    if (!address->operand(i)->isConstant())
      return i;
  }
  return 0;
}

// The pointer to what operands 1..last of the address select, in the address
// space and with the attribute of the address's own type.
const Type *pointerToSelected(const GetElemPtrInstruction *address, uint32_t last) {
  const Type *current = address->operand(0)->type();
  for (uint32_t i = 1; i <= last; ++i) {
    const CompositeType *composite = Type::asComposite(current);
    if (!composite)
      brokenInvariant("a GETELEMPTR indexes past its type", address);
    current = composite->indexedElementType(address->operand(i));
  }
  const PointerType *own = Type::asPointer(address->type());
  if (!own)
    brokenInvariant("a GETELEMPTR breaks its operand or type rules", address);
  return getPointerType(current, own->addressSpace(), own->attribute());
}

} // namespace

PassResult SplitGetelemptrPass::runOnBlock(BasicBlock &block) {
  for (Instruction *instruction : block.instructions().erasable()) {
    if (GetElemPtrInstruction *address = asGetElemPtrInstruction(instruction))
      split(address);
  }
  return PassResult::Changed;
}

void SplitGetelemptrPass::split(GetElemPtrInstruction *address) {
  while (uint32_t variable = firstVariableInnerIndex(address)) {
    const SourceLocation position = address->position();
    std::vector<Value *> indices;
    for (uint32_t i = 1; i <= variable; ++i)
      indices.push_back(address->operand(i));
    IRBuilder builder = IRBuilder::before(address);
    GetElemPtrInstruction *head = builder.getElemPtr(pointerToSelected(address, variable),
                                                     address->operand(0), indices, position);
    // The head already stepped over the leading index; the rest starts at
    // what it points to.
    Value *leading = address->operand(1);
    int64_t value = 0;
    if (!constantIndexValue(leading, &value) || value != 0)
      leading = getSplatConstantFromInt(address->getModule(), leading->type(), 0);
    indices.assign({leading});
    for (uint32_t i = variable + 1; i < address->operandCount(); ++i)
      indices.push_back(address->operand(i));
    GetElemPtrInstruction *rest = builder.getElemPtr(address->type(), head, indices, position);
    address->replaceAllUsesWith(rest);
    address->parent()->eraseInstruction(address);
    address = rest;
  }
}

PassRef createSplitGetelemptrPass(const PassArguments &) {
  return PassRef(new SplitGetelemptrPass());
}

} // namespace shadelint
