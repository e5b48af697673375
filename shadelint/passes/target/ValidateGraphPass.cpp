/*
 * Walks the whole module and stops at a graph that does not hold together. hook marks the module's
 * objects as known, then checkFunction adds the arguments, rebuilds the reachability tables and
 * sends the blocks through checkBlock. An operand outside a phi passes if it is a constant, is
 * known, or is an instruction of the same function that can reach its user. Broken structure goes
 * to brokenInvariant, while an index out of bounds is a user error that comes back as false and
 * fails the pass.
 */
#include "passes/target/ValidateGraphPass.h"

#include "diagnostics/DiagnosticEngine.h"
#include "diagnostics/MiddleEndMessages.h"
#include "ir/BasicBlock.h"
#include "ir/BrokenInvariant.h"
#include "ir/Constant.h"
#include "ir/Function.h"
#include "ir/Module.h"
#include "passes/PassFactories.h"
#include "passes/analysis/DominatorTree.h"

#include <optional>
#include <unordered_map>
#include <vector>

namespace shadelint {

// Answers whether a definition can reach its user: earlier in the user's
// block, or in another block from which the user's block is reachable. The
// dominator tree settles the usual case; other user blocks get their set of
// ancestors once, kept for the function. Kept from one function to the
// next, for its storage.
class ValidateGraphPass::Reachability {
public:
  // Must run before reaches is asked about a function: it renumbers the places and drops the
  // ancestor sets, which are indexed by the previous function's block numbers.
  void reset(Function &function) {
    dominators_.compute(function, false);
    uint32_t valueCount = function.blockCount();
    for (BasicBlock *block : function.blocks())
      valueCount += block->instructionCount();
    // Block ids and instruction ids never meet: one table serves both.
    places_.reset(valueCount);
    blockCount_ = 0;
    for (BasicBlock *block : function.blocks()) {
      places_[block->id()] = blockCount_++;
      uint32_t position = 0;
      for (Instruction *instruction : block->instructions())
        places_[instruction->id()] = position++;
    }
    ancestors_.clear();
  }

  // Within one block the order decides, so a definition after its user is refused even if a loop
  // leads back. Across blocks, dominance is a shortcut to yes; without it the ancestor set
  // decides, so a definition in one arm of a branch still reaches the join.
  bool reaches(const Instruction *definition, const Instruction *user) {
    const BasicBlock *from = definition->parent();
    const BasicBlock *to = user->parent();
    if (from == to)
      return placeOf(definition) < placeOf(user);
    if (dominators_.isReachable(from) && dominators_.isReachable(to) &&
        dominators_.strictlyDominates(from, to))
      return true;
    return ancestorsOf(to)[placeOf(from)];
  }

private:
  uint32_t placeOf(const Value *value) const {
    const uint32_t *place = places_.find(value->id());
    if (!place)
      brokenInvariant("a value of another function", value);
    return *place;
  }

  // The blocks with a path of at least one edge to `block`.
  const std::vector<bool> &ancestorsOf(const BasicBlock *block) {
    auto [found, fresh] = ancestors_.try_emplace(block->id());
    std::vector<bool> &marked = found->second;
    if (!fresh)
      return marked;
    marked.assign(blockCount_, false);
    // The start block is not marked in advance, so it is marked only if a cycle leads back to it:
    // with edges 0 to 1, 1 to 2 and 2 to 1, the ancestors of 1 are 0, 1 and 2. Marking before the
    // push ends the walk in loops.
    std::vector<const BasicBlock *> stack{block};
    while (!stack.empty()) {
      const BasicBlock *current = stack.back();
      stack.pop_back();
      for (uint32_t i = 0; i < current->predecessorCount(); ++i) {
        const BasicBlock *predecessor = current->predecessor(i);
        if (!predecessor)
          brokenInvariant("a block has a null predecessor", current);
        const uint32_t *index = places_.find(predecessor->id());
        if (!index)
          brokenInvariant("a predecessor belongs to another function", current);
        if (marked[*index])
          continue;
        marked[*index] = true;
        stack.push_back(predecessor);
      }
    }
    return marked;
  }

  DominatorTree dominators_;
  // By value id: a block's place in the function, an instruction's in its block.
  IdTable<uint32_t> places_;
  uint32_t blockCount_ = 0;
  std::unordered_map<uint32_t, std::vector<bool>> ancestors_;
};

ValidateGraphPass::ValidateGraphPass(DiagnosticEngine *engine, bool checkBounds)
    : HookedModulePass("validate graph"), engine_(engine), checkBounds_(checkBounds),
      reachability_(new Reachability()) {}

ValidateGraphPass::~ValidateGraphPass() = default;

PassResult ValidateGraphPass::hook(Module &module) {
  // The module's objects are marked before the first function is checked, so a function may refer
  // to one that stands later in the module.
  known_.clear();
  for (Temp *temp : module.temps())
    known_[temp->id()] = true;
  for (Sampler *sampler : module.samplers())
    known_[sampler->id()] = true;
  for (ConstantBuffer *buffer : module.constantBuffers()) {
    known_[buffer->id()] = true;
    for (ConstantVariable *member : buffer->members())
      known_[member->id()] = true;
  }
  for (Function *function : module.functions())
    known_[function->id()] = true;

  for (Function *function : module.functions()) {
    std::optional<DiagnosticOverridesScope> overrides;
    if (engine_)
      overrides.emplace(*engine_, function);
    if (!checkFunction(*function))
      return PassResult::Failed;
  }
  return PassResult::Unchanged;
}

bool ValidateGraphPass::checkFunction(Function &function) {
  for (Argument *argument : function.arguments())
    known_[argument->id()] = true;
  reachability_->reset(function);
  bool valid = true;
  for (BasicBlock *block : function.blocks())
    if (!(valid = checkBlock(*block)))
      break;
  // Runs after a failed block too, since break leaves just the loop. With the marks cleared, an
  // argument used in another function counts as undefined.
  for (Argument *argument : function.arguments())
    known_[argument->id()] = false;
  return valid;
}

bool ValidateGraphPass::checkBlock(BasicBlock &block) {
  for (Instruction *instruction : block.instructions()) {
    // Bounds come first, so a bad constant index is reported to the user before this instruction's
    // operands are checked.
    if (checkBounds_ && (instruction->isLoad() || instruction->isStore()) &&
        !checkArrayBounds(*instruction))
      return false;
    for (uint32_t i = 0; i < instruction->operandCount(); ++i)
      checkOperandDefined(instruction, instruction->operand(i));
    instruction->verify();
  }
  for (uint32_t i = 0; i < block.predecessorCount(); ++i)
    if (!block.predecessor(i))
      brokenInvariant("a block has a null predecessor", &block);
  for (uint32_t i = 0; i < block.successorCount(); ++i)
    if (!block.successor(i))
      brokenInvariant("a block has a null successor", &block);
  return true;
}

void ValidateGraphPass::checkOperandDefined(const Instruction *user, const Value *operand) {
  if (!user)
    brokenInvariant("an operand has no user");
  // A phi reads its operand on an incoming edge, so in a loop it may be defined later in the phi's
  // own block, which the order test would refuse. The return skips the null test as well.
  if (user->isPhi())
    return;
  if (!operand)
    brokenInvariant("an instruction has an empty operand", user);
  const bool *known = known_.find(operand->id());
  if (operand->isConstant() || (known && *known))
    return;
  // What is left must be an instruction placed in a block of the user's function. That is tested
  // before reaches, because placeOf breaks off on a value that has no place.
  const auto *definition = dynCast<Instruction>(operand);
  if (!definition || !definition->parent() ||
      definition->parent()->parent() != user->parent()->parent() ||
      !reachability_->reaches(definition, user))
    brokenInvariant("an operand is defined on no path to its user", user);
}

// Follows the flattened index path from the base's type inward. For an array of 4, index 3 passes,
// 4 and -1 are reported, and an index that is not constant goes unchecked while the walk continues
// into the element type.
bool ValidateGraphPass::checkArrayBounds(Instruction &access) {
  // A load has its address in operand 0, a store in operand 1.
  Value *address = access.operand(access.isLoad() ? 0 : 1);
  if (!address)
    brokenInvariant("a memory access has no address", &access);
  Value *base = flattenGetElemPtrChain(access.getModule(), address, indexPath_);
  const Type *current = base->type();
  for (Value *index : indexPath_) {
    const CompositeType *composite = Type::asComposite(current);
    // Indices into a vector's components are the target's to check.
    if (!composite)
      return true;
    int64_t value = 0;
    if (!constantIndexValue(index, &value)) {
      current = composite->indexedElementType(index);
      continue;
    }
    if (value < 0 || value >= int64_t(composite->elementCount())) {
      if (!engine_)
        brokenInvariant("a bounds error has no engine to report it", &access);
      engine_->reportAt(access.position(), msg::me::SubscriptOutOfBounds)
          .addRangeOf(access.position());
      return false;
    }
    current = composite->elementType(uint32_t(value));
  }
  return true;
}

PassRef createValidateGraphPass(const PassArguments &arguments) {
  // Bounds checks stay off unless a first number is given and is not 0.
  bool checkBounds = !arguments.numbers.empty() && arguments.numbers[0] != 0;
  return PassRef(new ValidateGraphPass(arguments.engine, checkBounds));
}

} // namespace shadelint
