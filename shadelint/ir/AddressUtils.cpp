/*
 * Works on addresses built from chains of GetElemPtr instructions: finds the base, turns constant
 * indices into an offset counted in leaves, lists the pointers written or the users of one, and
 * copies aggregates leaf by leaf. flattenGetElemPtrChain merges a chain into one index list, and
 * getConstantLeafOffset walks the types with it. Pointer types are walked as composites as well,
 * so index lists and copy paths begin with a step through the pointer itself.
 */
#include "ir/AddressUtils.h"

#include "ir/BasicBlock.h"
#include "ir/BrokenInvariant.h"
#include "ir/Constant.h"
#include "ir/Function.h"
#include "ir/IRBuilder.h"
#include "ir/Instruction.h"

#include <algorithm>

namespace shadelint {

namespace {

// Null and non-pointer values both end in brokenInvariant, so callers use the result unchecked.
const PointerType *requirePointer(const Value *value) {
  const PointerType *pointer = value ? Type::asPointer(value->type()) : nullptr;
  if (!pointer)
    brokenInvariant();
  return pointer;
}

} // namespace

Constant *indexConstant(Module *module, uint32_t index) {
  FixedInt value;
  value.setSigned(32, index);
  return getIntConstant(module, &value, 1);
}

Value *stripGetElemPtrs(Value *pointer) {
  requirePointer(pointer);
  while (GetElemPtrInstruction *gep = dynCast<GetElemPtrInstruction>(pointer))
    pointer = gep->operand(0);
  return pointer;
}

Value *getPointerBase(Value *pointer) { return stripGetElemPtrs(pointer); }

// A pointer counts as one leaf, so the count does not go on into its pointee. A struct of one
// vector and an array of three vectors gives 1 + 3 * 1 = 4.
uint64_t countTypeLeaves(const Type *type) {
  if (!type)
    brokenInvariant();
  switch (type->kind()) {
  case TypeKind::Struct: {
    const StructType *structure = Type::asStruct(type);
    uint64_t total = 0;
    for (uint32_t i = 0; i < structure->elementCount(); ++i)
      total += countTypeLeaves(structure->elementType(i));
    return total;
  }
  case TypeKind::Array: {
    const ArrayType *array = Type::asArray(type);
    return array->elementCount() * countTypeLeaves(array->element());
  }
  case TypeKind::Pred:
  case TypeKind::Vector:
  case TypeKind::Sampler:
  case TypeKind::Pointer:
    return 1;
  default:
    brokenInvariant();
  }
}

void collectWrittenPointers(Instruction *instruction, ValueVector &pointers) {
  if (instruction->isLoad() || instruction->isGetElemPtr())
    return;
  CallInstruction *call = dynCast<CallInstruction>(instruction);
  Function *callee = call ? call->getCalledFunction() : nullptr;
  for (uint32_t i = 0; i < instruction->operandCount(); ++i) {
    Value *operand = instruction->operand(i);
    // Operand 0 of a store is the value stored, so a pointer there is not written through.
    if (!operand || !operand->type()->isPointer() || (instruction->isStore() && i == 0))
      continue;
    // An argument flagged neither out nor this is left out. When the callee is not known, every
    // pointer operand is kept, which errs towards reporting a write.
    if (callee && i < callee->argumentCount() &&
        !(callee->argument(i)->flags() & (ArgumentOut | ArgumentThis)))
      continue;
    pointers.pushBack(operand);
  }
}

// Appends without clearing the list. A store of the pointer as a value is listed like any other
// user.
void collectPointerUsers(Value *pointer, InstructionVector &users, bool includeGetElemPtrs) {
  requirePointer(pointer);
  for (Use *use = pointer->firstUse(); use; use = use->next()) {
    Instruction *user = use->user();
    if (!user)
      brokenInvariant();
    if (GetElemPtrInstruction *gep = dynCast<GetElemPtrInstruction>(user)) {
      if (includeGetElemPtrs)
        users.pushBack(gep);
      collectPointerUsers(gep, users, includeGetElemPtrs);
    } else {
      users.pushBack(user);
    }
  }
}

Value *flattenGetElemPtrChain(Module *module, Value *pointer, ValueVector &indices) {
  requirePointer(pointer);
  indices.clear();
  while (GetElemPtrInstruction *gep = dynCast<GetElemPtrInstruction>(pointer)) {
    // Operand 1 is skipped, so the merged list stands for the same address only if that index is
    // zero. Indices go in last to first: an outer index 2 over an inner index 1 gives 2, 1, then
    // the 0 below, reversed to 0, 1, 2.
    for (uint32_t i = gep->operandCount() - 1; i >= 2; --i)
      indices.pushBack(gep->operand(i));
    pointer = gep->operand(0);
  }
  indices.pushBack(indexConstant(module, 0));
  std::reverse(indices.begin(), indices.end());
  return pointer;
}

// Gives null for a variable index or an address that stops at an aggregate; the offset may then
// hold a partial sum and must not be used. In a struct of a vector and an array of three vectors,
// indices 0, 1, 2 add 0, then 1 for the vector passed over, then 2 * 1, giving 3.
Value *getConstantLeafOffset(Module *module, Value *pointer, uint64_t *offset,
                             const Type **leafType) {
  ValueVector indices;
  Value *base = flattenGetElemPtrChain(module, pointer, indices);
  const CompositeType *current = Type::asComposite(base->type());
  if (!current)
    brokenInvariant();
  *offset = 0;
  for (Value *index : indices) {
    int64_t v = 0;
    if (!constantIndexValue(index, &v))
      return nullptr;
    if (!current)
      brokenInvariant();
    if (current->isArray()) {
      *offset += uint64_t(v) * countTypeLeaves(current->elementType(0));
    } else {
      for (int64_t k = 0; k < v; ++k)
        *offset += countTypeLeaves(current->elementType(uint32_t(k)));
    }
    const Type *element = current->elementType(uint32_t(v));
    if (leafType && !element->isComposite())
      *leafType = element;
    current = Type::asComposite(element);
  }
  return current ? nullptr : base;
}

Value *getMemoryAccessLeafOffset(Instruction *access, uint64_t *offset, const Type **leafType) {
  Value *pointer = nullptr;
  if (access->isLoad())
    pointer = access->operand(0);
  else if (access->isStore())
    pointer = access->operand(1);
  else
    brokenInvariant();
  return getConstantLeafOffset(access->getModule(), pointer, offset, leafType);
}

// Records the type each index applies to, so the entries added match the indices one for one and
// the type finally reached is left out. Array indices may vary, since the element type is the
// same; others must be constant and not negative.
void collectIndexedTypes(Value *basePointer, const ValueVector &indices, TypeList &types) {
  const Type *current = basePointer->type();
  for (Value *index : indices) {
    types.pushBack(current);
    const CompositeType *composite = Type::asComposite(current);
    if (!composite)
      brokenInvariant();
    if (composite->isArray()) {
      current = composite->elementType(0);
    } else {
      int64_t v = 0;
      if (!constantIndexValue(index, &v) || v < 0)
        brokenInvariant();
      current = composite->elementType(uint32_t(v));
    }
  }
}

namespace {

struct AggregateCopy {
  Module *module;
  Value *destination;
  Value *source;
  const PointerType *destinationType;
  const PointerType *sourceType;
  Instruction *before;
  SourceLocation position;
  InlineVector<uint32_t, 8> path;

  GetElemPtrInstruction *address(Value *base, const Type *leaf, const PointerType *baseType) {
    GetElemPtrInstruction *gep = IRBuilder::before(before).getElemPtr(
        getPointerType(leaf, baseType->addressSpace(), baseType->attribute()), base,
        uint32_t(path.size()), position);
    for (uint32_t i = 0; i < path.size(); ++i)
      gep->setOperandValue(i + 1, indexConstant(module, path[i]));
    return gep;
  }

  // The path holds the indices from the pointer down to the current element. Each level owns the
  // last entry and pops it before returning.
  void walk(const Type *to, const Type *from) {
    const CompositeType *toComposite = Type::asComposite(to);
    const CompositeType *fromComposite = Type::asComposite(from);
    if (toComposite || fromComposite) {
      if (!toComposite || !fromComposite || to->kind() != from->kind() ||
          toComposite->elementCount() != fromComposite->elementCount())
        brokenInvariant();
      path.pushBack(0);
      for (uint32_t i = 0; i < toComposite->elementCount(); ++i) {
        path.back() = i;
        walk(toComposite->elementType(i), fromComposite->elementType(i));
      }
      path.popBack();
      return;
    }
    // Leaf types are compared by identity, not by structure.
    if (to != from || path.empty())
      brokenInvariant();
    GetElemPtrInstruction *read = address(source, from, sourceType);
    GetElemPtrInstruction *write = address(destination, to, destinationType);
    IRBuilder builder = IRBuilder::before(before);
    builder.store(builder.load(from, read, position), write, position);
  }
};

} // namespace

void copyAggregate(Value *destination, Value *source, Instruction *before,
                   SourceLocation position) {
  if (!destination || !source || !before || !destination->type()->isComposite() ||
      !typesStructurallyEqual(destination->type(), source->type()))
    brokenInvariant();
  AggregateCopy copy{before->getModule(),    destination, source,   requirePointer(destination),
                     requirePointer(source), before,      position, {}};
  copy.walk(destination->type(), source->type());
}

} // namespace shadelint
