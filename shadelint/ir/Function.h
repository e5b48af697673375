#pragma once

#include "diagnostics/DiagnosticEngine.h"
#include "ir/BasicBlock.h"
#include "ir/Value.h"

#include <cstdint>
#include <span>

namespace shadelint {

class Module;
class Function;

enum FunctionKind : int32_t { FunctionEntry = 0, FunctionCalled = 1 };

enum ArgumentFlags : uint32_t {
  ArgumentIn = 1,
  ArgumentOut = 2,
  ArgumentThis = 4, // the implicit "this", created with all three
};

// Passed by reference: its type is a pointer in address space 0.
class Argument final : public Value {
public:
  static bool classof(const Value *value) { return value->isArgument(); }
  // Appended; the this flag, a pointer outside address space 0, or an
  // argument after "this" is internal error 1.
  static Argument *create(Function *function, const Type *type, const char *name, uint32_t flags,
                          SourceLocation position);
  static Argument *createThis(Function *function, const Type *type, SourceLocation position);
  OutputStream &print(OutputStream &stream, uint32_t indent, bool shortForm) const override;

  Function *parent() const { return parent_; }
  uint32_t flags() const { return flags_; }
  bool isIn() const { return flags_ & ArgumentIn; }
  bool isOut() const { return flags_ & ArgumentOut; }
  bool isThis() const { return flags_ & ArgumentThis; }

private:
  Argument(Function *function, const Type *type, const char *name, uint32_t flags,
           SourceLocation position);
  static Argument *append(Function *function, const Type *type, const char *name, uint32_t flags,
                          SourceLocation position);
  Function *parent_;
  uint32_t flags_;
};

// Owns its arguments and its blocks, which begin with "entry" and end with
// "exit".
class Function final : public Value {
public:
  static bool classof(const Value *value) { return value->isFunction(); }

  // Creates the "exit" and then the "entry" block and appends the function
  // to the module.
  static Function *create(Module *module, const char *name, FunctionKind kind,
                          DiagnosticOverridesRef overrides, SourceLocation position);
  ~Function() override;
  // RET never carries a value: a type other than void is internal error 1.
  void setType(const Type *type) override;
  OutputStream &print(OutputStream &stream, uint32_t indent, bool shortForm) const override;

  FunctionKind functionKind() const { return kind_; }
  Module *module() const { return module_; }
  Function *next() const { return static_cast<Function *>(nextInList()); }

  const ValueList<Argument> &arguments() const { return arguments_; }
  uint32_t argumentCount() const { return arguments_.count(); }
  // Internal error 1 at or above the count.
  Argument *argument(uint32_t i) const;
  bool hasThisArgument() const;
  void eraseArgument(Argument *argument) { arguments_.erase(argument); }
  // Moves one of the function's arguments before another (to the end for
  // null).
  void moveArgumentBefore(Argument *argument, Argument *position);

  const ValueList<BasicBlock> &blocks() const { return blocks_; }
  uint32_t blockCount() const { return blocks_.count(); }
  BasicBlock *entryBlock() const { return blocks_.first(); }
  BasicBlock *exitBlock() const { return blocks_.last(); }
  void eraseBlock(BasicBlock *block) { blocks_.erase(block); }
  // Erases the blocks together: their instructions stop reading each other
  // first; one that a surviving instruction still reads is internal error 1.
  void eraseBlocks(std::span<BasicBlock *const> blocks);

  // A new reference to the overrides recorded for the function.
  DiagnosticOverridesRef diagnosticOverrides() const { return overrides_; }

private:
  friend class Argument;
  friend class BasicBlock;
  friend class Module;
  Function(Module *module, const char *name, FunctionKind kind, DiagnosticOverridesRef overrides,
           SourceLocation position);

  FunctionKind kind_;
  ValueList<Argument> arguments_;
  ValueList<BasicBlock> blocks_;
  Module *module_;
  DiagnosticOverridesRef overrides_;
};

// Diagnostics reported while it lives use the overrides recorded for the
// function; the engine's own set comes back afterwards.
class DiagnosticOverridesScope {
public:
  DiagnosticOverridesScope(DiagnosticEngine &engine, const Function *function);
  ~DiagnosticOverridesScope();
  DiagnosticOverridesScope(const DiagnosticOverridesScope &) = delete;
  DiagnosticOverridesScope &operator=(const DiagnosticOverridesScope &) = delete;

private:
  DiagnosticEngine &engine_;
  DiagnosticOverridesRef saved_;
};

} // namespace shadelint
