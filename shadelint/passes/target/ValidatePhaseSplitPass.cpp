/*
 * Searches the second phase of a fragment program for instructions it may not hold. runOnModule
 * finds the split block and walks the blocks reachable from its single successor; offence
 * classifies the instructions and asks writesDepth about stores. The first hit is reported and
 * fails the pass. A module that does not run in phases, or has no split block or nothing after it,
 * is left unchanged.
 */
#include "passes/target/ValidatePhaseSplitPass.h"

#include "diagnostics/DiagnosticEngine.h"
#include "diagnostics/TargetMessages.h"
#include "ir/AddressUtils.h"
#include "ir/Annotation.h"
#include "ir/BasicBlock.h"
#include "ir/Function.h"
#include "ir/Module.h"
#include "passes/PassFactories.h"
#include "passes/PassFault.h"
#include "passes/target/PhaseSplit.h"

#include <cstring>
#include <unordered_set>
#include <vector>

namespace shadelint {

namespace {

// The store writes the leaf of a fragment output bound to "depth".
bool writesDepth(Instruction *store) {
  // The leaf offset doubles as the index into the base's binding list, so it is checked against
  // count before the entry is read. A store without a base, or whose base is not bound as a
  // fragment output, does not count as a depth write.
  uint64_t leaf = 0;
  Value *base = getMemoryAccessLeafOffset(store, &leaf, nullptr);
  if (!base)
    return false;
  auto *bindings = static_cast<BindingAnnotation *>(base->findAnnotation(AnnotationBindingList));
  if (!bindings || bindings->bindingKind() != BindingFragmentOutput || leaf >= bindings->count())
    return false;
  auto *entry = static_cast<const BindingEntry *>(bindings->entry(uint32_t(leaf)));
  return std::strcmp(fragmentOutputSemanticName(entry->semantic()), "depth") == 0;
}

} // namespace

void ValidatePhaseSplitPass::getAnalysisNeeds(AnalysisNeeds &needs) const {
  needs.required = {AnalysisId::Dominance};
}

bool ValidatePhaseSplitPass::offence(Instruction *instruction, MessageId &id) {
  switch (instruction->opcode()) {
  case OpDdx:
  case OpDdy:
    id = msg::tgt::DerivativeAtSelectiveRate;
    return true;
  case OpTexld:
    id = msg::tgt::ImplicitGradientAtSelectiveRate;
    return true;
  case OpKill:
  case OpKillc:
    id = msg::tgt::DiscardAtSelectiveRate;
    return true;
  case OpSt:
    // Set before the store is examined, so id means something only when the result is true.
    id = msg::tgt::DepthWriteAtSelectiveRate;
    return writesDepth(instruction);
  default:
    return false;
  }
}

PassResult ValidatePhaseSplitPass::runOnModule(Module &module) {
  if (!runsInPhases(module))
    return PassResult::Unchanged;
  Function &function = *module.entryFunction();
  BasicBlock *split = findPhaseSplitBlock(function);
  if (!split || split->successorCount() == 0)
    return PassResult::Unchanged;
  if (split->successorCount() != 1)
    passFault("the phase split block with more than one successor", split);
  std::vector<BasicBlock *> stack{split->successor(0)};
  // Blocks are marked when pushed, which ends the walk in loops. The split block itself is not
  // exempt: a path that leads back to it gets its instructions checked too.
  std::unordered_set<uint32_t> seen{split->successor(0)->id()};
  while (!stack.empty()) {
    BasicBlock *block = stack.back();
    stack.pop_back();
    for (Instruction *instruction : block->instructions()) {
      MessageId id = 0;
      if (!offence(instruction, id))
        continue;
      if (!engine_)
        passFault("an offending instruction but has no diagnostic engine to report it",
                  instruction);
      DiagnosticOverridesScope overrides(*engine_, &function);
      engine_->report(id);
      return PassResult::Failed;
    }
    // Pushed last first, so the first successor is walked next.
    for (uint32_t i = block->successorCount(); i-- > 0;)
      if (seen.insert(block->successor(i)->id()).second)
        stack.push_back(block->successor(i));
  }
  return PassResult::Unchanged;
}

PassRef createValidatePhaseSplitPass(const PassArguments &arguments) {
  return PassRef(new ValidatePhaseSplitPass(arguments.engine));
}

} // namespace shadelint
