#pragma once

#include "diagnostics/SourceLocation.h"
#include "passes/Pass.h"

#include <cstdint>
#include <map>
#include <utility>
#include <vector>

namespace shadelint {

class ConvertInstruction;
class DiagnosticEngine;
class Function;
class Instruction;
class ShuffleInstruction;
class TextureLoadInstruction;
class Value;

// Brings every texture load into the form the texture unit executes: a
// sampler uniform as source, one read width per texture across the module,
// 32-bit float results where the value is widened anyway, half-to-float
// coordinate conversions beside the load, and in vertex programs an explicit
// level of detail 0.
class LegalizeTextureLoadsPass final : public BlockPass {
public:
  explicit LegalizeTextureLoadsPass(DiagnosticEngine *engine);
  void getAnalysisNeeds(AnalysisNeeds &needs) const override;
  PassResult runOnBlock(BasicBlock &block) override;

private:
  struct FirstRead {
    uint32_t width;
    SourceLocation position;
  };

  void readInFloatWhereWidened(Function &function);
  void sinkCoordinateConversion(TextureLoadInstruction *load);
  bool checkExplicitResult(TextureLoadInstruction *load);
  bool checkSamplerAndWidth(TextureLoadInstruction *load);
  void lowerVertexTextureLoad(TextureLoadInstruction *load);

  DiagnosticEngine *engine_;
  // By the sampler storage's value id and the leaf's number: the first
  // read's width and place, for the whole module.
  std::map<std::pair<uint32_t, uint64_t>, FirstRead> readWidths_;
  // The id of the function whose reads were last made float where widened.
  uint32_t functionDone_ = 0;
};

} // namespace shadelint
