/*
 * Answers two questions about fragment code: which operand an instruction differentiates and over
 * how many components, and whether a value can be shown to be the same across a quad. The second
 * is a depth-first walk over operands with an explicit stack, in which classify settles a value by
 * itself or defers to its operands. It reads the divergence result, so that analysis has to have
 * run on the same IR.
 */
#include "passes/analysis/DerivativeAnalysis.h"

#include "ir/Annotation.h"
#include "ir/BasicBlock.h"
#include "ir/Instruction.h"
#include "ir/Type.h"
#include "passes/PassFactories.h"
#include "passes/analysis/DivergenceAnalysis.h"

#include <unordered_map>
#include <vector>

namespace shadelint {

namespace {

enum class Verdict { Uniform, NotUniform, FromOperands };

bool isArithmeticKind(const Value *value) {
  return value->isUnary() || value->isBinary() || value->isIntrinsic() || value->isConvert() ||
         value->isCondMove() || value->isShuffle() || value->isGetElemPtr() || value->isLoad() ||
         value->isPhi();
}

// What a value says by itself, before its operands are looked at.
Verdict classify(Value *value, const DivergenceAnalysis &divergence) {
  if (value->isConstantVariable() || value->isConstant())
    return Verdict::Uniform;
  // Looked at before the instruction test, so a value bound as a varying counts as uniform here
  // even when it is not an instruction.
  auto *bindings = static_cast<BindingAnnotation *>(value->findAnnotation(AnnotationBindingList));
  if (bindings && bindings->bindingKind() == BindingVarying)
    return Verdict::Uniform;
  if (!value->isInstruction() || !isArithmeticKind(value))
    return Verdict::NotUniform;
  if (value->isPhi() && !divergence.isUniform(value))
    return Verdict::NotUniform;
  auto *instruction = static_cast<Instruction *>(value);
  // The parent is tested first because isDivergentBlock requires a non-null block; an instruction
  // outside any block is taken as not uniform.
  if (!instruction->parent() || divergence.isDivergentBlock(instruction->parent()))
    return Verdict::NotUniform;
  return Verdict::FromOperands;
}

} // namespace

void DerivativeAnalysis::getAnalysisNeeds(AnalysisNeeds &needs) const {
  needs.keepAll = true;
  needs.required = {AnalysisId::Divergence, AnalysisId::Dominance};
}

bool DerivativeAnalysis::derivativeSource(const Instruction *instruction, Value *&source,
                                          uint32_t &count) const {
  switch (instruction->opcode()) {
  case OpDdx:
  case OpDdy: {
    const VectorType *type = Type::asVector(instruction->type());
    source = instruction->operand(0);
    // A type that is not a vector counts as one component; a three-component vector gives 3.
    count = type ? type->count() : 1;
    return true;
  }
  case OpTexld: {
    // Operand 0 may be the sampler or a pointer to it, so one pointer level is peeled off; if no
    // sampler type comes out, count ends up as 3.
    const Type *samplerType = instruction->operand(0) ? instruction->operand(0)->type() : nullptr;
    if (const PointerType *pointer = samplerType ? Type::asPointer(samplerType) : nullptr)
      samplerType = pointer->pointee();
    const SamplerType *sampler = samplerType ? Type::asSampler(samplerType) : nullptr;
    source = instruction->operand(1);
    count = sampler && sampler->dimension() == SamplerDim2D ? 2 : 3;
    return true;
  }
  default:
    return false;
  }
}

bool DerivativeAnalysis::isQuadUniform(Value *value) const {
  const DivergenceAnalysis &divergence = *getDivergenceAnalysis(*this);
  // Every answer is an "and" of the operands' answers, so one false answer
  // settles the question and every value is looked at once.
  std::unordered_map<uint32_t, bool> settled;
  auto start = [&](Value *candidate, std::vector<std::pair<Instruction *, uint32_t>> &stack) {
    if (!candidate)
      return false;
    if (settled.count(candidate->id()))
      return true;
    Verdict verdict = classify(candidate, divergence);
    if (verdict == Verdict::NotUniform)
      return false;
    // Entered before its operands: a PHI met again on the way down counts
    // as uniform.
    settled[candidate->id()] = true;
    if (verdict == Verdict::FromOperands)
      stack.emplace_back(static_cast<Instruction *>(candidate), 0);
    return true;
  };
  std::vector<std::pair<Instruction *, uint32_t>> stack;
  if (!start(value, stack))
    return false;
  while (!stack.empty()) {
    // A push inside start can invalidate these references, so next is advanced before that call
    // and both are bound afresh on each turn.
    auto &[instruction, next] = stack.back();
    if (next == instruction->operandCount()) {
      stack.pop_back();
      continue;
    }
    Value *operand = instruction->operand(next++);
    if (!start(operand, stack))
      return false;
  }
  return true;
}

PassRef createDerivativeAnalysis() { return PassRef(new DerivativeAnalysis); }

} // namespace shadelint
