#pragma once

#include "ir/ValueUtils.h"
#include "passes/Pass.h"

#include <set>

namespace shadelint {

class DataLayout;
class Function;
class GetElemPtrInstruction;
class Instruction;

// Computes the indexes of accesses to objects of at most 64 KiB in 16-bit
// integers, which only need the low 16 bits of their arithmetic.
class DemoteIndexComputationPass final : public FunctionPass {
public:
  explicit DemoteIndexComputationPass(const DataLayout *layout)
      : FunctionPass("demote index computation"), layout_(layout) {}
  void getAnalysisNeeds(AnalysisNeeds &needs) const override;
  PassResult runOnFunction(Function &function) override;

private:
  using InstructionSet = std::set<Instruction *, ByValueId>;

  bool indexesFitSixteenBits(const GetElemPtrInstruction *access) const;
  void demoteComputation(Instruction *root);
  void demoteOne(Instruction *instruction, InstructionSet &workList);
  bool usersAreDemoted(const Instruction *instruction) const;

  const DataLayout *layout_;
  // The accesses and instructions computing in 16 bits, for this function.
  std::set<const Value *, ByValueId> demoted_;
};

} // namespace shadelint
