/*
 * Reports a broken IR rule either as an exception or as one line on standard error followed by the
 * fatal exit. Per-thread state picks the path: a live capture selects the exception, and the
 * current pass name goes into the printed line. Scoped objects set both, so each must end on the
 * thread that created it.
 */
#include "ir/BrokenInvariant.h"

#include "diagnostics/Console.h"
#include "ir/BasicBlock.h"
#include "ir/Instruction.h"
#include "support/FatalError.h"
#include "support/StringOutputStream.h"

namespace shadelint {

namespace {

// A depth, not a flag: when an inner capture ends, 2 drops to 1 and the outer one still holds.
thread_local int gCaptures = 0;
thread_local const char *gPassName = nullptr;

} // namespace

void describeValue(OutputStream &stream, const Value *value) {
  if (const Instruction *instruction = dynCast<Instruction>(value)) {
    instruction->print(stream, 0, false);
    // A detached instruction has no block to name.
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

// Restoring the saved name requires nested objects to end in reverse order.
PassInProgress::PassInProgress(const char *passName) : saved_(gPassName) { gPassName = passName; }
PassInProgress::~PassInProgress() { gPassName = saved_; }

BrokenRuleCapture::BrokenRuleCapture() { ++gCaptures; }
BrokenRuleCapture::~BrokenRuleCapture() { --gCaptures; }

void brokenInvariant(const char *rule, const Value *value) {
  // Comes before any printing, so a captured report writes nothing.
  if (gCaptures > 0)
    throw BrokenRule{rule ? rule : "unknown", value};
  StringOutputStream stream;
  stream.writeString("IR rule broken");
  if (gPassName) {
    stream.writeString(" in pass '");
    stream.writeString(gPassName);
    stream.putChar('\'');
  }
  stream.writeString(": ");
  stream.writeString(rule ? rule : "unknown");
  if (value) {
    stream.writeString(": ");
    describeValue(stream, value);
  }
  stream.putChar('\n');
  writeConsoleText(ConsoleTarget::Stderr, stream.text(), stream.length());
  internalError(FatalInternal);
}

} // namespace shadelint
