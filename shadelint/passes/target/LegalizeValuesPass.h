#pragma once

#include "diagnostics/SourceLocation.h"
#include "passes/Pass.h"
#include "support/CharBuffer.h"

#include <cstdint>
#include <vector>

namespace shadelint {

class ConvertInstruction;
class DiagnosticEngine;
class Instruction;
class IntrinsicInstruction;
class TextureLoadInstruction;
class Type;
class VectorType;
struct ProfileDescriptor;

// Checks every value of the module against what the GPU supports: binds
// samplers to texture units, rejects 64-bit types, unsupported sampler kinds
// and result formats, out-of-range constant buffers, bad blend arguments and
// integer division; rewrites integer ABS/MIN/MAX as compare-and-select and
// runs fixed-point derivatives, dot products and transcendentals in half,
// and fixed-point division too, lowered there.
class LegalizeValuesPass final : public ModulePass {
public:
  explicit LegalizeValuesPass(DiagnosticEngine *engine);
  void getAnalysisNeeds(AnalysisNeeds &needs) const override;
  PassResult runOnModule(Module &module) override;

private:
  bool bindTextureUnits();
  bool checkConstantBuffers();
  bool checkFunction(Function &function);
  bool checkValueType(const Type *type, bool inBuffer, SourceLocation location);
  bool checkElementType(const VectorType *type, bool inBuffer, SourceLocation location);
  bool checkTextureResultFormat(TextureLoadInstruction *load);
  bool checkInstruction(Instruction *instruction);
  bool checkFastBlend(IntrinsicInstruction *blend);
  bool checkFastBlendWriteMask(IntrinsicInstruction *blend);
  void lowerIntegerSelect(Instruction *instruction);
  void computeInHalf(Instruction *instruction, bool resultReadInHalf = true);
  void divideInHalf(Instruction *instruction);
  void readHalfResults();

  // The source-language name of the element type and count.
  const char *typeName(const VectorType *type);
  const char *profileName() const;

  DiagnosticEngine *engine_;
  const ProfileDescriptor *profile_ = nullptr;
  Module *module_ = nullptr;
  CharBuffer typeName_;
  // The conversions back to fixed point after an operation moved to half,
  // which another such operation reads past, and the conversions to half of
  // such operations' operands.
  std::vector<ConvertInstruction *> backToFixed_;
  std::vector<ConvertInstruction *> widened_;
  // The selects that a fixed-point ABS became: it clamps, as every
  // fixed-point operation does.
  std::vector<Instruction *> fixedPointSelects_;
};

} // namespace shadelint
