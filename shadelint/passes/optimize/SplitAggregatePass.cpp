/*
 * Replaces structs and arrays in storage by separate storage for each part that is accessed.
 * runOnModule gathers constant-buffer members, module temporaries and locals, and hands each to
 * splitTree, which repeats splitOnce on the parts until nothing more splits. splitOnce asks
 * canSplit first, so a storage is split for all its used accesses or not at all; it then makes
 * parts on demand and points the users of each access at them. Bypassed accesses are not erased,
 * so the code has to tolerate addresses without uses.
 */
#include "passes/optimize/SplitAggregatePass.h"

#include "ir/Annotation.h"
#include "ir/BasicBlock.h"
#include "ir/BrokenInvariant.h"
#include "ir/IRBuilder.h"
#include "ir/Module.h"
#include "passes/PassFactories.h"
#include "support/InlineVector.h"

#include <cmath>
#include <string>
#include <vector>

namespace shadelint {

namespace {

// Looks through nested arrays to the innermost element, so an array of arrays of vectors counts,
// while an array of structs does not.
bool isArrayOfVectors(const Type *type) {
  if (!type->isArray())
    return false;
  while (const ArrayType *array = Type::asArray(type))
    type = array->element();
  return type->isVector();
}

// An index may be of integer or real kind, and both count; an index not known to be constant is
// not zero.
bool isKnownZero(const ConstantLattice &index) {
  if (index.slots[0].state != SlotConstant)
    return false;
  if (index.kind == LatticeInteger)
    return index.slots[0].integer.value() == 0;
  return index.kind == LatticeReal && index.slots[0].real.toDouble() == 0;
}

// The uses of `storage`, all as the base of a GETELEMPTR; empty when any use
// is something else.
std::vector<GetElemPtrInstruction *> addressesOf(Value *storage) {
  std::vector<GetElemPtrInstruction *> addresses;
  for (Use *use = storage->firstUse(); use; use = use->next()) {
    GetElemPtrInstruction *address = asGetElemPtrInstruction(use->user());
    // The storage has to be the base operand of the access. Any other use, such as passing the
    // pointer on, needs the aggregate whole. An empty result thus stands for unused storage as
    // well, and canSplit refuses both.
    if (!address || &address->operandUse(0) != use)
      return {};
    addresses.push_back(address);
  }
  return addresses;
}

} // namespace

void SplitAggregatePass::getAnalysisNeeds(AnalysisNeeds &needs) const { needs.keepAll = true; }

std::optional<uint32_t> SplitAggregatePass::constantIndex(GetElemPtrInstruction *access,
                                                          uint32_t count) {
  // Only the leading index, which steps over the base, gives no member.
  if (access->operandCount() < 3)
    return std::nullopt;
  // A leading index past the storage addresses none of its parts.
  if (!isKnownZero(folder_.evaluate(access->operand(1), true)))
    return std::nullopt;
  ConstantLattice index = folder_.evaluate(access->operand(2), true);
  if (index.slots[0].state != SlotConstant)
    return std::nullopt;
  switch (index.kind) {
  case LatticeInteger: {
    uint32_t value = index.slots[0].integer.value();
    // The comparison is unsigned, so a 32-bit index of -1 reads as 4294967295 and is refused along
    // with those past the end.
    if (value >= count)
      return std::nullopt;
    return value;
  }
  case LatticeReal: {
    // A real index is cut toward zero before the range test: 1.9 selects part 1, and -0.5 selects
    // part 0.
    double value = std::trunc(index.slots[0].real.toDouble());
    // Also refuses NaN.
    if (!(value >= 0 && value < double(count)))
      return std::nullopt;
    return uint32_t(value);
  }
  default:
    brokenInvariant("an aggregate's index is a constant of neither integer nor real kind", access);
  }
}

bool SplitAggregatePass::canSplit(Value *storage, bool allowVectorArrays) {
  const PointerType *pointer = Type::asPointer(storage->type());
  // Parts are new values that would not carry over an annotation or special treatment, so storage
  // marked against stripping or with a pointer attribute keeps its shape.
  if (!storage->firstUse() || storage->findAnnotation(AnnotationNoStrip) || !pointer ||
      pointer->attribute() != 0)
    return false;
  const CompositeType *aggregate = Type::asComposite(pointer->pointee());
  if (!aggregate || (!allowVectorArrays && isArrayOfVectors(aggregate)))
    return false;
  std::vector<GetElemPtrInstruction *> addresses = addressesOf(storage);
  if (addresses.empty())
    return false;
  // One used access with an unknown index is enough to refuse, since it could reach any part. An
  // access without uses needs no part, so its index does not matter; splitOnce skips the same
  // ones.
  for (GetElemPtrInstruction *address : addresses)
    if (address->firstUse() && !constantIndex(address, aggregate->elementCount()))
      return false;
  return true;
}

Value *SplitAggregatePass::makePart(Value *storage, uint32_t index) {
  if (storage->firstAnnotation())
    brokenInvariant("an aggregate to split carries an annotation", storage);
  const auto *pointer = Type::asPointer(storage->type());
  const auto *aggregate = Type::asComposite(pointer->pointee());
  const Type *type =
      getPointerType(aggregate->elementType(index), pointer->addressSpace(), pointer->attribute());
  const char *name = nullptr;
  // Parts are named after their place: member `color` of `light` becomes `light.color`, and
  // element 2 of `weights` becomes `weights[2]`. Unnamed storage gives unnamed parts.
  if (storage->name()) {
    std::string text = storage->name();
    if (const StructType *structure = Type::asStruct(aggregate)) {
      const char *member = structure->memberName(index);
      text += std::string(".") + (member ? member : "");
    } else {
      text += "[" + std::to_string(index) + "]";
    }
    name = module_->intern(text.c_str());
  }

  Value *part = nullptr;
  // The part is the same kind of storage as the original. A local is placed directly before the
  // one it replaces, so it is available wherever that one was; a buffer member joins the same
  // buffer.
  if (auto *local = dynCast<InstaInstruction>(storage))
    part = IRBuilder::before(local).insta(type, local->position());
  else if (storage->isTemp())
    part = Temp::create(module_, type, name, storage->position());
  else if (auto *member = dynCast<ConstantVariable>(storage))
    part = ConstantVariable::create(member->buffer(), type, name, storage->position());
  else
    brokenInvariant("only locals, temporaries and constant-buffer members are split", storage);
  part->setName(name);
  return part;
}

SplitAggregatePass::PartMap SplitAggregatePass::splitOnce(Value *storage, bool allowVectorArrays) {
  if (!canSplit(storage, allowVectorArrays))
    return {};
  uint32_t count = Type::asComposite(Type::asPointer(storage->type())->pointee())->elementCount();
  PartMap parts;
  for (GetElemPtrInstruction *address : addressesOf(storage)) {
    if (!address->firstUse())
      continue;
    // The index is known to exist, because canSplit has tested each used address against the same
    // element count.
    uint32_t index = *constantIndex(address, count);
    // A part is made at its first access and shared by later ones, so a member that no access
    // selects gets no storage.
    auto [entry, added] = parts.try_emplace(index, nullptr);
    if (added)
      entry->second = makePart(storage, index);
    Value *part = entry->second;
    // Base, leading index and one selecting index: the access named the part itself, so the part's
    // own pointer takes its place.
    if (address->operandCount() == 3) {
      address->replaceAllUsesWith(part);
      continue;
    }
    InlineVector<Value *, 8> indices;
    // The leading zero stays and the selecting index drops out: with operands s, 0, 2, i the new
    // access has the operands part 2, 0, i. Its type is unchanged, as it still addresses the same
    // element.
    indices.pushBack(address->operand(1));
    for (uint32_t i = 3; i < address->operandCount(); ++i)
      indices.pushBack(address->operand(i));
    GetElemPtrInstruction *shorter =
        IRBuilder::before(address).getElemPtr(address->type(), part, indices, address->position());
    address->replaceAllUsesWith(shorter);
  }
  return parts;
}

void SplitAggregatePass::splitTree(Value *storage, bool allowVectorArrays) {
  // Depth first with parts in ascending index order, on a stack of our own.
  std::vector<Value *> pending{storage};
  while (!pending.empty()) {
    Value *next = pending.back();
    pending.pop_back();
    PartMap parts = splitOnce(next, allowVectorArrays);
    // Pushed from the highest index down, so that the lowest is popped first.
    for (auto part = parts.rbegin(); part != parts.rend(); ++part)
      pending.push_back(part->second);
  }
}

PassResult SplitAggregatePass::runOnModule(Module &module) {
  module_ = &module;
  // Value ids restart with each module: records of an earlier one would lie.
  folder_.clear();

  for (ConstantBuffer *buffer : module.constantBuffers()) {
    if (!buffer->strip())
      continue;
    // Parts are appended to the buffer; the tree walk handles them.
    std::vector<ConstantVariable *> members;
    for (ConstantVariable *member : buffer->members())
      members.push_back(member);
    // Passing false keeps arrays of vectors whole in constant buffers. A struct member is still
    // divided, but a vector array inside it stays one part.
    for (ConstantVariable *member : members)
      splitTree(member, false);
  }

  // makePart adds temporaries to the module, so the list is copied before any of them is split.
  std::vector<Temp *> temps;
  for (Temp *temp : module.temps())
    temps.push_back(temp);
  for (Temp *temp : temps) {
    const PointerType *pointer = Type::asPointer(temp->type());
    // Temporaries in other address spaces keep their shape.
    if (pointer && pointer->addressSpace() == AddressSpaceLocal)
      splitTree(temp, true);
  }

  for (Function *function : module.functions()) {
    BasicBlock *entry = function->entryBlock();
    for (BasicBlock *block = function->blocks().last(); block && block != entry;
         block = ValueList<BasicBlock>::previous(block)) {
      // Gathered before splitting, because makePart inserts new locals into the block being
      // walked.
      std::vector<InstaInstruction *> locals;
      for (Instruction *instruction : block->instructions())
        if (auto *local = dynCast<InstaInstruction>(instruction))
          locals.push_back(local);
      for (InstaInstruction *local : locals)
        splitTree(local, true);
    }
  }
  return PassResult::Changed;
}

PassRef createSplitAggregatePass(const PassArguments &) { return PassRef(new SplitAggregatePass); }

} // namespace shadelint
