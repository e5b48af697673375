#pragma once

#include "passes/Pass.h"

#include <cstdint>

namespace shadelint {

class ConstantVariable;
class DataLayout;
class Function;
class Instruction;
class InstrumentInstruction;
class Temp;
class Type;
class Value;

enum class InstrumentMode : int32_t { Measuring = 1, Recording = 2 };

// Turns the instrumentation probes into stores of a trace into a buffer
// whose address the application passes in "instrm_start_addr"; every exit
// closes the trace. In measuring mode nothing but the trace's size is
// written, as a header at the trace's start.
class InstrumentValuesPass final : public ModulePass {
public:
  // A null layout is internal error 1.
  InstrumentValuesPass(const DataLayout *layout, InstrumentMode mode);
  void getAnalysisNeeds(AnalysisNeeds &needs) const override { needs.keepAll = true; }
  PassResult runOnModule(Module &module) override;

private:
  // False for an empty program, which gets none.
  bool createTraceSymbols(Module &module);
  void emitRecord(InstrumentInstruction *probe);
  void closeTrace(Function &function);

  // Each inserts its instructions before `before`.
  void resetTraceAddress(Instruction *before);
  Value *traceSlot(Instruction *before, const Type *type);
  void advanceTraceAddress(Instruction *before, uint32_t bytes);
  void storeTraceWord(Instruction *before, uint32_t value, uint32_t width, bool skip);
  void storeTraceBool(Instruction *before, Value *value, bool skip);
  void storeTraceBytes(Instruction *before, Value *pointer, bool skip);
  void writeMeasureHeader(Instruction *before);

  bool measuring() const { return mode_ == InstrumentMode::Measuring; }

  const DataLayout *layout_;
  InstrumentMode mode_;
  Module *module_ = nullptr;
  ConstantVariable *startAddress_ = nullptr;
  Temp *address_ = nullptr;
};

} // namespace shadelint
