/*
 * Moves the samplers held in aggregate arguments, locals, temporaries and constant buffer members
 * into storage of their own, leaving a sampler-free aggregate behind. For such a value, treat
 * works in a fixed order: rebuild derives the reduced type and creates one storage per sampler
 * leaf, rewriteAccesses redirects the users, and the new type is set last. These steps share
 * leaves_, which ties a leaf offset in the old type to its storage. The first failure travels back
 * as false and ends the run.
 */
#include "passes/legalize/LegalizeSamplersPass.h"

#include "diagnostics/MiddleEndMessages.h"
#include "ir/Annotation.h"
#include "ir/BasicBlock.h"
#include "ir/BrokenInvariant.h"
#include "ir/Constant.h"
#include "ir/IRBuilder.h"
#include "ir/Module.h"
#include "ir/ValueUtils.h"
#include "passes/PassFactories.h"
#include "target/Profile.h"

#include <set>

namespace shadelint {

namespace {

const PointerType *aggregatePointerOf(const Value *value) {
  const PointerType *pointer = Type::asPointer(value->type());
  if (!pointer)
    brokenInvariant("an aggregate holding samplers is not reached through a pointer", value);
  return pointer;
}

// Leaves as a constant leaf offset counts them, void and pred included.
uint64_t leafCount(const Type *type) {
  // A pointer counts as what it points to, and an empty struct as 0. A struct of a vector, an
  // array of three samplers and a vector gives 1 + 3 + 1 = 5.
  const CompositeType *composite = Type::asComposite(type);
  if (!composite || type->isPointer())
    return composite ? leafCount(composite->elementType(0)) : 1;
  if (type->isArray())
    return composite->elementCount() * leafCount(composite->elementType(0));
  uint64_t total = 0;
  for (uint32_t i = 0; i < composite->elementCount(); ++i)
    total += leafCount(composite->elementType(i));
  return total;
}

// Must agree with rebuild on which struct members remain: rewriteOperand counts with it. Members
// made only of samplers, or only of void, pred or empty structs, get a null type there and are
// dropped.
bool survives(LegalizeSamplersPass::SamplerClass samplerClass) {
  return samplerClass == LegalizeSamplersPass::Plain || samplerClass == LegalizeSamplersPass::Mixed;
}

} // namespace

// Pointers and arrays take the class of what they hold. A struct takes the class its members share
// and is Mixed as soon as one differs from the first: two vectors give Plain, a vector and a
// sampler Mixed.
LegalizeSamplersPass::SamplerClass LegalizeSamplersPass::samplerClass(const Type *type) {
  switch (type->kind()) {
  case TypeKind::Vector:
    return Plain;
  case TypeKind::Sampler:
    return AllSamplers;
  case TypeKind::Pointer:
  case TypeKind::Array:
    return samplerClass(Type::asComposite(type)->elementType(0));
  case TypeKind::Struct: {
    const StructType *structure = Type::asStruct(type);
    if (structure->elementCount() == 0)
      return Other;
    SamplerClass first = samplerClass(structure->elementType(0));
    for (uint32_t i = 1; i < structure->elementCount(); ++i)
      if (samplerClass(structure->elementType(i)) != first)
        return Mixed;
    return first;
  }
  default:
    return Other;
  }
}

PassResult LegalizeSamplersPass::runOnModule(Module &module) {
  if (!engine_)
    brokenInvariant("the sampler legalisation has no diagnostic engine");
  module_ = &module;
  bool ok = true;
  for (Function *function : module.functions()) {
    // The scope lasts for one function, so reports about temporaries and buffer members further
    // down are made outside it.
    DiagnosticOverridesScope overrides(*engine_, function);
    for (Argument *argument : function->arguments())
      if (!(ok = treat(argument)))
        break;
    for (BasicBlock *block : function->blocks()) {
      // The break in the instruction loop leaves only that loop, so a failure has to be tested
      // again before the next block.
      if (!ok)
        break;
      for (Instruction *instruction : block->instructions())
        if (instruction->isInsta() && !(ok = treat(instruction)))
          break;
    }
    if (!ok)
      break;
  }
  // New sampler temporaries are appended while this walks: each is a single
  // sampler, which is left alone.
  for (Temp *temp : module.temps())
    if (ok && !(ok = treat(temp)))
      break;
  for (ConstantBuffer *buffer : module.constantBuffers()) {
    for (ConstantVariable *member : buffer->members())
      if (ok && !(ok = treat(member)))
        break;
  }
  module_ = nullptr;
  return succeededIf(ok);
}

// True means either that the value was split or that there was nothing to move. A temporary
// holding only samplers stays as it is, while an argument or local holding only samplers is still
// split.
bool LegalizeSamplersPass::treat(Value *value) {
  if (!value->isInsta() && !value->isTemp() && !value->isSampler() &&
      !value->isConstantVariable() && !value->isArgument())
    return true;
  SamplerClass kind = samplerClass(value->type());
  if (kind == Plain || kind == Other || (kind == AllSamplers && value->isTemp()))
    return true;

  // Offsets start from 0 for each value, so an entry kept from the previous one could match here
  // and lead to the wrong storage.
  leaves_.clear();
  uint64_t leaf = 0;
  Rebuilt rebuilt = rebuild(value, value->type(), leaf);
  if (!rebuilt.ok)
    return false;
  const PointerType *pointer = aggregatePointerOf(value);
  const Type *newType = rebuilt.type;
  // No member is left, but the value still needs a pointer type, so it becomes a pointer to void.
  if (!newType)
    newType = getPointerType(getVoidType(),
                             value->isConstantVariable() ? AddressSpaceConstant : AddressSpaceLocal,
                             pointer->attribute());
  // Has to run before setType: the old indices are walked through the type the value still has,
  // and sampler offsets are counted in that layout.
  if (!rewriteAccesses(value, newType))
    return false;

  BindingAnnotation *units = bindingListOf(value);
  // createSamplerStorage removes an entry for each sampler it serves, so the list must be empty by
  // now. Lists of another binding kind stay on the value.
  if (units && units->bindingKind() == BindingTextureUnit) {
    if (units->count() != 0)
      brokenInvariant("texture units are left over after every sampler took its own", value);
    delete unlinkAnnotation(value, units);
  }
  // Each sampler storage already has its own copy of this annotation. The value keeps its own only
  // while some part of it remains.
  if (!rebuilt.type)
    if (Annotation *noStrip = value->findAnnotation(AnnotationNoStrip))
      delete unlinkAnnotation(value, noStrip);
  value->setType(newType);
  return true;
}

// Returns the type without its samplers, or a null type with ok set when nothing remains. It
// advances leaf past the whole type, dropped parts included, because offsets refer to the old
// layout. For a struct of vector, sampler, vector, the sampler is recorded at leaf 1 and the
// result has two members.
LegalizeSamplersPass::Rebuilt LegalizeSamplersPass::rebuild(Value *value, const Type *type,
                                                            uint64_t &leaf) {
  switch (type->kind()) {
  case TypeKind::Vector:
    ++leaf;
    return {true, type};
  case TypeKind::Sampler: {
    Value *storage = createSamplerStorage(value, type);
    if (!storage)
      return {false, nullptr};
    leaves_.push_back({storage, leaf++});
    return {true, nullptr};
  }
  case TypeKind::Void:
  case TypeKind::Pred:
    ++leaf;
    return {true, nullptr};
  case TypeKind::Pointer: {
    const PointerType *pointer = Type::asPointer(type);
    Rebuilt pointee = rebuild(value, pointer->pointee(), leaf);
    if (!pointee.ok || !pointee.type)
      return pointee;
    return {true, getPointerType(pointee.type, pointer->addressSpace(), pointer->attribute())};
  }
  case TypeKind::Array: {
    const ArrayType *array = Type::asArray(type);
    // Elements without samplers rebuild alike: once is enough.
    uint32_t walked = array->element()->containsKind(TypeKind::Sampler) ? array->elementCount() : 1;
    Rebuilt element{true, nullptr};
    // Elements with samplers are walked one by one because each needs storage and offsets of its
    // own. The last rebuilt type then stands for all of them.
    for (uint32_t i = 0; i < walked; ++i) {
      element = rebuild(value, array->element(), leaf);
      if (!element.ok)
        return element;
    }
    // Counts the elements that were not walked: for eight vectors, one was counted in the loop and
    // 7 * 1 is added here.
    leaf += uint64_t(array->elementCount() - walked) * leafCount(array->element());
    if (!element.type)
      return element;
    return {true, getArrayType(array->elementCount(), element.type, array->layoutTag())};
  }
  case TypeKind::Struct: {
    const StructType *structure = Type::asStruct(type);
    std::vector<const Type *> members;
    std::vector<const char *> names;
    for (uint32_t i = 0; i < structure->elementCount(); ++i) {
      Rebuilt member = rebuild(value, structure->elementType(i), leaf);
      if (!member.ok)
        return member;
      // A dropped member takes its name with it, which keeps both lists parallel.
      if (member.type) {
        members.push_back(member.type);
        names.push_back(structure->memberName(i));
      }
    }
    if (members.empty())
      return {true, nullptr};
    return {true, getStructType(uint32_t(members.size()), members.data(), names.data())};
  }
  }
  brokenInvariant("a sampler aggregate holds a type of an unknown kind", value);
}

// Makes the storage for one sampler leaf: a Sampler for a member of the default buffer, otherwise
// a temporary in the aggregate's address space. Null means an error was reported, and rebuild
// passes it on as a failure.
Value *LegalizeSamplersPass::createSamplerStorage(Value *value, const Type *sampler) {
  const PointerType *pointer = aggregatePointerOf(value);
  Value *storage = nullptr;
  if (ConstantVariable *variable = dynCast<ConstantVariable>(value)) {
    // Only the default buffer binds samplers; a BUFFER semantic cannot.
    if (variable->buffer()->index() != BufferDefault) {
      engine_->reportAt(value->position(), msg::me::BufferWithSampler)
          .addRangeOf(value->position());
      return nullptr;
    }
    storage = Sampler::create(module_,
                              getPointerType(sampler, AddressSpaceConstant, pointer->attribute()),
                              nullptr, value->position());
  } else if (pointer->addressSpace() == AddressSpaceConstant) {
    brokenInvariant("a sampler in constant memory outside a constant buffer", value);
  } else {
    storage = Temp::create(module_,
                           getPointerType(sampler, pointer->addressSpace(), pointer->attribute()),
                           nullptr, value->position());
  }

  // The k-th sampler leaf takes the k-th texture unit; a list that has run
  // out leaves the sampler on an implicit unit.
  BindingAnnotation *units = bindingListOf(value);
  // rebuild visits the leaves in order, so erasing the head entry leaves the next sampler its own
  // unit. With two entries and three samplers, the third gets none.
  if (units && units->bindingKind() == BindingTextureUnit && units->first()) {
    auto *unit = static_cast<TextureUnitBinding *>(units->first());
    BindingAnnotation *own = BindingAnnotation::create(storage, BindingTextureUnit);
    TextureUnitBinding::create(own, unit->unit(), unit->name(), unit->semanticLocation());
    units->eraseEntry(unit);
  }
  if (auto *noStrip = static_cast<NoStripAnnotation *>(value->findAnnotation(AnnotationNoStrip)))
    NoStripAnnotation::create(storage, noStrip->position());
  return storage;
}

bool LegalizeSamplersPass::rewriteAccesses(Value *value, const Type *newType) {
  // The users are copied first because replacing operands changes the use list being walked.
  std::vector<Instruction *> users;
  for (Use *use = value->firstUse(); use; use = use->next())
    users.push_back(use->user());
  std::set<Instruction *, ByValueId> done;
  auto rewriteAccess = [&](Instruction *access) {
    // An instruction may be reached several times, through several uses or address chains, but is
    // rewritten once.
    if (!done.insert(access).second)
      return true;
    // The pointer is operand 0 of a load and operand 1 of a store.
    return rewriteOperand(access, access->isLoad() ? 0 : 1, value, newType);
  };

  for (Instruction *user : users) {
    if (user->isLoad() || user->isStore()) {
      if (!rewriteAccess(user))
        return false;
      continue;
    }
    InstructionVector reached;
    if (user->isGetElemPtr())
      collectPointerUsers(user, reached, false);
    else
      reached.pushBack(user);
    for (Instruction *access : reached) {
      if (access->isLoad() || access->isStore()) {
        if (!rewriteAccess(access))
          return false;
        continue;
      }
      if (!done.insert(access).second)
        continue;
      // Other instructions may take several pointers into the value, so one visit goes through all
      // the operands.
      for (uint32_t i = 0; i < access->operandCount(); ++i) {
        Value *operand = access->operand(i);
        if (operand &&
            (operand == value || (operand->isGetElemPtr() && stripGetElemPtrs(operand) == value)))
          if (!rewriteOperand(access, i, value, newType))
            return false;
      }
    }
  }
  return true;
}

// Replaces one pointer operand with a new address, computed just before the instruction. The old
// chain is not edited, so its other users keep it until their own turn.
bool LegalizeSamplersPass::rewriteOperand(Instruction *instruction, uint32_t operand, Value *value,
                                          const Type *newType) {
  Value *pointer = instruction->operand(operand);
  const PointerType *pointerType = Type::asPointer(pointer ? pointer->type() : nullptr);
  if (!pointerType)
    brokenInvariant("a sampler aggregate is accessed through a value that is not a pointer",
                    instruction);
  ValueVector indices;
  Value *base = flattenGetElemPtrChain(module_, pointer, indices);
  if (base != value)
    return true;
  TypeList steps;
  collectIndexedTypes(base, indices, steps);
  const Type *accessed = pointerType->pointee();
  const PointerType *baseType = aggregatePointerOf(base);

  if (accessed->isSampler()) {
    uint64_t offset = 0;
    // Each sampler now lives in separate storage, so the leaf must be known here. An index that
    // does not reduce to a constant is reported as an error.
    if (!getConstantLeafOffset(module_, pointer, &offset, nullptr)) {
      engine_->reportAt(instruction->position(), msg::me::AddressTooComplex)
          .addRangeOf(instruction->position())
          .addString(module_->profile() ? module_->profile()->name : "");
      return false;
    }
    const SamplerLeaf *found = nullptr;
    for (const SamplerLeaf &leaf : leaves_)
      if (leaf.leaf == offset)
        found = &leaf;
    if (!found)
      brokenInvariant("a sampler access reaches no sampler storage", instruction);
    GetElemPtrInstruction *gep =
        IRBuilder::before(instruction)
            .getElemPtr(getPointerType(accessed, baseType->addressSpace(), baseType->attribute()),
                        found->storage, {indexConstant(module_, 0)}, instruction->position());
    instruction->setOperandValue(operand, gep);
    return true;
  }

  // The access itself stays a leaf or aggregate of the new type: renumber
  // struct members past the ones that left.
  if (indices.size() == 1) {
    // A lone index steps through the base pointer and selects no struct member, so there is
    // nothing to renumber.
    return true;
  }
  ValueVector renumbered;
  // Follows the new type while steps gives the old type at the same depth. Array and pointer
  // indices carry over unchanged, even when not constant.
  const Type *current = newType;
  for (uint32_t i = 0; i < indices.size(); ++i) {
    const CompositeType *composite = Type::asComposite(steps[i]);
    Value *index = indices[i];
    if (composite->isStruct()) {
      int64_t member = 0;
      if (!constantIndexValue(index, &member))
        brokenInvariant("a struct member is selected by a value that is not a constant",
                        instruction);
      if (!survives(samplerClass(composite->elementType(uint32_t(member)))))
        brokenInvariant("a non-sampler access steps into a member that holds only samplers",
                        instruction);
      // The new index is the number of surviving members before this one. In a struct of vector,
      // sampler, vector, old member 2 becomes member 1.
      uint32_t kept = 0;
      for (uint32_t k = 0; k < uint32_t(member); ++k)
        kept += survives(samplerClass(composite->elementType(k))) ? 1 : 0;
      index = indexConstant(module_, kept);
    }
    renumbered.pushBack(index);
    // Uses the renumbered index, since the old one could select another member of the new type or
    // run past its end.
    current = Type::asComposite(current)->indexedElementType(index);
  }
  GetElemPtrInstruction *gep =
      IRBuilder::before(instruction)
          .getElemPtr(
              getPointerType(current, pointerType->addressSpace(), pointerType->attribute()), base,
              OperandList(renumbered.data(), renumbered.size()), instruction->position());
  instruction->setOperandValue(operand, gep);
  return true;
}

// The engine is not checked here; runOnModule stops on a null one.
PassRef createLegalizeSamplersPass(const PassArguments &arguments) {
  return PassRef(new LegalizeSamplersPass(arguments.engine));
}

} // namespace shadelint
