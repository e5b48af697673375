#include "passes/target/OptimizeSecondaryProgramPass.h"

#include "ir/BasicBlock.h"
#include "ir/Function.h"
#include "ir/ValueUtils.h"
#include "passes/PassFactories.h"
#include "support/InlineVector.h"

#include <algorithm>
#include <unordered_set>
#include <utility>
#include <vector>

namespace shadelint {

namespace {

// Computed from its operands alone, so uniform when they all are. Stricter
// than the IR's uniform values: a PHI, INSCOEFF or EXTRCOEFF never counts.
bool followsItsOperands(Opcode opcode) {
  return !isNeverUniform(opcode) && opcode != OpPhi && opcode != OpInsCoeff &&
         opcode != OpExtrCoeff;
}

} // namespace

void OptimizeSecondaryProgramPass::getAnalysisNeeds(AnalysisNeeds &needs) const {
  needs.keepAll = true;
}

PassResult OptimizeSecondaryProgramPass::runOnFunction(Function &function) {
  for (BasicBlock *block : function.blocks()) {
    uniform_.clear();
    for (Instruction *instruction : block->instructions().erasable()) {
      BinaryInstruction *root = asBinaryInstruction(instruction);
      if (!root || !root->isCommutative() || keepsItsGrouping(root, fastMath_))
        continue;
      // Inner links are reordered with their root.
      Use *only = root->firstUse();
      if (only && !only->next() && only->user()->opcode() == root->opcode() &&
          only->user()->parent() == block)
        continue;
      reorderChain(root);
    }
  }
  uniform_.clear();
  return PassResult::Changed;
}

void OptimizeSecondaryProgramPass::reorderChain(BinaryInstruction *root) {
  ValueVector leaves;
  collectOperandTree(root, leaves, false);
  if (leaves.size() < 2)
    return;
  // The tree hands its leaves back last operand first; the chain's own
  // order is the reverse.
  std::reverse(leaves.begin(), leaves.end());
  ValueVector reordered;
  for (Value *leaf : leaves)
    if (isUniform(leaf))
      reordered.pushBack(leaf);
  for (Value *leaf : leaves)
    if (!isUniform(leaf))
      reordered.pushBack(leaf);
  if (std::equal(leaves.begin(), leaves.end(), reordered.begin()))
    return;
  replaceAndErase(root, buildBinaryChain(root, root->opcode(), root->type(), reordered));
}

bool OptimizeSecondaryProgramPass::isUniform(Value *value) {
  // Operands first, on a stack of our own: an expression may be deep.
  // Asked for many values, most of them shallow: the stack starts inline.
  InlineVector<std::pair<Value *, uint32_t>, 16> stack;
  stack.emplaceBack(value, 0u);
  // Only code no path reaches can read itself; it counts as not uniform.
  std::unordered_set<uint32_t> open;
  bool answer = false;
  while (!stack.empty()) {
    auto &[current, next] = stack.back();
    if (next == 0) {
      auto known = uniform_.find(current->id());
      Instruction *instruction = dynCast<Instruction>(current);
      if (known != uniform_.end() || open.count(current->id())) {
        answer = known != uniform_.end() && known->second;
        stack.popBack();
        continue;
      }
      if (current->isConstant() || current->isConstantVariable() || !instruction ||
          !followsItsOperands(instruction->opcode())) {
        answer = current->isConstant() || current->isConstantVariable();
        uniform_[current->id()] = answer;
        stack.popBack();
        continue;
      }
    }
    auto *instruction = static_cast<Instruction *>(current);
    // `answer` holds the operand just classified.
    if (next > 0 && !answer) {
      uniform_[current->id()] = false;
      stack.popBack();
      continue;
    }
    if (next == instruction->operandCount()) {
      uniform_[current->id()] = answer = true;
      stack.popBack();
      continue;
    }
    if (next == 0)
      open.insert(current->id());
    Value *operand = instruction->operand(next++);
    if (!operand) {
      uniform_[current->id()] = answer = false;
      stack.popBack();
      continue;
    }
    stack.emplaceBack(operand, 0);
  }
  return answer;
}

PassRef createOptimizeSecondaryProgramPass(const PassArguments &arguments) {
  return PassRef(new OptimizeSecondaryProgramPass(arguments.flag(0, false)));
}

} // namespace shadelint
