/*
 * Builds, edits, prints and tears down a function: a list of arguments and a list of blocks, both
 * owned by the function. Creation puts the function in its module's list and gives it its two
 * fixed blocks, after which arguments are appended one at a time, with "this" last. Broken
 * preconditions go to brokenInvariant() before the lists are touched, except in eraseBlocks(),
 * which has to drop operands before it can check. A small scope object at the end switches a
 * diagnostic engine to a function's overrides and back.
 */
#include "ir/Function.h"

#include "ir/Annotation.h"
#include "ir/BrokenInvariant.h"
#include "ir/Module.h"
#include "support/OutputStream.h"

namespace shadelint {

Argument::Argument(Function *function, const Type *type, const char *name, uint32_t flags,
                   SourceLocation position)
    : Value(ValueArgument, type, position), parent_(function), flags_(flags) {
  setName(name);
}

Argument *Argument::append(Function *function, const Type *type, const char *name, uint32_t flags,
                           SourceLocation position) {
  // Once "this" is in the list nothing can follow it, so a second "this" is refused here too.
  if (!function || function->hasThisArgument())
    brokenInvariant();
  const PointerType *pointer = Type::asPointer(type);
  if (!pointer || pointer->addressSpace() != AddressSpaceLocal)
    brokenInvariant();
  auto *argument = new Argument(function, type, name, flags, position);
  // A null position means the end of the list, which from here on owns the argument.
  function->arguments_.insertBefore(nullptr, argument);
  return argument;
}

Argument *Argument::create(Function *function, const Type *type, const char *name, uint32_t flags,
                           SourceLocation position) {
  if (flags & ArgumentThis)
    brokenInvariant();
  return append(function, type, name, flags, position);
}

Argument *Argument::createThis(Function *function, const Type *type, SourceLocation position) {
  return append(function, type, "this", ArgumentIn | ArgumentOut | ArgumentThis, position);
}

OutputStream &Argument::print(OutputStream &stream, uint32_t indent, bool shortForm) const {
  writeIndent(stream, indent);
  stream.putChar('%');
  stream.writeUnsigned(id());
  if (shortForm)
    return stream;
  // With neither flag set no label is written, and the type follows the id directly.
  bool in = flags_ & ArgumentIn;
  bool out = flags_ & ArgumentOut;
  if (in && out)
    stream.writeString(" inout arg: ");
  else if (in)
    stream.writeString(" in    arg: ");
  else if (out)
    stream.writeString(" out   arg: ");
  printType(stream, type());
  stream.writeString(" - '");
  stream.writeString(name() ? name() : "");
  stream.writeString("'\n");
  printBindingEntries(stream, this, indent + 1);
  return stream;
}

Function::Function(Module *module, const char *name, FunctionKind kind,
                   DiagnosticOverridesRef overrides, SourceLocation position)
    : Value(ValueFunction, getVoidType(), position), kind_(kind), module_(module),
      overrides_(std::move(overrides)) {
  setName(name);
}

Function *Function::create(Module *module, const char *name, FunctionKind kind,
                           DiagnosticOverridesRef overrides, SourceLocation position) {
  if (!module)
    brokenInvariant();
  auto *function = new Function(module, name, kind, std::move(overrides), position);
  module->functions_.insertBefore(nullptr, function);
  // entryBlock() and exitBlock() are just the first and last of the list, so both blocks must
  // exist before other code asks for them.
  BasicBlock::create(function, "exit", position);
  BasicBlock::create(function, "entry", position);
  return function;
}

Function::~Function() {
  overrides_.reset();
  // Blocks go before arguments because their instructions may still have the arguments as
  // operands.
  blocks_.deleteAll();
  arguments_.deleteAll();
}

void Function::eraseBlocks(std::span<BasicBlock *const> blocks) {
  // Three full passes, since the blocks may read each other in a cycle. If A reads a value of B
  // and B one of A, erasing either first would leave a reader behind. After all operands are
  // dropped, any remaining use comes from outside the set, and every block is checked before the
  // first is erased.
  for (BasicBlock *block : blocks)
    for (Instruction *instruction : block->instructions())
      instruction->dropOperands();
  for (BasicBlock *block : blocks)
    for (Instruction *instruction : block->instructions())
      instruction->requireErasable();
  for (BasicBlock *block : blocks)
    blocks_.erase(block);
}

void Function::setType(const Type *type) {
  if (!type || !type->isVoid())
    brokenInvariant();
  Value::setType(type);
}

void Function::moveArgumentBefore(Argument *argument, Argument *position) {
  // Moving an argument before itself is refused because the unlink below would take the position
  // out of the list.
  if (!argument || argument->parent() != this || argument == position ||
      (position && position->parent() != this))
    brokenInvariant("an argument is moved outside its function's list", argument);
  arguments_.unlink(argument);
  arguments_.insertBefore(position, argument);
}

// Walks the list from the front, so index 2 takes two steps; prefer iterating arguments() to visit
// them all.
Argument *Function::argument(uint32_t i) const {
  if (i >= arguments_.count())
    brokenInvariant();
  Argument *argument = arguments_.first();
  while (i--)
    argument = ValueList<Argument>::next(argument);
  return argument;
}

// Tests the last argument alone, so the answer depends on "this" staying at the end.
bool Function::hasThisArgument() const {
  return !arguments_.empty() && arguments_.last()->isThis();
}

OutputStream &Function::print(OutputStream &stream, uint32_t indent, bool shortForm) const {
  writeIndent(stream, indent);
  stream.writeString("func:");
  stream.writeString(name() ? name() : "");
  // The short form ends without a newline, so the caller can continue the line.
  if (shortForm)
    return stream;
  stream.putChar('\n');
  writeIndent(stream, indent + 1);
  stream.writeString("arguments:\n");
  if (arguments_.empty()) {
    writeIndent(stream, indent + 2);
    stream.writeString("none\n");
  }
  for (Argument *argument : arguments_)
    argument->print(stream, indent + 2, false);
  stream.putChar('\n');
  writeIndent(stream, indent + 1);
  stream.writeString("body:\n");
  for (BasicBlock *block : blocks_)
    block->print(stream, indent + 2, false);
  return stream.putChar('\n');
}

// Scopes on one engine must end in reverse order of creation, as each puts back the set it found.
DiagnosticOverridesScope::DiagnosticOverridesScope(DiagnosticEngine &engine,
                                                   const Function *function)
    : engine_(engine), saved_(engine.overrides()) {
  engine_.setOverrides(function->diagnosticOverrides());
}

DiagnosticOverridesScope::~DiagnosticOverridesScope() {
  engine_.setOverrides(saved_);
  saved_.reset();
}

} // namespace shadelint
