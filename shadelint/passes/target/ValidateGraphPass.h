#pragma once

#include "ir/AddressUtils.h"
#include "passes/DenseNumbers.h"
#include "passes/Pass.h"

#include <cstdint>
#include <memory>

namespace shadelint {

class BasicBlock;
class DiagnosticEngine;
class Function;
class Instruction;
class Value;

// The last pass: checks that every operand is defined on some path to its
// user, that every instruction verifies and that block links are set; a
// broken graph is internal error 1. With the bounds flag, a constant array
// index out of range on a LD's or ST's address is reported to the user and
// ends the pipeline.
class ValidateGraphPass final : public HookedModulePass {
public:
  ValidateGraphPass(DiagnosticEngine *engine, bool checkBounds);
  ~ValidateGraphPass() override;
  PassResult hook(Module &module) override;

private:
  class Reachability;

  bool checkFunction(Function &function);
  bool checkBlock(BasicBlock &block);
  void checkOperandDefined(const Instruction *user, const Value *operand);
  bool checkArrayBounds(Instruction &access);

  // By value id: module objects and the arguments of the function checked.
  IdTable<bool> known_;
  DiagnosticEngine *engine_;
  bool checkBounds_;
  ValueVector indexPath_;
  std::unique_ptr<Reachability> reachability_;
};

} // namespace shadelint
