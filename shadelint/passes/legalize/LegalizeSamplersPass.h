#pragma once

#include "ir/AddressUtils.h"
#include "passes/Pass.h"

#include <cstdint>
#include <vector>

namespace shadelint {

class DiagnosticEngine;
class StructType;

// Takes samplers out of aggregates, since the GPU binds each sampler on its
// own: every sampler leaf of a struct or array gets a storage value of its
// own, the aggregate keeps its other leaves under a new type, and every
// access is redirected or re-indexed. Texture units bound on the aggregate
// go to the samplers they belong to.
class LegalizeSamplersPass final : public ModulePass {
public:
  explicit LegalizeSamplersPass(DiagnosticEngine *engine)
      : ModulePass("legalize samplers"), engine_(engine) {}
  void getAnalysisNeeds(AnalysisNeeds &needs) const override { needs.keepAll = true; }
  PassResult runOnModule(Module &module) override;

  // How a type holds samplers: nothing but vectors, nothing but samplers,
  // both, or neither (void, pred, empty structs).
  enum SamplerClass : int32_t { Plain = 0, AllSamplers = 1, Mixed = 2, Other = 3 };
  static SamplerClass samplerClass(const Type *type);

private:
  struct SamplerLeaf {
    Value *storage;
    uint64_t leaf;
  };
  // A type rebuilt without its sampler, void and pred leaves; null when
  // nothing is left.
  struct Rebuilt {
    bool ok;
    const Type *type;
  };

  bool treat(Value *value);
  Rebuilt rebuild(Value *value, const Type *type, uint64_t &leaf);
  Value *createSamplerStorage(Value *value, const Type *sampler);
  bool rewriteAccesses(Value *value, const Type *newType);
  bool rewriteOperand(Instruction *instruction, uint32_t operand, Value *value,
                      const Type *newType);

  DiagnosticEngine *engine_;
  Module *module_ = nullptr;
  std::vector<SamplerLeaf> leaves_;
};

} // namespace shadelint
