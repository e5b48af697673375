#pragma once

#include "passes/Pass.h"

namespace shadelint {

class DataLayout;
class Value;

// Moves local tables that are filled only with constants and read through a
// run-time index into the module's "literal" constant buffer, so that they
// take no memory per invocation: the contents go to a constant-array
// annotation, the accesses to the new member and the filling stores away.
class CreateLiteralBufferPass final : public ModulePass {
public:
  explicit CreateLiteralBufferPass(const DataLayout *layout)
      : ModulePass("create literal buffer"), layout_(layout) {}
  void getAnalysisNeeds(AnalysisNeeds &needs) const override;
  PassResult runOnModule(Module &module) override;

  // Whether it moved the storage.
  bool tryMoveToLiteralBuffer(Value *storage);

private:
  const DataLayout *layout_;
  Module *module_ = nullptr;
};

// Some GETELEMPTR between the pointer and its base indexes by a value that
// is not a constant.
bool hasDynamicIndex(Value *pointer);

} // namespace shadelint
