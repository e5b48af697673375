#pragma once

#include "ir/Value.h"

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <limits>
#include <string_view>

namespace shadelint {

inline constexpr uint32_t kOperandsUnbounded = std::numeric_limits<uint32_t>::max();

// The values are the opcode numbers the IR's tables and dumps use.
enum Opcode : int32_t {
#define OPCODE(name, mnemonic, kind, fewest, most, properties) Op##name,
#include "ir/Opcodes.def"
  OpcodeCount,
};

// The property column's bits; Opcodes.def says what each means.
namespace opcode_property {
enum : uint32_t {
  None = 0,
  Commutative = 1u << 0,
  Swappable = 1u << 1,
  SideEffects = 1u << 2,
  OrderDependent = 1u << 3,
  EffectsOfIntrinsic = 1u << 4,
  NeverUniform = 1u << 5,
};
} // namespace opcode_property

struct OpcodeInfo {
  const char *mnemonic;
  ValueKind kind; // the class that carries the opcode
  uint32_t fewestOperands;
  uint32_t mostOperands;
  uint32_t properties; // opcode_property bits
};

namespace opcode_table {
using namespace opcode_property;
inline constexpr OpcodeInfo kOpcodeTable[] = {
#define OPCODE(name, mnemonic, kind, fewest, most, properties)                                     \
  {mnemonic, kind, fewest, most, properties},
#include "ir/Opcodes.def"
};
} // namespace opcode_table
using opcode_table::kOpcodeTable;

namespace opcode_checks {

constexpr bool mnemonicsAreDistinct() {
  for (const OpcodeInfo &a : kOpcodeTable)
    for (const OpcodeInfo &b : kOpcodeTable)
      if (&a != &b && std::string_view(a.mnemonic) == std::string_view(b.mnemonic))
        return false;
  return true;
}

constexpr bool operandRangesAreOrdered() {
  for (const OpcodeInfo &info : kOpcodeTable)
    if (info.fewestOperands > info.mostOperands)
      return false;
  return true;
}

// Range checks on opcode numbers (`opcode <= OpSin`, the TEXLD family) need
// each class's opcodes to be one run.
constexpr bool classesAreContiguous() {
  for (size_t i = 1; i < std::size(kOpcodeTable); ++i) {
    if (kOpcodeTable[i].kind == kOpcodeTable[i - 1].kind)
      continue;
    for (size_t j = 0; j < i; ++j)
      if (kOpcodeTable[j].kind == kOpcodeTable[i].kind)
        return false;
  }
  return true;
}

// The effects the intrinsic's record answers are answered by it alone, and
// what has side effects may not move either.
constexpr bool propertiesAreConsistent() {
  using namespace opcode_property;
  for (const OpcodeInfo &info : kOpcodeTable) {
    uint32_t p = info.properties;
    if ((p & Commutative) && !(p & Swappable))
      return false;
    if ((p & EffectsOfIntrinsic) && (p & (SideEffects | OrderDependent)))
      return false;
    if ((p & SideEffects) && !(p & OrderDependent))
      return false;
  }
  return true;
}

} // namespace opcode_checks

static_assert(OpcodeCount == 53 && std::size(kOpcodeTable) == OpcodeCount);
static_assert(OpAbs == 0 && OpSin == 11 && OpNeg == 12 && OpNot == 13 && OpAdd == 14 &&
              OpOr == 28 && OpInsta == 29 && OpShuf == 30 && OpCmp == 33 && OpPhi == 34 &&
              OpRet == 39 && OpGetElemPtr == 44 && OpTexld == 47 && OpTexldp == 51 &&
              OpIntrin == 52);
static_assert(opcode_checks::mnemonicsAreDistinct());
static_assert(opcode_checks::operandRangesAreOrdered());
static_assert(opcode_checks::classesAreContiguous());
static_assert(opcode_checks::propertiesAreConsistent());
static_assert(kOpcodeTable[OpSin].kind == ValueUnary && kOpcodeTable[OpNot].kind == ValueUnary &&
              kOpcodeTable[OpAdd].kind == ValueBinary && kOpcodeTable[OpOr].kind == ValueBinary);
static_assert(kOpcodeTable[OpTexld].kind == ValueTextureLoad &&
              kOpcodeTable[OpTexldp].kind == ValueTextureLoad &&
              kOpcodeTable[OpTexldg].fewestOperands == 4);

// Whether the number names an opcode.
constexpr bool isValidOpcode(int32_t opcode) { return opcode >= 0 && opcode < OpcodeCount; }

// How many leading components of each operand a dot product reads; 0 for any
// other opcode.
constexpr uint32_t dotWidth(Opcode opcode) {
  return opcode == OpDot2 ? 2 : opcode == OpDot3 ? 3 : opcode == OpDot4 ? 4 : 0;
}

constexpr bool opcodeHas(Opcode opcode, uint32_t property) {
  return isValidOpcode(opcode) && (kOpcodeTable[opcode].properties & property) != 0;
}

// A chain of the operation may be regrouped and its operands reordered.
constexpr bool isCommutative(Opcode opcode) {
  return opcodeHas(opcode, opcode_property::Commutative);
}
// The two operands may trade places without changing the result.
constexpr bool hasSwappableOperands(Opcode opcode) {
  return opcodeHas(opcode, opcode_property::Swappable);
}
// The result never counts as computed from uniforms alone, whatever its
// operands are.
constexpr bool isNeverUniform(Opcode opcode) {
  return opcodeHas(opcode, opcode_property::NeverUniform);
}

// The entry of a valid opcode; any other number is internal error 1.
const OpcodeInfo &opcodeInfo(Opcode opcode);
// The mnemonic; a number outside the table is internal error 1.
const char *opcodeName(Opcode opcode);
// The value kind of the class that carries the opcode.
ValueKind opcodeClass(Opcode opcode);

} // namespace shadelint
