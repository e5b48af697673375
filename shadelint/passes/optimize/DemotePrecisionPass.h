#pragma once

#include "ir/ValueUtils.h"
#include "passes/Pass.h"

#include <cstdint>
#include <map>
#include <set>

namespace shadelint {

class Argument;

// Computes in the narrower float type what is only ever converted to it:
// from each narrowing CONV, the values it converts take the narrow element
// as long as every one of their users is narrowed to the same type. The
// CONVs whose source became narrow go; operands that stay wide are
// converted where they are used. Transcendental and division-like
// operations stay wide. Entry in-arguments are narrowed only where a
// setting allows it: fragment inputs on "color" and "texcoord"
// (`fragmentVaryings`), vertex attributes (`vertexAttributes`).
class DemotePrecisionPass final : public FunctionPass {
public:
  DemotePrecisionPass(bool fragmentVaryings, bool vertexAttributes)
      : FunctionPass("demote precision (fp32 -> fp16)"), fragmentVaryings_(fragmentVaryings),
        vertexAttributes_(vertexAttributes) {}
  void getAnalysisNeeds(AnalysisNeeds &needs) const override;
  PassResult runOnFunction(Function &function) override;

private:
  struct Candidate {
    ElementType element;
    // Uses whose user is not demoted to the same element.
    uint32_t mismatches;
  };

  bool isDemotable(Value *value) const;
  bool isAllowedArgument(const Argument *argument) const;

  void seed(Function &function);
  void propagate();
  // Enters the demotable operands of a value just demoted as candidates.
  void enterOperands(Value *value, ElementType element);
  void setCandidate(Value *value, ElementType element);
  uint32_t countMismatches(const Value *value, ElementType element) const;
  void undoUnnarrowedSources();
  void apply();
  void convertWideOperands(Instruction *instruction, ElementType element);
  bool isNarrowedTo(Value *value, ElementType element) const;

  bool fragmentVaryings_;
  bool vertexAttributes_;
  std::map<Value *, ElementType, ByValueId> demoted_;
  std::map<Value *, Candidate, ByValueId> candidates_;
  // The candidates whose users are all demoted to their element.
  std::set<Value *, ByValueId> qualifying_;
  // Narrow constants that took the place of demoted ones.
  std::set<Value *, ByValueId> narrowConstants_;
};

} // namespace shadelint
