/*
 * Rebuilds chains of value-moving instructions in another element type, next to the originals,
 * which stay as they are. The caller first registers origins with setForm and carriers with carry,
 * then asks form for a value. form goes through formOrConverted, which has build clone a carrier's
 * chain and otherwise looks up or creates a conversion; PHI inputs wait in unfilled_ until the
 * chain is built. Later calls reuse earlier results through maps keyed by value id.
 */
#include "passes/target/MovedForms.h"

#include "ir/BasicBlock.h"
#include "ir/BrokenInvariant.h"
#include "ir/IRBuilder.h"
#include "ir/Instruction.h"
#include "ir/ValueUtils.h"

namespace shadelint {

bool passesOperandOn(const Instruction *instruction, uint32_t slot) {
  switch (instruction->opcode()) {
  case OpShuf:
  case OpPhi:
    return true;
  case OpInsCoeff:
    return slot < 2;
  case OpExtrCoeff:
    return slot == 0;
  case OpCmov:
    return slot >= 2;
  default:
    return false;
  }
}

uint32_t operandSlotOf(const Instruction *user, const Use *use) {
  for (uint32_t i = 0; i < user->operandCount(); ++i)
    if (&user->operandUse(i) == use)
      return i;
  brokenInvariant("a use is in no operand slot of its user", user);
}

void MovedForms::setForm(const Value *value, Value *form) { forms_[value->id()] = form; }

void MovedForms::carry(const Instruction *carrier) { carriers_.insert(carrier->id()); }

bool MovedForms::carries(const Value *value) const { return carriers_.count(value->id()) != 0; }

bool MovedForms::hasForm(const Value *value) const { return forms_.count(value->id()) != 0; }

Value *MovedForms::form(Value *value, Instruction *user) {
  Value *form = formOrConverted(value, user);
  // A PHI's inputs come last: a loop's may be built from the PHI itself.
  while (!unfilled_.empty()) {
    auto [phi, formPhi] = unfilled_.back();
    unfilled_.pop_back();
    // An input is built for the end of its predecessor block, so a converted constant is available
    // on that edge. Filling may queue further PHIs, hence the outer loop.
    for (uint32_t i = 0; i < phi->operandCount(); ++i)
      formPhi->setOperandValue(
          i, formOrConverted(phi->operand(i), phi->parent()->predecessor(i)->terminator()));
  }
  return form;
}

Value *MovedForms::formOrConverted(Value *value, Instruction *user) {
  if (!value)
    return nullptr;
  if (carriers_.count(value->id()))
    build(static_cast<Instruction *>(value));
  if (auto form = forms_.find(value->id()); form != forms_.end())
    return form->second;
  const VectorType *type = getVectorType(element_, requireVector(value->type())->count());
  auto *instruction = dynCast<Instruction>(value);
  // Not kept in converted_: this conversion stands before one user and need not dominate another.
  if (!instruction)
    return IRBuilder::before(user).convert(type, value, user->position());
  if (auto converted = converted_.find(value->id()); converted != converted_.end())
    return converted->second;
  // PHIs must lead their block, so a PHI's conversion goes after the whole group.
  IRBuilder builder = instruction->isPhi() ? IRBuilder::before(instruction->parent()->firstNonPhi())
                                           : IRBuilder::after(instruction);
  Value *converted = builder.convert(type, value, instruction->position());
  converted_[value->id()] = converted;
  return converted;
}

// Operands first, on a stack of our own: values may be moved on and on.
// Each form stands right after the value it is the form of.
void MovedForms::build(Instruction *carrier) {
  std::vector<Instruction *> stack{carrier};
  while (!stack.empty()) {
    Instruction *instruction = stack.back();
    // Two users may have pushed the same operand before it was built; the second entry is dropped
    // here.
    if (forms_.count(instruction->id())) {
      stack.pop_back();
      continue;
    }
    const VectorType *type = getVectorType(element_, requireVector(instruction->type())->count());
    // Registering the empty form before its inputs exist is what ends a loop: with p = PHI(x, s)
    // and s = SHUF(p), s finds p's form, and the input s is filled in later.
    if (auto *phi = asPhiInstruction(instruction)) {
      PhiInstruction *form = IRBuilder::after(phi).phi(type, {}, phi->position());
      forms_[phi->id()] = form;
      unfilled_.emplace_back(phi, form);
      stack.pop_back();
      continue;
    }
    bool ready = true;
    for (uint32_t i = 0; i < instruction->operandCount(); ++i) {
      Value *operand = instruction->operand(i);
      if (operand && passesOperandOn(instruction, i) && carriers_.count(operand->id()) &&
          !forms_.count(operand->id())) {
        stack.push_back(static_cast<Instruction *>(operand));
        ready = false;
      }
    }
    if (!ready)
      continue;
    // The clone keeps the original operands in slots that do not hand a value on, such as slots 0
    // and 1 of a CMOV.
    Instruction *form = instruction->cloneBefore(instruction->next());
    form->setType(type);
    for (uint32_t i = 0; i < instruction->operandCount(); ++i)
      if (passesOperandOn(instruction, i))
        form->setOperandValue(i, formOrConverted(instruction->operand(i), form));
    forms_[instruction->id()] = form;
    stack.pop_back();
  }
}

} // namespace shadelint
