#pragma once

#include "ir/ValueUtils.h"
#include "passes/Pass.h"

#include <array>
#include <map>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace shadelint {

class Argument;
class DiagnosticEngine;
class LoadInstruction;
class PhiInstruction;
class StoreInstruction;

// Warns where a shader reads a variable, or components of one, that no path
// has written or that some paths leave unwritten, and where an output
// parameter is never written, wholly or in some components. A forward
// data-flow over each function's blocks; values in SSA form are judged
// through their PHIs, where a missing input stands for a path that did not
// write the variable. Changes no IR.
class FindUndefinedVariableUsagePass final : public HookedModulePass {
public:
  explicit FindUndefinedVariableUsagePass(DiagnosticEngine *engine)
      : HookedModulePass("find undefined variable usage"), engine_(engine) {}
  void getAnalysisNeeds(AnalysisNeeds &needs) const override { needs.keepAll = true; }
  PassResult hook(Module &module) override;

  enum ComponentState : int32_t { Written = 0, MaybeWritten = 1, NotWritten = 2 };

  // The flattened constant indices from a variable to the part accessed; a
  // null index (a non-constant one) matches any index.
  using Path = std::vector<Value *>;
  struct AccessRecord {
    Path path;
    std::array<int32_t, 4> states{NotWritten, NotWritten, NotWritten, NotWritten};
    bool operator==(const AccessRecord &) const = default;
  };
  using RecordList = std::vector<AccessRecord>;
  // By the storage value: a local slot, an argument, a temporary.
  using VariableMap = std::map<Value *, RecordList, ByValueId>;

private:
  // One component of a read, traced to where it comes from.
  struct Trace {
    Value *source = nullptr;
    // The component of the source: a splatted scalar gives component 0 to
    // every component that reads it.
    uint32_t component = 0;
    int32_t state = Written;
    // The variable's name, and the value that gave it, when not written.
    const char *name = nullptr;
    Value *namer = nullptr;
  };

  void checkFunction(Function &function);
  bool transferBlock(BasicBlock *block, bool report);
  void meetPredecessors(BasicBlock *block, VariableMap &map);
  void transferInstruction(Instruction *instruction, VariableMap &map, bool report);
  void reportRead(Instruction *instruction, uint32_t operandIndex, const std::vector<Trace> &reads);
  void checkOutputParameters(Function &function);
  Trace traceComponentState(Value *value, uint32_t component, const VariableMap &map);
  int32_t loadComponentState(LoadInstruction *load, uint32_t component, const VariableMap &map);
  void recordStore(StoreInstruction *store, const std::vector<Trace> &stored, VariableMap &map);
  void recordLoad(LoadInstruction *load, VariableMap &map);
  void recordCallOutput(Value *pointer, VariableMap &map);
  void reportUninitialized(SourceLocation position, const char *name, const std::string &letters,
                           bool maybe, bool componentForm);

  DiagnosticEngine *engine_;
  Module *module_ = nullptr;
  bool inEntry_ = false;
  std::unordered_map<uint32_t, VariableMap> blockStates_;
  std::unordered_set<std::string> reportedNames_;
};

} // namespace shadelint
