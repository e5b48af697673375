#include "ir/BrokenInvariant.h"

#include "diagnostics/Console.h"
#include "ir/BasicBlock.h"
#include "ir/Instruction.h"
#include "support/FatalError.h"
#include "support/StringOutputStream.h"

namespace shadelint {

namespace {

// One line: an instruction as the dump shows it, with its block; anything
// else in its short form.
void describe(StringOutputStream &stream, const Value *value) {
  if (const Instruction *instruction = dynCast<Instruction>(value)) {
    instruction->print(stream, 0, false);
    if (instruction->parent()) {
      stream.writeString(" in ");
      instruction->parent()->print(stream, 0, true);
    }
    return;
  }
  value->print(stream, 0, true);
  if (value->name()) {
    stream.writeString(" '");
    stream.writeString(value->name());
    stream.putChar('\'');
  }
}

} // namespace

void brokenInvariant(const char *rule, const Value *value) {
  StringOutputStream stream;
  stream.writeString("IR rule broken: ");
  stream.writeString(rule ? rule : "unknown");
  if (value) {
    stream.writeString(": ");
    describe(stream, value);
  }
  stream.putChar('\n');
  writeConsoleText(ConsoleTarget::Stderr, stream.text(), stream.length());
  internalError(FatalInternal);
}

} // namespace shadelint
