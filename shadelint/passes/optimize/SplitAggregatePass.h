#pragma once

#include "ir/ConstantFolder.h"
#include "passes/Pass.h"

#include <cstdint>
#include <map>
#include <optional>

namespace shadelint {

class GetElemPtrInstruction;
class Value;

// Breaks a struct or array in storage into one storage value per member or
// element when every access selects it with a constant index, then splits
// the parts the same way, so that later passes see plain vector storage.
// Strippable constant buffers, module temporaries and function locals are
// split; the accesses it bypasses stay for dead-code removal.
class SplitAggregatePass final : public ModulePass {
public:
  SplitAggregatePass() : ModulePass("split aggregate into scalars") {}
  void getAnalysisNeeds(AnalysisNeeds &needs) const override;
  PassResult runOnModule(Module &module) override;

private:
  using PartMap = std::map<uint32_t, Value *>;

  // Splits the storage and then its parts, depth first.
  void splitTree(Value *storage, bool allowVectorArrays);
  // The parts made, by index; none when the storage keeps its shape.
  PartMap splitOnce(Value *storage, bool allowVectorArrays);
  bool canSplit(Value *storage, bool allowVectorArrays);
  // The member or element an access selects, when it is a known constant
  // within the aggregate.
  std::optional<uint32_t> constantIndex(GetElemPtrInstruction *access, uint32_t count);
  Value *makePart(Value *storage, uint32_t index);

  Module *module_ = nullptr;
  ConstantFolder folder_;
};

} // namespace shadelint
