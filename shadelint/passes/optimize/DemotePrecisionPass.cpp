#include "passes/optimize/DemotePrecisionPass.h"

#include "ir/Annotation.h"
#include "ir/BasicBlock.h"
#include "ir/BrokenInvariant.h"
#include "ir/Constant.h"
#include "ir/Function.h"
#include "ir/IRBuilder.h"
#include "ir/Module.h"
#include "passes/PassFactories.h"
#include "target/Profile.h"

#include <vector>

namespace shadelint {

namespace {

bool staysWide(Opcode opcode) {
  switch (opcode) {
  case OpCos:
  case OpExp2:
  case OpLog2:
  case OpNrm:
  case OpRcp:
  case OpRsq:
  case OpSin:
  case OpDiv:
  case OpMod:
    return true;
  default:
    return false;
  }
}

// The element a narrowing CONV narrows to, or ElementInvalid.
ElementType narrowedElement(const Instruction *instruction) {
  const ConvertInstruction *conversion = dynCast<ConvertInstruction>(instruction);
  if (!conversion || conversion->isReinterpret())
    return ElementInvalid;
  const VectorType *to = Type::asVector(conversion->type());
  const VectorType *from = Type::asVector(conversion->operand(0)->type());
  // A CONV that also drops components cannot hand its uses to its operand.
  if (!to || !from || to->count() != from->count())
    return ElementInvalid;
  bool narrows = (to->element() == ElementFp16 &&
                  (from->element() == ElementFp32 || from->element() == ElementFp64)) ||
                 (to->element() == ElementFp32 && from->element() == ElementFp64);
  return narrows ? to->element() : ElementInvalid;
}

// The type's component count with the narrow element; `value` is named
// when the type is no vector.
const VectorType *narrowed(const Type *type, ElementType element, const Value *value) {
  const VectorType *vector = Type::asVector(type);
  if (!vector)
    brokenInvariant("a demoted value is not a vector", value);
  return getVectorType(element, vector->count());
}

} // namespace

void DemotePrecisionPass::getAnalysisNeeds(AnalysisNeeds &needs) const { needs.keepAll = true; }

PassResult DemotePrecisionPass::runOnFunction(Function &function) {
  seed(function);
  propagate();
  undoUnnarrowedSources();
  apply();
  demoted_.clear();
  candidates_.clear();
  qualifying_.clear();
  narrowConstants_.clear();
  return PassResult::Changed;
}

bool DemotePrecisionPass::isDemotable(Value *value) const {
  if (Instruction *instruction = dynCast<Instruction>(value)) {
    if (staysWide(instruction->opcode()))
      return false;
    return instruction->isUnary() || instruction->isBinary() || instruction->isShuffle() ||
           instruction->isLoad() || instruction->isPhi() || instruction->isInsta();
  }
  if (value->isFloatConstant())
    return true;
  const Argument *argument = dynCast<Argument>(value);
  return argument && isAllowedArgument(argument);
}

bool DemotePrecisionPass::isAllowedArgument(const Argument *argument) const {
  Module *module = argument->parent()->module();
  if (argument->parent() != module->entryFunction() || argument->isOut())
    return false;
  BindingAnnotation *list = bindingListOf(argument);
  if (!list || list->count() != 1)
    return false;
  const auto *entry = static_cast<const BindingEntry *>(list->first());
  switch (module->profile()->kind) {
  case ProfileFragment:
    return fragmentVaryings_ && entry->isVarying() &&
           (entry->semantic() == VaryingSemanticColor ||
            entry->semantic() == VaryingSemanticTexcoord);
  case ProfileVertex:
    return vertexAttributes_;
  }
  brokenInvariant("the module's profile is neither fragment nor vertex", argument);
}

void DemotePrecisionPass::seed(Function &function) {
  for (BasicBlock *block : function.blocks())
    for (Instruction *instruction : block->instructions())
      if (ElementType element = narrowedElement(instruction); element != ElementInvalid)
        demoted_.emplace(instruction, element);

  // A later seed's element replaces an earlier one's; each candidate's
  // users are counted once the last has spoken.
  std::map<Value *, ElementType, ByValueId> elements;
  for (auto [value, element] : demoted_) {
    Instruction *conversion = static_cast<Instruction *>(value);
    Value *operand = conversion->operand(0);
    if (isDemotable(operand) && !demoted_.count(operand))
      elements[operand] = element;
  }
  for (auto [value, element] : elements)
    setCandidate(value, element);
}

// Always takes the qualifying candidate of lowest id, as a scan from the
// start after every move would, without the rescan: a candidate's standing
// changes only when it is entered again, which is when one of its users is
// demoted.
void DemotePrecisionPass::propagate() {
  while (!qualifying_.empty()) {
    Value *value = *qualifying_.begin();
    qualifying_.erase(qualifying_.begin());
    auto found = candidates_.find(value);
    ElementType element = found->second.element;
    candidates_.erase(found);
    demoted_.emplace(value, element);
    enterOperands(value, element);
  }
  candidates_.clear();
}

void DemotePrecisionPass::enterOperands(Value *value, ElementType element) {
  Instruction *instruction = dynCast<Instruction>(value);
  if (!instruction)
    return;
  for (uint32_t i = 0; i < instruction->operandCount(); ++i) {
    Value *operand = instruction->operand(i);
    // A value read twice is entered at its first slot.
    bool seen = false;
    for (uint32_t j = 0; j < i && !seen; ++j)
      seen = instruction->operand(j) == operand;
    if (seen || !operand || demoted_.count(operand) || !isDemotable(operand))
      continue;
    auto found = candidates_.find(operand);
    if (found == candidates_.end() || found->second.element != element) {
      setCandidate(operand, element);
      continue;
    }
    // Its earlier count took this user for one that does not match.
    for (uint32_t j = i; j < instruction->operandCount(); ++j)
      if (instruction->operand(j) == operand)
        --found->second.mismatches;
    if (found->second.mismatches == 0)
      qualifying_.insert(operand);
  }
}

void DemotePrecisionPass::setCandidate(Value *value, ElementType element) {
  uint32_t mismatches = countMismatches(value, element);
  candidates_[value] = {element, mismatches};
  if (mismatches == 0)
    qualifying_.insert(value);
  else
    qualifying_.erase(value);
}

uint32_t DemotePrecisionPass::countMismatches(const Value *value, ElementType element) const {
  uint32_t mismatches = 0;
  for (Use *use = value->firstUse(); use; use = use->next()) {
    auto found = demoted_.find(use->user());
    if (found == demoted_.end() || found->second != element)
      ++mismatches;
  }
  return mismatches;
}

// A load whose pointer stays wide, or a CONV whose operand does, keeps its
// type; so does one that reads a value undone before it.
void DemotePrecisionPass::undoUnnarrowedSources() {
  std::set<Value *, ByValueId> undone;
  bool added = true;
  while (added) {
    added = false;
    for (auto [value, element] : demoted_) {
      if ((!value->isLoad() && !value->isConvert()) || undone.count(value))
        continue;
      Value *source = static_cast<Instruction *>(value)->operand(0);
      if (!demoted_.count(source) || undone.count(source))
        added = undone.insert(value).second || added;
    }
  }
  for (Value *value : undone)
    demoted_.erase(value);
}

void DemotePrecisionPass::apply() {
  for (auto [value, element] : demoted_) {
    if (ConvertInstruction *conversion = asConvertInstruction(value)) {
      if (conversion->isReinterpret())
        brokenInvariant("a reinterpreting CONV is demoted", conversion);
      conversion->replaceAllUsesWith(conversion->operand(0));
      continue;
    }
    if (FloatConstant *constant = asFloatConstant(value)) {
      if (element != ElementFp32 && element != ElementFp16)
        brokenInvariant("a constant is demoted to neither fp32 nor fp16", constant);
      ConstantValue components[4];
      for (uint32_t i = 0; i < constant->componentCount(); ++i)
        components[i].assignConverted(floatFormatOfElement(element), *constant->component(i));
      FloatConstant *narrow =
          getFloatConstant(constant->module(), components, constant->componentCount());
      constant->replaceAllUsesWith(narrow);
      narrowConstants_.insert(narrow);
      continue;
    }
    if (const PointerType *pointer = Type::asPointer(value->type())) {
      if (!Type::asVector(pointer->pointee()))
        brokenInvariant("a demoted pointer does not point to a vector", value);
      value->setType(getPointerType(narrowed(pointer->pointee(), element, value),
                                    pointer->addressSpace(), pointer->attribute()));
    } else {
      value->setType(narrowed(value->type(), element, value));
    }
    if (Instruction *instruction = dynCast<Instruction>(value))
      convertWideOperands(instruction, element);
  }
}

// Narrowed to `element` itself: a CONV from fp64 to fp32 that an fp16 user
// reads still needs a CONV to fp16 once it hands its uses to its operand.
bool DemotePrecisionPass::isNarrowedTo(Value *value, ElementType element) const {
  if (auto found = demoted_.find(value); found != demoted_.end())
    return found->second == element;
  if (!narrowConstants_.count(value))
    return false;
  const VectorType *type = Type::asVector(value->type());
  return type && type->element() == element;
}

void DemotePrecisionPass::convertWideOperands(Instruction *instruction, ElementType element) {
  PhiInstruction *phi = asPhiInstruction(instruction);
  for (uint32_t i = 0; i < instruction->operandCount(); ++i) {
    Value *operand = instruction->operand(i);
    if (!operand || isNarrowedTo(operand, element))
      continue;
    const VectorType *type = narrowed(operand->type(), element, operand);
    Instruction *before = instruction;
    if (phi) {
      if (Instruction *definition = dynCast<Instruction>(operand)) {
        // After a PHI, the CONV goes after the block's last PHI, so that
        // PHIs still lead the block.
        before = definition->isPhi() ? definition->parent()->firstNonPhi() : definition->next();
        if (!before)
          brokenInvariant("a PHI operand ends its block", definition);
      } else {
        before = phi->parent()->predecessor(i)->lastInstruction();
      }
    }
    instruction->setOperandValue(
        i, IRBuilder::before(before).convert(type, operand, instruction->position()));
  }
}

PassRef createDemotePrecisionPass(const PassArguments &arguments) {
  auto setting = [&](size_t i) { return arguments.numbers.size() > i && arguments.numbers[i]; };
  return PassRef(new DemotePrecisionPass(setting(0), setting(1)));
}

} // namespace shadelint
