/*
 * Looks in the entry function's divergent blocks for instructions that take a derivative, and
 * tries to move the computation of the differentiated value out. runOnModule fetches the analyses,
 * then calls hoist up to twice per source: once to ask, once to move. hoist remembers answers by
 * value id and hoistInstruction does the work, calling back into hoist for the operands, so the
 * two recurse up the operand chain.
 */
#include "passes/target/LumoLegalizeDerivativesPass.h"

#include "ir/BasicBlock.h"
#include "ir/ControlFlow.h"
#include "ir/Function.h"
#include "ir/Module.h"
#include "passes/PassFactories.h"
#include "passes/analysis/DerivativeAnalysis.h"
#include "passes/analysis/DivergenceAnalysis.h"
#include "passes/analysis/DominanceAnalysis.h"
#include "target/Profile.h"

#include <vector>

namespace shadelint {

namespace {

bool isHoistableKind(const Value *value) {
  return value->isUnary() || value->isBinary() || value->isShuffle() || value->isConvert() ||
         value->isLoad() || value->isGetElemPtr() || value->isCondMove();
}

} // namespace

void LumoLegalizeDerivativesPass::getAnalysisNeeds(AnalysisNeeds &needs) const {
  needs.keepAll = true;
  needs.required = {AnalysisId::Divergence, AnalysisId::Dominance, AnalysisId::Derivative};
}

PassResult LumoLegalizeDerivativesPass::runOnModule(Module &module) {
  if (!module.profile() || module.profile()->kind != ProfileFragment || !module.entryFunction())
    return PassResult::Unchanged;
  function_ = module.entryFunction();
  dominators_ = getDominanceAnalysis(*this)->getDominatorTree(*function_);
  divergence_ = getDivergenceAnalysis(*this);
  derivatives_ = getDerivativeAnalysis(*this);
  checked_.clear();
  hoisted_.clear();
  std::vector<Instruction *> instructions;
  for (BasicBlock *block : function_->blocks()) {
    if (!divergence_->isDivergentBlock(block))
      continue;
    instructions.clear();
    // Walks a copy of the list, since hoisting takes instructions out of blocks while the loop is
    // running.
    for (Instruction *instruction : block->instructions())
      instructions.push_back(instruction);
    for (Instruction *instruction : instructions) {
      Value *source = nullptr;
      uint32_t count = 0;
      // The dry run has to pass for the whole operand chain first; otherwise a refusal deep in the
      // chain could leave part of it moved.
      if (derivatives_->derivativeSource(instruction, source, count) && source &&
          !derivatives_->isQuadUniform(source) && hoist(source, true))
        hoist(source, false);
    }
  }
  dominators_.reset();
  return PassResult::Changed;
}

bool LumoLegalizeDerivativesPass::hoist(Value *value, bool checkOnly) {
  auto *instruction = dynCast<Instruction>(value);
  // An argument or constant belongs to no block, so nothing has to move.
  if (!instruction)
    return true;
  if (checkOnly) {
    auto known = checked_.find(value->id());
    if (known != checked_.end())
      return known->second;
    bool movable = hoistInstruction(instruction, true);
    checked_[value->id()] = movable;
    return movable;
  }
  if (hoisted_.count(value->id()))
    return true;
  bool moved = hoistInstruction(instruction, false);
  if (moved)
    hoisted_.insert(value->id());
  return moved;
}

bool LumoLegalizeDerivativesPass::hoistInstruction(Instruction *instruction, bool checkOnly) {
  if (derivatives_->isQuadUniform(instruction))
    return true;
  if (!isHoistableKind(instruction))
    return false;
  // Operands go first, so that they already stand in their new place when the instruction that
  // uses them is moved.
  for (uint32_t i = 0; i < instruction->operandCount(); ++i)
    if (!hoist(instruction->operand(i), checkOnly))
      return false;
  // Climbs the immediate dominators: for an instruction in B3 with the chain B3, B2, B1, where B3
  // and B2 are divergent and B1 is not, the target is B1.
  BasicBlock *target = instruction->parent();
  while (target && divergence_->isDivergentBlock(target))
    target = dominators_->immediateDominator(target);
  if (!target || target == function_->entryBlock() || !target->terminator())
    return false;
  // Already outside divergent control: every pixel of the quad computes it.
  if (target == instruction->parent())
    return true;
  Instruction *point = target->terminator();
  Ref<DominanceQuery> query(dominators_.get());
  return moveInstructionIntoBlock(instruction, query, point, checkOnly);
}

PassRef createLumoLegalizeDerivativesPass(const PassArguments &) {
  return PassRef(new LumoLegalizeDerivativesPass);
}

} // namespace shadelint
