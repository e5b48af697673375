#pragma once

#include "target/ElementType.h"

#include <cstdint>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace shadelint {

class Instruction;
class PhiInstruction;
class Use;
class Value;

// Where an instruction hands an operand's value on unchanged: SHUF, PHI,
// the arms of a CMOV, the vector and value of INSCOEFF, the vector of
// EXTRCOEFF.
bool passesOperandOn(const Instruction *instruction, uint32_t slot);
// The operand slot a use is in (internal error 1 for none).
uint32_t operandSlotOf(const Instruction *user, const Use *use);

// The forms, in another element type of the same widths, of values that
// carry something on through moves: the form given for each origin, the
// same moves over forms for the values that carry it, and any other value
// met on the way converted, once, right after it is computed (before its
// user for a constant).
class MovedForms {
public:
  explicit MovedForms(ElementType element) : element_(element) {}

  void setForm(const Value *value, Value *form);
  void carry(const Instruction *carrier);
  bool carries(const Value *value) const;
  bool hasForm(const Value *value) const;
  // The value's form, built where it is a carrier, or else the value
  // converted.
  Value *form(Value *value, Instruction *user);

private:
  Value *formOrConverted(Value *value, Instruction *user);
  void build(Instruction *carrier);

  ElementType element_;
  // By value id: the forms found or built, the carriers, the conversions.
  std::unordered_map<uint32_t, Value *> forms_;
  std::unordered_set<uint32_t> carriers_;
  std::unordered_map<uint32_t, Value *> converted_;
  std::vector<std::pair<PhiInstruction *, PhiInstruction *>> unfilled_;
};

} // namespace shadelint
