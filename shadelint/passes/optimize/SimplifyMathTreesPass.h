#pragma once

#include "ir/ConstantFolder.h"
#include "ir/ValueUtils.h"
#include "passes/Pass.h"

#include <set>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace shadelint {

class BinaryInstruction;

// Rewrites arithmetic under fast-math rules: trees of one commutative
// operation are reassociated with their constants folded, identities
// dropped, x cancelled against its negation or reciprocal, repeated addends
// turned into a product and a common factor pulled out; a product of a sum
// whose two parts differ in uniformity is distributed. Sums and products of
// fixed point are left as they stand. With `positionInvariant` nothing that
// flows into the position output is touched, so that two programs computing
// one position agree bit for bit.
class SimplifyMathTreesPass final : public FunctionPass {
public:
  explicit SimplifyMathTreesPass(bool positionInvariant)
      : FunctionPass("simplify math expression trees"), positionInvariant_(positionInvariant) {}
  void getAnalysisNeeds(AnalysisNeeds &needs) const override;
  PassResult runOnFunction(Function &function) override;

private:
  void protectPositionComputation(Function &function);
  bool isProtected(const Value *value) const { return protected_.count(value) != 0; }
  // Left as it stands: part of the protected position computation, or
  // fixed-point arithmetic, whose grouping decides its value.
  bool isKept(const Instruction *instruction) const {
    return isProtected(instruction) || isSaturatingArithmetic(instruction);
  }

  void applyLocalRulesToFunction(Function &function);
  Value *applyLocalRules(BinaryInstruction *root);
  Value *finishLocalRules(BinaryInstruction *instruction);
  // A binary of the two with the instruction's type before it, or the
  // constant it folds to.
  Value *foldedBinary(Opcode opcode, Value *a, Value *b, Instruction *before);
  bool isUniform(Value *value);

  void sweepUnused(Function &function);
  void rebuildTrees(Function &function);
  void rebuildTree(BinaryInstruction *root);
  // Simplifies the leaves of `root`'s tree in place; a sum built for a
  // common factor goes on `pending` to be rebuilt in its turn.
  void simplifyLeaves(BinaryInstruction *root, std::vector<Value *> &leaves,
                      std::vector<BinaryInstruction *> &pending);
  void cancelInverses(BinaryInstruction *root, std::vector<Value *> &leaves, Opcode inverse);
  void mergeRepeatedAddends(BinaryInstruction *root, std::vector<Value *> &leaves);
  void pullOutCommonFactor(BinaryInstruction *root, std::vector<Value *> &leaves,
                           std::vector<BinaryInstruction *> &pending);

  void erase(Instruction *instruction);
  void replace(Instruction *instruction, Value *replacement);

  ConstantFolder folder_;
  bool positionInvariant_;
  std::set<const Value *, ByValueId> protected_;
  // Instructions the local rules left as they were in this run: a user's
  // rules need not walk into them again.
  std::unordered_set<uint32_t> settled_;
  std::unordered_map<const Value *, bool> uniformity_;
};

} // namespace shadelint
