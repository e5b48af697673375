/*
 * Narrows the integer arithmetic that feeds memory accesses. runOnFunction first gathers the
 * accesses to small enough objects, narrowing constant indexes on the spot, then follows each
 * computed index back through its operands. demoted_ ties the steps together: an instruction is
 * narrowed only once all its users are in that set, and a CONV goes between a wide value and a
 * narrow user. A data layout is required, because object sizes decide which accesses qualify.
 */
#include "passes/target/DemoteIndexComputationPass.h"

#include "ir/BasicBlock.h"
#include "ir/BrokenInvariant.h"
#include "ir/Function.h"
#include "ir/IRBuilder.h"
#include "ir/Module.h"
#include "ir/Storage.h"
#include "passes/PassFactories.h"
#include "target/DataLayout.h"

#include <vector>

namespace shadelint {

namespace {

constexpr uint64_t kSixteenBitObjectLimit = 0x10000;

const Type *int16Like(const Value *value) {
  return getVectorType(ElementInt16, componentCount(value));
}

// Operations whose low 16 bits depend only on their operands' low 16 bits.
// A right shift brings high bits down, so it stays in its own width.
bool isDemotable(const Value *value) {
  const auto *instruction = dynCast<Instruction>(value);
  if (!instruction || !isIntegerElement(vectorElement(instruction)))
    return false;
  switch (instruction->opcode()) {
  case OpAdd:
  case OpSub:
  case OpMul:
  case OpShl:
  case OpAnd:
  case OpXor:
  case OpOr:
  case OpShuf:
    return true;
  case OpConv:
    return Type::asVector(instruction->operand(0)->type()) != nullptr;
  default:
    return false;
  }
}

// The signed 16-bit constant of the same value, or null when the value does
// not fit.
Constant *sixteenBitConstant(IntConstant *constant, Module *module) {
  FixedInt components[4];
  uint32_t count = constant->componentCount();
  for (uint32_t i = 0; i < count; ++i) {
    const FixedInt *c = constant->component(i);
    int64_t value = c->isSigned() ? int64_t(c->signExtended()) : int64_t(c->value());
    // One component out of range rejects the whole constant: (1, 32767) becomes int16, while (1,
    // 32768) returns null and the index keeps its width.
    if (value < INT16_MIN || value > INT16_MAX)
      return nullptr;
    components[i].setSigned(16, uint32_t(value));
  }
  return getIntConstant(module, components, count);
}

void readThroughConversion(Instruction *user, uint32_t slot, Value *operand) {
  ConvertInstruction *conversion =
      IRBuilder::before(user).convert(int16Like(operand), operand, user->position());
  user->setOperandValue(slot, conversion);
}

} // namespace

void DemoteIndexComputationPass::getAnalysisNeeds(AnalysisNeeds &needs) const {
  needs.keepAll = true;
}

// Follows a chain of accesses down to the object it starts from, since the limit applies to the
// whole object and not to the part addressed last.
bool DemoteIndexComputationPass::indexesFitSixteenBits(const GetElemPtrInstruction *access) const {
  Value *root = access->operand(0);
  while (auto *base = asGetElemPtrInstruction(root))
    root = base->operand(0);
  const PointerType *pointer = Type::asPointer(root->type());
  if (!pointer || pointer->addressSpace() == AddressSpaceWritable)
    return false;
  uint64_t size = 0;
  if (auto *member = dynCast<ConstantVariable>(root)) {
    // A constant buffer's member is measured with its siblings: members of 40000 and 30000 bytes
    // add up to 70000, over the limit of 65536, so accesses to either stay wide.
    for (ConstantVariable *sibling : member->buffer()->members())
      size += layout_->sizeOf(Type::asPointer(sibling->type())->pointee());
  } else {
    size = layout_->sizeOf(pointer->pointee());
  }
  return size <= kSixteenBitObjectLimit;
}

// Also true for an instruction without uses.
bool DemoteIndexComputationPass::usersAreDemoted(const Instruction *instruction) const {
  for (Use *use = instruction->firstUse(); use; use = use->next())
    if (!demoted_.count(use->user()))
      return false;
  return true;
}

// Expects an instruction whose users are all narrow already. Operands that can follow are only
// queued and are still wide on return; demoteComputation narrows them later or puts a CONV in
// between.
void DemoteIndexComputationPass::demoteOne(Instruction *instruction, InstructionSet &workList) {
  auto joinWorkList = [&](Value *operand) {
    if (!isDemotable(operand))
      return false;
    if (!demoted_.count(operand))
      workList.insert(static_cast<Instruction *>(operand));
    return true;
  };
  if (instruction->isConvert()) {
    Value *operand = instruction->operand(0);
    ElementType from = vectorElement(operand);
    if (from == ElementInt32 || from == ElementUint32) {
      // The CONV drops out: its users read the 32-bit operand directly, which is narrowed in its
      // turn or gets a CONV to int16 at the end.
      if (joinWorkList(operand))
        instruction->replaceAllUsesWith(operand);
      else
        instruction->setType(int16Like(instruction));
    } else if (from == ElementInt16 || from == ElementUint16) {
      instruction->replaceAllUsesWith(operand);
    } else {
      instruction->setType(int16Like(instruction));
    }
    return;
  }
  for (uint32_t i = 0; i < instruction->operandCount(); ++i) {
    Value *operand = instruction->operand(i);
    if (!joinWorkList(operand))
      readThroughConversion(instruction, i, operand);
  }
  instruction->setType(int16Like(instruction));
}

// Works backwards from an index. If a = x + y is used by one access and x and y are loads, a is
// narrowed and reads both through CONVs. If a also has a user outside demoted_, it stays wide and
// the access reads a CONV of it.
void DemoteIndexComputationPass::demoteComputation(Instruction *root) {
  InstructionSet workList;
  if (isDemotable(root) && !demoted_.count(root))
    workList.insert(root);
  for (;;) {
    // The lowest id first, so the result never depends on addresses.
    Instruction *next = nullptr;
    for (Instruction *candidate : workList)
      if (usersAreDemoted(candidate)) {
        next = candidate;
        break;
      }
    if (!next)
      break;
    workList.erase(next);
    demoteOne(next, workList);
    demoted_.insert(next);
  }
  for (Instruction *wide : workList) {
    // The slots are collected before any is changed, because rewriting an operand alters the use
    // list being walked.
    std::vector<std::pair<Instruction *, uint32_t>> slots;
    // A CONV that handed its uses on is dead: it reads the wide value as
    // it is.
    for (Use *use = wide->firstUse(); use; use = use->next())
      if (demoted_.count(use->user()) && use->user()->firstUse())
        for (uint32_t i = 0; i < use->user()->operandCount(); ++i)
          if (use->user()->operand(i) == wide)
            slots.emplace_back(use->user(), i);
    // A user computing wide + wide is found once for each use, with both slots each time; the
    // check skips the entries already rewritten.
    for (auto [user, slot] : slots)
      if (user->operand(slot) == wide)
        readThroughConversion(user, slot, wide);
  }
}

PassResult DemoteIndexComputationPass::runOnFunction(Function &function) {
  if (!layout_)
    brokenInvariant("index demotion needs the target's data layout");
  demoted_.clear();
  std::vector<Instruction *> roots;
  bool narrowed = false;
  for (BasicBlock *block : function.blocks()) {
    for (Instruction *instruction : block->instructions()) {
      auto *access = asGetElemPtrInstruction(instruction);
      if (!access || !indexesFitSixteenBits(access))
        continue;
      demoted_.insert(access);
      for (uint32_t i = 1; i < access->operandCount(); ++i) {
        Value *index = access->operand(i);
        if (auto *constant = dynCast<IntConstant>(index)) {
          if (Constant *narrow = sixteenBitConstant(constant, function.module())) {
            access->setOperandValue(i, narrow);
            narrowed = true;
          }
        } else if (auto *computed = dynCast<Instruction>(index)) {
          roots.push_back(computed);
        }
      }
    }
  }
  // Starts only after every qualifying access is in demoted_: an index shared by two of them would
  // otherwise seem to have a wide user.
  for (Instruction *root : roots)
    demoteComputation(root);
  demoted_.clear();
  return changedIf(narrowed || !roots.empty());
}

PassRef createDemoteIndexComputationPass(const PassArguments &arguments) {
  return PassRef(new DemoteIndexComputationPass(arguments.layout));
}

} // namespace shadelint
