/*
 * Checked lookups in the constexpr opcode table; the name and kind queries share opcodeInfo's
 * range test before any indexing.
 */
#include "ir/Opcode.h"

#include "support/FatalError.h"

namespace shadelint {

const OpcodeInfo &opcodeInfo(Opcode opcode) {
  if (!isValidOpcode(opcode))
    internalError(FatalInternal);
  return kOpcodeTable[opcode];
}

const char *opcodeName(Opcode opcode) { return opcodeInfo(opcode).mnemonic; }

ValueKind opcodeClass(Opcode opcode) { return opcodeInfo(opcode).kind; }

} // namespace shadelint
