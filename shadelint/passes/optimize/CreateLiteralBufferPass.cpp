/*
 * Offers the module's temps and INSTAs to tryMoveToLiteralBuffer, which works in two halves. The
 * first gathers the storage's loads and stores and gives up, with nothing changed, when one does
 * not fit. The second creates the constant member, writes one annotation entry per leaf, points
 * the uses at the member and erases the stores. Stores and entries meet through leaf numbers, so
 * collectLeaves must list leaves in the order in which getConstantLeafOffset counts them.
 */
#include "passes/optimize/CreateLiteralBufferPass.h"

#include "ir/AddressUtils.h"
#include "ir/Annotation.h"
#include "ir/BasicBlock.h"
#include "ir/BrokenInvariant.h"
#include "ir/Constant.h"
#include "ir/Function.h"
#include "ir/Module.h"
#include "ir/Storage.h"
#include "passes/PassFactories.h"
#include "passes/analysis/DominanceAnalysis.h"
#include "passes/analysis/TrivialAliasAnalysis.h"

#include <map>
#include <utility>
#include <vector>

namespace shadelint {

namespace {

// The module's last buffer of the literal index, created on first need.
ConstantBuffer *literalBuffer(Module &module) {
  ConstantBuffer *found = nullptr;
  for (ConstantBuffer *buffer : module.constantBuffers())
    if (buffer->index() == BufferLiteral)
      found = buffer;
  if (!found)
    found = ConstantBuffer::create(&module, BufferLiteral, 0, 0, true, false);
  return found;
}

// The scalar and vector leaves of a type, depth first.
void collectLeaves(const Type *type, std::vector<const VectorType *> &leaves) {
  // Each stack entry holds a composite and the index of its next element. A composite of a
  // two-component vector and an inner composite of two scalars gives three leaves, numbered 0 to
  // 2.
  std::vector<std::pair<const CompositeType *, uint32_t>> stack;
  auto visit = [&](const Type *element) {
    if (const CompositeType *composite = Type::asComposite(element);
        composite && !element->isPointer()) {
      stack.emplace_back(composite, 0);
      return;
    }
    const VectorType *leaf = Type::asVector(element);
    if (!leaf)
      brokenInvariant("a literal table leaf is not a scalar or vector");
    leaves.push_back(leaf);
  };
  visit(type);
  while (!stack.empty()) {
    auto &[composite, next] = stack.back();
    if (next == composite->elementCount()) {
      stack.pop_back();
      continue;
    }
    // The index steps on before visit runs: visit may grow the stack, which can leave both
    // references dangling.
    visit(composite->elementType(next++));
  }
}

// A null store stands for a leaf that nothing writes, which is filled with zeros. The leaf's type,
// not the constant's, sets the format of the entry, and the component arrays have room for four.
void appendLeafEntry(ConstantArrayAnnotation *annotation, const VectorType *leaf,
                     const StoreInstruction *store) {
  ElementType element = leaf->element();
  uint32_t count = leaf->count();
  Value *stored = store ? store->storedValue() : nullptr;
  if (isFloatElement(element)) {
    uint32_t format = floatFormatOfElement(element);
    const FloatConstant *constant = stored ? asFloatConstant(stored) : nullptr;
    if (stored && !constant)
      brokenInvariant("a real table leaf is stored a value that is no real constant", stored);
    ConstantValue components[4];
    for (uint32_t i = 0; i < count; ++i)
      components[i] =
          ConstantValue::fromDouble(format, constant ? constant->component(i)->toDouble() : 0.0);
    FloatArrayEntry::create(components, count, annotation);
    return;
  }
  const IntConstant *constant = stored ? dynCast<IntConstant>(stored) : nullptr;
  if (stored && !constant)
    brokenInvariant("an integer table leaf is stored a value that is no integer constant", stored);
  uint32_t width = integerElementBits(element);
  bool isSigned = isSignedElement(element);
  FixedInt components[4];
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t bits = constant ? constant->component(i)->value() : 0;
    if (isSigned)
      components[i].setSigned(width, bits);
    else
      components[i].setUnsigned(width, bits);
  }
  IntArrayEntry::create(components, count, annotation);
}

} // namespace

bool hasDynamicIndex(Value *pointer) {
  // Operand 0 is the pointer being indexed, so the walk climbs through it and the indices start at
  // operand 1.
  while (auto *address = asGetElemPtrInstruction(pointer)) {
    for (uint32_t i = 1; i < address->operandCount(); ++i)
      if (!address->operand(i) || !address->operand(i)->isConstant())
        return true;
    pointer = address->operand(0);
  }
  return false;
}

void CreateLiteralBufferPass::getAnalysisNeeds(AnalysisNeeds &needs) const {
  needs.keepAll = true;
  needs.required.insert(AnalysisId::TrivialAlias);
  needs.required.insert(AnalysisId::Dominance);
}

bool CreateLiteralBufferPass::tryMoveToLiteralBuffer(Value *storage) {
  const PointerType *pointerType = Type::asPointer(storage->type());
  if (!pointerType)
    brokenInvariant("literal table storage is not a pointer", storage);
  const Type *contents = pointerType->pointee();
  if (pointerType->addressSpace() != AddressSpaceLocal || !contents->isComposite() ||
      contents->isPointer())
    return false;

  InstructionVector users;
  collectPointerUsers(storage, users, true);
  std::vector<LoadInstruction *> loads;
  std::vector<StoreInstruction *> stores;
  bool indexedAtRunTime = false;
  for (Instruction *user : users) {
    if (user->isGetElemPtr())
      continue;
    // The callee could read or write the table without either list showing it.
    if (user->isCall())
      return false;
    if (auto *load = dynCast<LoadInstruction>(user)) {
      loads.push_back(load);
      indexedAtRunTime = indexedAtRunTime || hasDynamicIndex(load->pointer());
    } else if (auto *store = dynCast<StoreInstruction>(user)) {
      // The contents must be known now, so both the place and the value of a store have to be
      // constant.
      if (hasDynamicIndex(store->pointer()) || !store->storedValue() ||
          !store->storedValue()->isConstant())
        return false;
      stores.push_back(store);
    } else {
      brokenInvariant("literal table storage has an unexpected user", user);
    }
  }
  if (!indexedAtRunTime)
    return false;

  // Every store that may feed a load must come before it on every path.
  const TrivialAliasAnalysis *alias = getTrivialAliasAnalysis(*this);
  DominanceAnalysis *dominance = getDominanceAnalysis(*this);
  for (LoadInstruction *load : loads) {
    DominatorTreeRef tree;
    for (StoreInstruction *store : stores) {
      // A store to another element cannot affect this load, so its position does not matter.
      if (alias->alias(load->pointer(), store->pointer()) == AliasResult::NoAlias)
        continue;
      if (store->function() != load->function())
        return false;
      if (!tree)
        tree = dominance->getDominatorTree(*load->function());
      // A store inside one branch of an if fails here for a load after the if: on the other path
      // the load would not have seen the constant, but the filled table would show it.
      if (!tree->isReachable(store->parent()) || !tree->isReachable(load->parent()) ||
          !tree->instructionDominates(store, load))
        return false;
    }
  }

  std::map<uint64_t, StoreInstruction *> byLeaf;
  for (StoreInstruction *store : stores) {
    uint64_t leaf = 0;
    const Type *leafType = nullptr;
    if (getConstantLeafOffset(module_, store->pointer(), &leaf, &leafType) != storage)
      brokenInvariant("a literal table store does not lead back to its table", store);
    // A leaf has room for one value, so a second store to it turns the table down, even with the
    // same constant.
    if (!byLeaf.emplace(leaf, store).second)
      return false;
  }

  // The changes start here. The literal buffer is asked for only now, so a refused table does not
  // create one.
  ConstantVariable *member = ConstantVariable::create(
      literalBuffer(*module_), getPointerType(contents, AddressSpaceConstant, 0), storage->name(),
      storage->position());
  ConstantArrayAnnotation *annotation = ConstantArrayAnnotation::create(member);
  std::vector<const VectorType *> leaves;
  collectLeaves(contents, leaves);
  // With stores to leaves 1 and 2 of three, the entries are zero and then the two constants. A
  // leaf without a store still needs its entry, or the later ones would move up.
  for (uint64_t n = 0; n < leaves.size(); ++n) {
    auto found = byLeaf.find(n);
    appendLeafEntry(annotation, leaves[n], found == byLeaf.end() ? nullptr : found->second);
  }

  storage->replaceAllUsesWith(member);
  // The GETELEMPTRs still carry local pointer types; each keeps its pointee and takes the member's
  // address space.
  for (Instruction *user : users) {
    if (user->isGetElemPtr())
      user->setType(
          getPointerType(Type::asPointer(user->type())->pointee(), AddressSpaceConstant, 0));
    else if (!user->isLoad() && !user->isStore())
      brokenInvariant("literal table storage has an unexpected user", user);
  }
  // Erased last, since the walk above still reads them through the user list.
  for (StoreInstruction *store : stores)
    store->parent()->eraseInstruction(store);
  return true;
}

// module_ is set before the first attempt, which needs it for the leaf numbers and the buffer.
PassResult CreateLiteralBufferPass::runOnModule(Module &module) {
  module_ = &module;
  for (Temp *temp : module.temps().erasable())
    tryMoveToLiteralBuffer(temp);
  // A move erases stores that may lie in the block being walked, hence erasable(). The INSTA
  // itself stays, without uses.
  for (Function *function : module.functions())
    for (BasicBlock *block : function->blocks())
      for (Instruction *instruction : block->instructions().erasable())
        if (instruction->isInsta())
          tryMoveToLiteralBuffer(instruction);
  return PassResult::Changed;
}

PassRef createLiteralBufferPass(const PassArguments &arguments) {
  return PassRef(new CreateLiteralBufferPass(arguments.layout));
}

} // namespace shadelint
