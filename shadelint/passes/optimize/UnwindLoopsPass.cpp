#include "passes/optimize/UnwindLoopsPass.h"

#include "diagnostics/DiagnosticEngine.h"
#include "diagnostics/MiddleEndMessages.h"
#include "ir/Annotation.h"
#include "ir/BasicBlock.h"
#include "ir/BrokenInvariant.h"
#include "ir/ControlFlow.h"
#include "ir/Function.h"
#include "ir/IRBuilder.h"
#include "ir/ValueUtils.h"
#include "passes/PassFactories.h"
#include "passes/PassFault.h"
#include "passes/analysis/LoopNest.h"
#include "support/AllocatorCeiling.h"
#include "support/FatalError.h"

#include <algorithm>
#include <limits>
#include <optional>
#include <set>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace shadelint {

namespace {

// The copies of the blocks the chaining needs, per copy; null where the last
// copy left a block out.
struct CopiedBlocks {
  BasicBlock *header = nullptr;
  BasicBlock *latch = nullptr;
  BasicBlock *exiting = nullptr;
};

// The loop's values mapped to their clones in the most recent copy that made
// one, by value id.
class CloneMap {
public:
  void set(const Value *value, Value *clone) { clones_[value->id()] = clone; }
  // Null when no copy cloned the value.
  Value *find(const Value *value) const {
    auto found = clones_.find(value->id());
    return found == clones_.end() ? nullptr : found->second;
  }
  Value *mapped(Value *value) const {
    Value *clone = value ? find(value) : nullptr;
    return clone ? clone : value;
  }

private:
  std::unordered_map<uint32_t, Value *> clones_;
};

// Points the copied block's instructions' operands at the clones of the
// current copy.
void rewriteCopy(BasicBlock *copy, const CloneMap &clones) {
  for (Instruction *instruction : copy->instructions()) {
    for (uint32_t i = 0; i < instruction->operandCount(); ++i) {
      Value *operand = instruction->operand(i);
      if (!operand)
        continue;
      if (Value *clone = clones.find(operand))
        instruction->setOperandValue(i, clone);
    }
  }
}

// The shape the unroller handles: one header entered from one block, one
// back edge, and one exiting block that ends in a BRC.
bool hasUnwindableShape(const Loop &loop) {
  if (loop.headers().size() != 1 || loop.enteringBlocks().size() != 1 ||
      loop.latches().size() != 1 || loop.exitingBlocks().size() != 1)
    return false;
  Instruction *test = loop.exitingBlocks()[0]->terminator();
  return test && test->isCondBranch();
}

// The loop's blocks reached from its header without passing `avoid` and
// without coming round to the header again.
std::unordered_set<const BasicBlock *> reachedInLoop(const Loop &loop, BasicBlock *header,
                                                     const BasicBlock *avoid) {
  std::unordered_set<const BasicBlock *> reached;
  if (header == avoid)
    return reached;
  std::vector<BasicBlock *> work{header};
  reached.insert(header);
  while (!work.empty()) {
    BasicBlock *block = work.back();
    work.pop_back();
    for (uint32_t i = 0; i < block->successorCount(); ++i) {
      BasicBlock *successor = block->successor(i);
      if (successor == avoid || !loop.contains(successor) || !reached.insert(successor).second)
        continue;
      work.push_back(successor);
    }
  }
  return reached;
}

// The loop's blocks the exiting block dominates, itself left out. The loop has
// one header, so every path to its blocks enters there: asking within the loop
// gives the function's answer without a dominator tree, which each unwinding
// would otherwise rebuild for the whole function.
std::unordered_set<const BasicBlock *> dominatedInLoop(const Loop &loop, BasicBlock *header,
                                                       const BasicBlock *exiting) {
  std::unordered_set<const BasicBlock *> dominated = reachedInLoop(loop, header, nullptr);
  for (const BasicBlock *block : reachedInLoop(loop, header, exiting))
    dominated.erase(block);
  dominated.erase(exiting);
  return dominated;
}

// Chains the copies, each made with its own edges: the entering block leads
// to the first copy's header, each copy's back edge to the next copy's
// header, and the last copy's exiting block to the exit in the exiting
// block's place, so the exit's PHIs keep their inputs. The copies' exits
// from the loop before the last were never made. Each header is left with
// one predecessor, and its PHIs still with both inputs.
void chainCopies(std::vector<CopiedBlocks> &copies, BasicBlock *entering, BasicBlock *header,
                 BasicBlock *exiting, BasicBlock *exit) {
  const size_t count = copies.size();
  for (size_t k = 0; k < count; ++k) {
    if (!copies[k].header || !copies[k].exiting)
      passFault("a copied loop without its header or exiting block");
    if (k + 1 < count && !copies[k].latch)
      passFault("a copied loop without its latch", copies[k].header);
  }
  if (exiting->successorCount() != 2 ||
      (exiting->successor(0) != exit && exiting->successor(1) != exit))
    passFault("the last copied exiting block without its two successors, one the exit",
              copies.back().exiting);
  for (size_t k = 0; k + 1 < count; ++k)
    redirectEdgeKeepingPhis(copies[k].latch, copies[k].header, copies[k + 1].header);
  CopiedBlocks &last = copies.back();
  if (last.latch)
    removeEdgeKeepingPhis(last.latch, last.header);
  redirectEdgeKeepingPhis(entering, header, copies.front().header);
  for (size_t k = 0; k < count; ++k)
    if (copies[k].header->predecessorCount() != 1)
      passFault("a copied header not entered from one block alone", copies[k].header);
  if (copies.front().header->predecessor(0) != entering)
    passFault("the first copied header not entered from the loop's entering block alone",
              copies.front().header);
  moveEdgeSource(exiting, last.exiting, exit);
  // What else the last test led to lies past the end of the unwound loop.
  while (last.exiting->successor(0) != exit)
    removeEdge(last.exiting, last.exiting->successor(0));
  while (last.exiting->successorCount() > 1)
    removeEdge(last.exiting, last.exiting->successor(1));
}

// Every copy but the last is alike, so what one cost tells whether the
// copies still to make fit under the allocator's ceiling. A runaway nest then
// ends with the out-of-memory error before it copies, not once the ceiling
// is reached after minutes of copying. The first copy also fills the clone
// map; the cheapest copy so far is the measure.
class CopyCostWatch {
public:
  void copyStarting() { before_ = liveAllocatedBytes(); }
  void copyDone(uint64_t copiesLeft) {
    const uint64_t after = liveAllocatedBytes();
    if (after > before_ && measured_++ > 0)
      cheapest_ = std::min(cheapest_, after - before_);
    if (measured_ < 2 || copiesLeft < 2)
      return;
    // The last copy stops at the exit test: left out of the estimate.
    const uint64_t ceiling = allocationCeiling();
    if (after > ceiling || (copiesLeft - 1) > (ceiling - after) / cheapest_)
      internalError(FatalOutOfMemory);
  }

private:
  uint64_t before_ = 0;
  uint64_t cheapest_ = std::numeric_limits<uint64_t>::max();
  uint32_t measured_ = 0;
};

} // namespace

void UnwindLoopsPass::getAnalysisNeeds(AnalysisNeeds &needs) const {
  needs.required = {AnalysisId::Loop, AnalysisId::Dominance};
}

PassResult UnwindLoopsPass::runOnFunction(Function &function) {
  std::optional<DiagnosticOverridesScope> overrides;
  if (engine_)
    overrides.emplace(*engine_, &function);
  for (const LoopRef &loop : getLoopNest(*this)->loopsOf(function))
    unwindNest(*loop);
  return PassResult::Changed;
}

bool UnwindLoopsPass::unwindNest(Loop &loop) {
  bool childStayed = false;
  for (size_t i = 0; i < loop.children().size();) {
    if (unwindNest(*loop.children()[i])) {
      loop.removeChild(i);
      // The child's copies are own blocks now and may cross the border.
      loop.computeEdges();
    } else {
      childStayed = true;
      ++i;
    }
  }
  if (childStayed)
    return false;
  return tryUnwind(loop);
}

bool UnwindLoopsPass::tryUnwind(Loop &loop) {
  const UnrollHint hint = loop.unrollHint() ? loop.unrollHint()->hint() : UnrollDefault;
  if (hint == UnrollNever)
    return false;
  if (!hasUnwindableShape(loop)) {
    if (hint == UnrollAlways)
      reportNotUnrolled(loop);
    return false;
  }
  const int32_t tripCount = loop.tripCount(kTripCountLimit);
  if (tripCount == 0)
    passFault("a loop to unwind with a trip count of 0");
  // Reaching the limit means the loop did not leave within it: no count.
  if (tripCount < 0 || tripCount >= kTripCountLimit) {
    if (hint == UnrollAlways)
      reportNotUnrolled(loop);
    return false;
  }
  if (hint == UnrollDefault) {
    if (tripCount > maximumTripCount_)
      return false;
    // In 64 bits, so that the product never wraps.
    const uint64_t size = uint64_t(tripCount) * loop.sizeEstimate();
    const uint64_t budget = uint64_t(uint32_t(sizeFactor_)) * uint32_t(maximumTripCount_);
    if (size > budget)
      return false;
  }
  unwind(loop, tripCount);
  return true;
}

void UnwindLoopsPass::reportNotUnrolled(const Loop &loop) {
  if (!engine_)
    return;
  SourceLocation position = loop.headers()[0]->position();
  engine_->reportAt(position, msg::me::LoopNotUnrolled).addRangeOf(position);
}

void UnwindLoopsPass::unwind(Loop &loop, int32_t tripCount) {
  BasicBlock *header = loop.headers()[0];
  BasicBlock *entering = loop.enteringBlock(0);
  BasicBlock *latch = loop.latches()[0];
  BasicBlock *exiting = loop.exitingBlock(0);
  BasicBlock *exit = loop.exitBlock(0);
  Function *function = header->parent();
  const std::unordered_set<const BasicBlock *> afterExit = dominatedInLoop(loop, header, exiting);
  const uint32_t copyCount = uint32_t(tripCount);

  std::vector<PhiInstruction *> phis;
  std::vector<Value *> current;
  const uint32_t enteringEdge = header->predecessorIndex(entering);
  const uint32_t latchEdge = header->predecessorIndex(latch);
  for (Instruction *instruction : header->instructions()) {
    PhiInstruction *phi = asPhiInstruction(instruction);
    if (!phi)
      break;
    phis.push_back(phi);
    current.push_back(phi->operand(enteringEdge));
  }

  std::set<Instruction *, ByValueId> outsideUsers;
  for (BasicBlock *block : loop.blocks()) {
    for (Instruction *instruction : block->instructions()) {
      for (Use *use = instruction->firstUse(); use; use = use->next()) {
        Instruction *user = use->user();
        if (!loop.contains(user->parent()))
          outsideUsers.insert(user);
      }
    }
  }

  CloneMap clones;
  std::vector<CopiedBlocks> copies(copyCount);
  std::vector<BasicBlock *> made;
  Loop *parent = loop.parentLoop();
  CopyCostWatch watch;
  std::vector<BasicBlock *> originals;
  for (uint32_t k = 0; k < copyCount; ++k) {
    const bool last = k + 1 == copyCount;
    watch.copyStarting();
    made.clear();
    originals.clear();
    for (BasicBlock *block : loop.blocks()) {
      // The last copy ends at the exit test.
      if (last && afterExit.count(block))
        continue;
      BasicBlock *copy = BasicBlock::create(function, block->name(), block->position());
      if (block == header)
        copies[k].header = copy;
      if (block == latch)
        copies[k].latch = copy;
      if (block == exiting)
        copies[k].exiting = copy;
      if (parent)
        parent->addBlock(copy);
      for (Instruction *instruction : block->instructions())
        clones.set(instruction, instruction->cloneAppend(copy));
      clones.set(block, copy);
      made.push_back(copy);
      originals.push_back(block);
    }
    // The copy's own edges, back edge included; the edges in and out of the
    // loop are chained below.
    copyEdgesAmong(originals, made);
    // Inside this copy a header PHI reads the value the previous copy left;
    // every PHI is mapped before any next value is taken, so that a PHI fed
    // by another reads that one's value in this copy.
    for (size_t j = 0; j < phis.size(); ++j)
      clones.set(phis[j], current[j]);
    for (size_t j = 0; j < phis.size(); ++j)
      current[j] = clones.mapped(phis[j]->operand(latchEdge));
    for (BasicBlock *copy : made)
      rewriteCopy(copy, clones);
    watch.copyDone(copyCount - k - 1);
  }

  // A header PHI read after the loop gets its value in the last copy: a PHI
  // keeps its value through the iteration that leaves.
  for (Instruction *user : outsideUsers) {
    for (uint32_t i = 0; i < user->operandCount(); ++i) {
      Value *operand = user->operand(i);
      Instruction *instruction = operand ? dynCast<Instruction>(operand) : nullptr;
      if (!instruction || !loop.contains(instruction->parent()))
        continue;
      if (Value *clone = clones.find(instruction))
        user->setOperandValue(i, clone);
    }
  }

  chainCopies(copies, entering, header, exiting, exit);

  // Each copy's header keeps one input of its PHIs, in order: the entering
  // value in the first, the value the previous copy left in the others.
  for (uint32_t k = 0; k < copyCount; ++k) {
    CopiedBlocks &copy = copies[k];
    Instruction *test = copy.exiting->terminator();
    if (!test || !test->isCondBranch())
      brokenInvariant("a loop's exiting block does not end in a BRC", copy.exiting);
    const SourceLocation position = test->position();
    copy.exiting->eraseInstruction(test);
    IRBuilder::atEnd(copy.exiting).branch(position);
    copy.header->removePhiInput(k > 0 ? enteringEdge : latchEdge);
  }

  std::vector<BasicBlock *> own(loop.blocks().begin(), loop.blocks().end());
  function->eraseBlocks(own);
}

PassRef createUnwindLoopsPass(const PassArguments &arguments) {
  const int32_t maximumTripCount = arguments.numbers.size() > 0 ? arguments.numbers[0] : 32;
  const int32_t sizeFactor = arguments.numbers.size() > 1 ? arguments.numbers[1] : 8;
  return PassRef(new UnwindLoopsPass(arguments.engine, maximumTripCount, sizeFactor));
}

} // namespace shadelint
