#include "passes/optimize/ConvertDotProductsPass.h"

#include "ir/BasicBlock.h"
#include "ir/BrokenInvariant.h"
#include "ir/IRBuilder.h"
#include "ir/ValueUtils.h"
#include "passes/PassFactories.h"

#include <algorithm>
#include <map>
#include <utility>
#include <vector>

namespace shadelint {

namespace {

bool isScalar(const Value *value) {
  const VectorType *vector = Type::asVector(value->type());
  return vector && vector->count() == 1;
}

bool isProductTerm(Value *value) {
  auto *product = asBinaryInstruction(value);
  return product && product->opcode() == OpMul && isScalar(product);
}

// A product's two factors traced to their source vectors, in a fixed order.
struct Term {
  ComponentSource first;
  ComponentSource second;
  bool usable() const { return first.component == second.component; }
};

Term termOf(Value *value) {
  auto *product = static_cast<Instruction *>(value);
  Value *a = product->operand(0);
  Value *b = product->operand(1);
  ComponentSource pa = findComponentSource(a, 0, false, kComponentTraceDepth);
  ComponentSource pb = findComponentSource(b, 0, false, kComponentTraceDepth);
  return a->id() < b->id() ? Term{pb, pa} : Term{pa, pb};
}

// The products of one pair of sources, by component, from the first such
// product in the leaf list on.
struct Run {
  Value *first = nullptr;
  Value *second = nullptr;
  size_t slots[4] = {}; // leaf index + 1; 0 is empty
  uint32_t length() const {
    uint32_t n = 0;
    while (n < 4 && slots[n] != 0)
      ++n;
    return n;
  }
};

// The longest run above one, the earliest on a tie; false when none.
bool findLongestRun(const std::vector<Value *> &leaves, Run &best) {
  std::vector<Run> runs;
  std::map<std::pair<uint32_t, uint32_t>, size_t> runBySources;
  for (size_t i = 0; i < leaves.size() && isProductTerm(leaves[i]); ++i) {
    Term term = termOf(leaves[i]);
    if (!term.usable() || term.first.component >= 4)
      continue;
    auto [found, added] =
        runBySources.try_emplace({term.first.value->id(), term.second.value->id()}, runs.size());
    if (added)
      runs.push_back({term.first.value, term.second.value, {}});
    Run &run = runs[found->second];
    if (run.slots[term.first.component] == 0)
      run.slots[term.first.component] = i + 1;
  }
  uint32_t bestLength = 1;
  for (const Run &run : runs)
    if (run.length() > bestLength) {
      best = run;
      bestLength = run.length();
    }
  return bestLength > 1;
}

Opcode dotOpcode(uint32_t length, Instruction *root) {
  switch (length) {
  case 2:
    return OpDot2;
  case 3:
    return OpDot3;
  case 4:
    return OpDot4;
  default:
    brokenInvariant("a dot product run has an impossible length", root);
  }
}

void formDotProducts(Instruction *root) {
  // A dot product sums without clamping between the terms, as a sum of
  // fixed point does at every step.
  if (root->opcode() != OpAdd || !root->firstUse() || !isScalar(root) ||
      isSaturatingArithmetic(root))
    return;
  // Only the root of a sum: an inner ADD is reached through it.
  if (root->useCount() == 1 && root->firstUse()->user()->opcode() == OpAdd)
    return;
  ValueVector tree;
  collectOperandTree(root, tree, true);
  std::vector<Value *> leaves(tree.begin(), tree.end());
  bool changed = false;
  for (;;) {
    std::stable_partition(leaves.begin(), leaves.end(), isProductTerm);
    Run run;
    if (!findLongestRun(leaves, run))
      break;
    uint32_t length = run.length();
    Instruction *dot = IRBuilder::before(root).binary(dotOpcode(length, root), root->type(),
                                                      run.first, run.second, root->position());
    std::vector<bool> taken(leaves.size(), false);
    for (uint32_t m = 0; m < length; ++m)
      taken[run.slots[m] - 1] = true;
    std::vector<Value *> kept;
    for (size_t i = 0; i < leaves.size(); ++i)
      if (!taken[i])
        kept.push_back(leaves[i]);
    kept.push_back(dot);
    leaves = std::move(kept);
    changed = true;
  }
  if (!changed)
    return;
  ValueVector sum;
  for (Value *leaf : leaves)
    sum.pushBack(leaf);
  root->replaceAllUsesWith(buildBinaryChain(root, OpAdd, root->type(), sum));
  root->parent()->eraseInstruction(root);
}

} // namespace

PassResult ConvertDotProductsPass::runOnBlock(BasicBlock &block) {
  // A dot product rounds once where the sum of products rounds after every
  // product and sum, and takes its terms in component order.
  if (!fastMath_)
    return PassResult::Unchanged;
  for (Instruction *instruction : block.instructions().erasable()) {
    formDotProducts(instruction);
  }
  return PassResult::Changed;
}

PassRef createConvertDotProductsPass(const PassArguments &arguments) {
  return PassRef(new ConvertDotProductsPass(arguments.flag(0, false)));
}

} // namespace shadelint
