/*
 * Simplifies the arithmetic of one function in three steps. Local rules first rewrite ADD, SUB and
 * MUL instructions together with their single-use operands, merging constants and distributing
 * some products over sums. A sweep then erases what this left without uses, because the last step
 * decides by use counts. That step flattens trees of one commutative operation into a list of
 * leaves, shortens the list and builds a new chain from it. Kept instructions are not taken as
 * roots in either rewriting step, and instructions are removed through erase and replace, which
 * also drop their entries in folder_ and settled_.
 */
#include "passes/optimize/SimplifyMathTreesPass.h"

#include "ir/Annotation.h"
#include "ir/BasicBlock.h"
#include "ir/BrokenInvariant.h"
#include "ir/Constant.h"
#include "ir/Function.h"
#include "ir/IRBuilder.h"
#include "passes/PassFactories.h"

#include <algorithm>
#include <map>

namespace shadelint {

namespace {

// SUB is not commutative but belongs here, since finishLocalRules turns a subtraction of a
// constant into an ADD.
bool isLocalRuleOpcode(Opcode opcode) {
  return opcode == OpAdd || opcode == OpSub || opcode == OpMul;
}

// A binary instruction of the opcode with at most one use, else null.
BinaryInstruction *singleUseOfOpcode(Value *value, Opcode a, Opcode b) {
  BinaryInstruction *instruction = asBinaryInstruction(value);
  // The single-use limit matters because finishLocalRules overwrites an operand of the matched
  // instruction in place, which a second user would see as a changed value. Distributing a shared
  // sum would also compute it twice.
  if (!instruction || (instruction->opcode() != a && instruction->opcode() != b) ||
      instruction->useCount() > 1)
    return nullptr;
  return instruction;
}

// Keeps the value only for a commutative instruction, so callers establish that first.
void swapOperands(Instruction *instruction) {
  Value *first = instruction->operand(0);
  instruction->setOperandValue(0, instruction->operand(1));
  instruction->setOperandValue(1, first);
}

bool hasOpcode(const Value *value, Opcode opcode) {
  const Instruction *instruction = dynCast<Instruction>(value);
  return instruction && instruction->opcode() == opcode;
}

uint32_t componentCountOf(const Value *value) {
  const VectorType *vector = Type::asVector(value->type());
  if (!vector)
    brokenInvariant("an arithmetic tree has a non-vector type", value);
  return vector->count();
}

// CONV(integer n) to the root's type, for a tree that cancelled out.
Value *convertedInteger(BinaryInstruction *root, int32_t n) {
  // The number is spread over as many integer components as the root has, so that the conversion
  // meets a type of the same width.
  FixedInt component;
  component.setSigned(32, uint32_t(n));
  IntConstant *integer = getIntConstantSplat(root->getModule(), component, componentCountOf(root));
  return IRBuilder::before(root).convert(root->type(), integer, root->position());
}

} // namespace

void SimplifyMathTreesPass::getAnalysisNeeds(AnalysisNeeds &needs) const { needs.keepAll = true; }

PassResult SimplifyMathTreesPass::runOnFunction(Function &function) {
  // Both sets describe one function's values, so nothing may carry over from the previous run.
  protected_.clear();
  settled_.clear();
  if (positionInvariant_)
    protectPositionComputation(function);
  // The order matters: the local rules leave bypassed operands behind, and until the sweep removes
  // them they still count as users of their own operands. A value with such a leftover user would
  // look shared to rebuildTrees, which tests for a use count of 1.
  applyLocalRulesToFunction(function);
  sweepUnused(function);
  rebuildTrees(function);
  settled_.clear();
  uniformity_.clear();
  return PassResult::Changed;
}

void SimplifyMathTreesPass::protectPositionComputation(Function &function) {
  // Finds the argument bound to the position output, takes the values stored directly through it
  // and follows their operands back to the start. The search ends at the first such argument.
  for (Argument *argument : function.arguments()) {
    const PointerType *pointer = Type::asPointer(argument->type());
    if (pointer && pointer->pointee()->isVoid())
      continue;
    BindingAnnotation *list = bindingListOf(argument);
    if (!list || list->bindingKind() != BindingVarying || list->count() == 0)
      continue;
    auto *entry = static_cast<BindingEntry *>(list->first());
    if (!entry->isVarying() || entry->semantic() != VaryingSemanticPosition)
      continue;
    if (list->count() != 1)
      brokenInvariant("the position argument has more than one binding", argument);
    std::vector<Value *> pending;
    // Operand 0 of a store is taken as the stored value; other kinds of users add nothing.
    for (Use *use = argument->firstUse(); use; use = use->next())
      if (use->user()->isStore())
        pending.push_back(use->user()->operand(0));
    while (!pending.empty()) {
      Value *value = pending.back();
      pending.pop_back();
      // The set doubles as the visited mark, so a value reached along two paths is expanded once
      // and a cycle of operands ends.
      if (!value || !protected_.insert(value).second)
        continue;
      if (Instruction *instruction = dynCast<Instruction>(value))
        for (uint32_t i = 0; i < instruction->operandCount(); ++i)
          pending.push_back(instruction->operand(i));
    }
    return;
  }
}

void SimplifyMathTreesPass::applyLocalRulesToFunction(Function &function) {
  for (BasicBlock *block : function.blocks()) {
    // The uniformity answers are keyed by pointer and rewriting replaces instructions, so they are
    // kept for one block at most.
    uniformity_.clear();
    for (Instruction *instruction : block->instructions().erasable()) {
      BinaryInstruction *root = asBinaryInstruction(instruction);
      // An instruction without uses is passed over, as rewriting it would gain nothing;
      // sweepUnused removes it afterwards.
      if (!root || !root->firstUse() || !isLocalRuleOpcode(root->opcode()) || isKept(root))
        continue;
      Value *result = applyLocalRules(root);
      if (result != root)
        replace(root, result);
    }
  }
}

// The rules first simplify single-use ADD, SUB and MUL operands, then the
// instruction itself. The operands are walked on a stack of our own, since
// a chain of single-use additions is as deep as it is long.
Value *SimplifyMathTreesPass::applyLocalRules(BinaryInstruction *root) {
  struct Frame {
    BinaryInstruction *instruction;
    uint32_t nextOperand;
  };
  std::vector<Frame> stack;
  Value *result = nullptr;
  // Pushes a frame, or leaves the result at once when the instruction folds.
  auto enter = [&](BinaryInstruction *instruction) {
    // Folding is tried before the operands are walked, so a wholly constant subtree gets no frame
    // at all.
    if (Constant *constant = folder_.foldToConstant(instruction, false)) {
      result = constant;
      return false;
    }
    stack.push_back({instruction, 0});
    return true;
  };
  // Hands a finished frame's result to the operand slot its parent is at.
  auto deliver = [&](Value *value) {
    if (stack.empty())
      return;
    Frame &parent = stack.back();
    // nextOperand was advanced before the operand was entered, so the slot being filled is the one
    // before it.
    uint32_t slot = parent.nextOperand - 1;
    if (parent.instruction->operand(slot) != value)
      parent.instruction->setOperandValue(slot, value);
  };

  if (!enter(root))
    return result;
  while (!stack.empty()) {
    Frame &frame = stack.back();
    if (frame.nextOperand < 2) {
      // Advancing here, before enter, is needed twice over: deliver relies on it, and the push in
      // enter may reallocate the stack, after which `frame` must not be touched.
      uint32_t slot = frame.nextOperand++;
      BinaryInstruction *operand =
          singleUseOfOpcode(frame.instruction->operand(slot), OpAdd, OpSub);
      if (!operand)
        operand = singleUseOfOpcode(frame.instruction->operand(slot), OpMul, OpMul);
      // A settled operand has been through the rules unchanged, so walking into it again would
      // find nothing. Without this test a long chain would be walked anew from each of its users.
      if (!operand || settled_.count(operand->id()) || isKept(operand))
        continue;
      if (!enter(operand))
        deliver(result);
      continue;
    }
    BinaryInstruction *instruction = frame.instruction;
    stack.pop_back();
    result = finishLocalRules(instruction);
    // Only an instruction that came back as itself is recorded; a replacement has not been through
    // the rules under its own id.
    if (result == instruction)
      settled_.insert(instruction->id());
    deliver(result);
  }
  return result;
}

// Expects the operands to be finished already. It returns the same instruction, perhaps with
// changed operands, or a new one placed before it; the caller redirects the uses. A constant of a
// commutative operation goes to operand 0, the place where the merge below looks for the inner
// constant.
Value *SimplifyMathTreesPass::finishLocalRules(BinaryInstruction *instruction) {
  BinaryInstruction *r = instruction;
  bool commutative = r->isCommutative();
  if (commutative && r->operand(1)->isConstant())
    swapOperands(r);

  if (r->opcode() == OpSub && r->operand(1)->isConstant()) {
    // x - 3 becomes -3 + x, with the constant again on the left. The new ADD can then take part in
    // the merge below, which a SUB could not.
    Value *zero = getSplatConstantFromInt(r->getModule(), r->operand(1)->type(), 0);
    Value *negated = foldedBinary(OpSub, zero, r->operand(1), r);
    r = IRBuilder::before(r).binary(OpAdd, r->type(), negated, r->operand(0), r->position());
    commutative = true;
  }

  // Brings a nested operation of the same kind to the left, and with it a constant to the right,
  // as the merge expects. For (2 + x) + 3 the first swap gave 3 + (2 + x) and this one gives (2 +
  // x) + 3 again.
  if (commutative && hasOpcode(r->operand(1), r->opcode()))
    swapOperands(r);

  // (c2 op x) op c1 becomes (c2 op c1) op x.
  BinaryInstruction *inner = singleUseOfOpcode(r->operand(0), r->opcode(), r->opcode());
  // With (2 + x) + 3, r takes x as its right operand, inner becomes 2 + 3 and folds to 5, and r
  // ends as 5 + x. Inner is left without uses for the sweep.
  if (commutative && inner && inner->operand(0)->isConstant() && r->operand(1)->isConstant()) {
    Value *c1 = r->operand(1);
    r->setOperandValue(1, inner->operand(1));
    inner->setOperandValue(1, c1);
    // The operands of inner have just changed, so a result the folder holds for it from before
    // must be dropped first.
    folder_.invalidate(inner);
    Constant *folded = folder_.foldToConstant(inner, false);
    if (!folded)
      brokenInvariant("merged constants of a tree do not fold", inner);
    r->setOperandValue(0, folded);
  }

  // Puts the sum on the right, then distributes when exactly one of its parts is uniform: f * (u -
  // v) becomes f * u - f * v. The order of the parts is kept because the sum may be a SUB. If f
  // and u are both constants, their product folds as well.
  if (r->opcode() == OpMul) {
    if (singleUseOfOpcode(r->operand(0), OpAdd, OpSub))
      swapOperands(r);
    BinaryInstruction *sum = singleUseOfOpcode(r->operand(1), OpAdd, OpSub);
    if (sum && isUniform(sum->operand(0)) != isUniform(sum->operand(1))) {
      Value *factor = r->operand(0);
      Value *first = foldedBinary(OpMul, factor, sum->operand(0), r);
      Value *second = foldedBinary(OpMul, factor, sum->operand(1), r);
      return IRBuilder::before(r).binary(sum->opcode(), r->type(), first, second, r->position());
    }
  }
  return r;
}

Value *SimplifyMathTreesPass::foldedBinary(Opcode opcode, Value *a, Value *b, Instruction *before) {
  // The folder works on an instruction, so one is built first and erased again when it folds.
  // `before` supplies the type and source position as well as the place.
  BinaryInstruction *binary =
      IRBuilder::before(before).binary(opcode, before->type(), a, b, before->position());
  Constant *folded = folder_.foldToConstant(binary, false);
  if (!folded)
    return binary;
  erase(binary);
  return folded;
}

bool SimplifyMathTreesPass::isUniform(Value *value) { return isUniformValue(value, uniformity_); }

void SimplifyMathTreesPass::sweepUnused(Function &function) {
  // Going from the last instruction to the first, a user is erased before its operands are
  // reached, so a whole unused chain goes in one sweep. The previous instruction is read before
  // the erase, since the current one may be gone afterwards.
  for (BasicBlock *block = function.blocks().last(); block; block = block->previous()) {
    for (Instruction *instruction = block->lastInstruction(); instruction;) {
      Instruction *previous = instruction->previous();
      if (!instruction->hasSideEffects() && !instruction->isTerminator() &&
          !instruction->firstUse())
        erase(instruction);
      instruction = previous;
    }
  }
}

void SimplifyMathTreesPass::rebuildTrees(Function &function) {
  for (BasicBlock *block : function.blocks()) {
    for (Instruction *instruction : block->instructions().erasable()) {
      BinaryInstruction *root = asBinaryInstruction(instruction);
      if (!root)
        continue;
      // Rebuilding an earlier tree can take the last use from an instruction further on, so uses
      // are tested again here.
      if (!root->firstUse()) {
        erase(root);
        continue;
      }
      // A subtraction next to an ADD becomes an ADD of a NEG so that it can join that sum's tree.
      // For (a + b) - a the leaves are then a, b and NEG(a), which cancel to b. A subtraction with
      // no ADD beside it would gain only an extra instruction.
      if (root->opcode() == OpSub && !isKept(root) &&
          (hasOpcode(root->firstUse()->user(), OpAdd) || hasOpcode(root->operand(0), OpAdd) ||
           hasOpcode(root->operand(1), OpAdd))) {
        IRBuilder builder = IRBuilder::before(root);
        UnaryInstruction *negated =
            builder.unary(OpNeg, root->type(), root->operand(1), root->position());
        BinaryInstruction *sum =
            builder.binary(OpAdd, root->type(), root->operand(0), negated, root->position());
        replace(root, sum);
        // The walk goes on with the new ADD, which may itself be the root of a tree or an inner
        // node of one.
        root = sum;
      }
      if (!root->isCommutative() || isKept(root))
        continue;
      // An inner node: its tree is rebuilt from the root.
      if (root->useCount() == 1) {
        Instruction *user = root->firstUse()->user();
        if (user->opcode() == root->opcode() && user->parent() == root->parent())
          continue;
      }
      rebuildTree(root);
    }
  }
}

// Works through a list rather than a single root because pulling out a factor creates a new sum
// that may simplify further.
void SimplifyMathTreesPass::rebuildTree(BinaryInstruction *first) {
  std::vector<BinaryInstruction *> pending{first};
  while (!pending.empty()) {
    BinaryInstruction *root = pending.back();
    pending.pop_back();
    ValueVector collected;
    collectOperandTree(root, collected, false);
    std::vector<Value *> leaves(collected.begin(), collected.end());
    simplifyLeaves(root, leaves, pending);
    // The same two operands in the same order: the root already is the tree.
    if (leaves.size() == 2 && leaves[0] == root->operand(0) && leaves[1] == root->operand(1))
      continue;
    ValueVector combined;
    for (Value *leaf : leaves)
      combined.pushBack(leaf);
    Value *result = buildBinaryChain(root, root->opcode(), root->type(), combined);
    if (result != root)
      replace(root, result);
  }
}

void SimplifyMathTreesPass::simplifyLeaves(BinaryInstruction *root, std::vector<Value *> &leaves,
                                           std::vector<BinaryInstruction *> &pending) {
  Opcode opcode = root->opcode();
  // Constants go last, where the folding loop expects them, and the rest are ordered by id. Equal
  // leaves thus become neighbours, which std::unique needs further down, and the result does not
  // depend on how the tree was grouped.
  std::stable_sort(leaves.begin(), leaves.end(), [](const Value *a, const Value *b) {
    if (a->isConstant() != b->isConstant())
      return !a->isConstant();
    return a->id() < b->id();
  });

  // Folds from the back two at a time: for a sum, x, 2, 3, 4 becomes x, 2, 7 and then x, 9. At
  // most one constant is left, in last place.
  while (leaves.size() >= 2 && leaves[leaves.size() - 1]->isConstant() &&
         leaves[leaves.size() - 2]->isConstant()) {
    BinaryInstruction *temporary = IRBuilder::before(root).binary(
        opcode, root->type(), leaves[leaves.size() - 2], leaves.back(), root->position());
    Constant *folded = folder_.foldToConstant(temporary, false);
    if (!folded)
      brokenInvariant("the constants of a tree do not fold", temporary);
    erase(temporary);
    leaves.pop_back();
    leaves.back() = folded;
  }

  // A last identity constant goes, unless it is all that is left.
  if (Constant *last = dynCast<Constant>(leaves.back())) {
    // A zero factor replaces the whole product, whatever the other leaves are. A factor of one or
    // an addend of zero is merely dropped.
    if (opcode == OpMul && last->allComponentsAre(SpecialZero))
      leaves = {last};
    else if ((opcode == OpMul && last->allComponentsAre(SpecialOne)) ||
             (opcode == OpAdd && last->allComponentsAre(SpecialZero)))
      if (leaves.size() > 1)
        leaves.pop_back();
  }

  switch (opcode) {
  case OpMul:
    cancelInverses(root, leaves, OpRcp);
    break;
  case OpAdd:
    // Cancelling comes before merging: x, x, x, NEG(x) leaves x, x. Merged first, the three x
    // would be hidden in a product and NEG(x) would find no partner.
    cancelInverses(root, leaves, OpNeg);
    mergeRepeatedAddends(root, leaves);
    pullOutCommonFactor(root, leaves, pending);
    break;
  case OpMin:
  case OpMax:
  case OpAnd:
  case OpOr:
    // These operations give x for x op x, so repeats can go; in a sum or product they count.
    leaves.erase(std::unique(leaves.begin(), leaves.end()), leaves.end());
    break;
  default:
    break;
  }
}

// Each x with RCP(x) (in a product) or NEG(x) (in a sum) cancels, each
// inverse taking the first unpaired leaf equal to its operand.
void SimplifyMathTreesPass::cancelInverses(BinaryInstruction *root, std::vector<Value *> &leaves,
                                           Opcode inverse) {
  // Most trees hold no inverse: no table for them.
  if (std::none_of(leaves.begin(), leaves.end(),
                   [inverse](Value *leaf) { return hasOpcode(leaf, inverse); }))
    return;
  std::map<const Value *, std::vector<size_t>, ByValueId> positions;
  // Filled from the last index down, so that back() is the lowest one. For a, a, NEG(a) the list
  // of a is 1, 0; the inverse pairs with index 0 and the second a stays.
  for (size_t i = leaves.size(); i-- > 0;)
    positions[leaves[i]].push_back(i);
  std::vector<bool> paired(leaves.size(), false);
  bool any = false;
  for (size_t i = 0; i < leaves.size(); ++i) {
    if (paired[i] || !hasOpcode(leaves[i], inverse))
      continue;
    auto found = positions.find(static_cast<Instruction *>(leaves[i])->operand(0));
    if (found == positions.end())
      continue;
    std::vector<size_t> &candidates = found->second;
    // A leaf can be used up from the other side, as an inverse itself, while still listed here as
    // a candidate.
    while (!candidates.empty() && paired[candidates.back()])
      candidates.pop_back();
    if (candidates.empty())
      continue;
    paired[i] = paired[candidates.back()] = true;
    candidates.pop_back();
    any = true;
  }
  if (!any)
    return;
  std::vector<Value *> kept;
  for (size_t i = 0; i < leaves.size(); ++i)
    if (!paired[i])
      kept.push_back(leaves[i]);
  // A tree may not end without leaves, so a product that cancels out entirely becomes 1 and a sum
  // becomes 0.
  if (kept.empty())
    kept.push_back(convertedInteger(root, inverse == OpRcp ? 1 : 0));
  leaves = std::move(kept);
}

// Three or more equal addends become one product: a, a, a, b turns into b, a * 3. Two are left as
// they are, since one addition costs no more than the multiplication replacing it.
void SimplifyMathTreesPass::mergeRepeatedAddends(BinaryInstruction *root,
                                                 std::vector<Value *> &leaves) {
  constexpr int32_t kMerged = -1;
  std::map<const Value *, int32_t, ByValueId> counts;
  for (Value *leaf : leaves)
    ++counts[leaf];
  std::vector<Value *> kept;
  std::vector<Value *> products;
  for (Value *leaf : leaves) {
    int32_t &count = counts[leaf];
    if (count == kMerged)
      continue;
    if (count <= 2) {
      kept.push_back(leaf);
    } else {
      Constant *times = getSplatConstantFromInt(root->getModule(), leaf->type(), count);
      products.push_back(
          IRBuilder::before(root).binary(OpMul, leaf->type(), leaf, times, root->position()));
      // Marks the value as handled, so that its later occurrences are skipped. The counts are held
      // by reference for this.
      count = kMerged;
    }
  }
  if (products.empty())
    return;
  kept.insert(kept.end(), products.begin(), products.end());
  leaves = std::move(kept);
}

void SimplifyMathTreesPass::pullOutCommonFactor(BinaryInstruction *root,
                                                std::vector<Value *> &leaves,
                                                std::vector<BinaryInstruction *> &pending) {
  // The product must have this tree as its one user, or it would have to be computed for the
  // others anyway. A product fresh from mergeRepeatedAddends has no use yet and therefore does not
  // match.
  auto isProduct = [&](Value *leaf) {
    BinaryInstruction *product = asBinaryInstruction(leaf);
    return product && product->opcode() == OpMul && product->useCount() == 1 &&
           product->parent() == root->parent();
  };
  // The factors of each product, repeats included.
  std::vector<std::vector<Value *>> factors(leaves.size());
  std::map<Value *, int32_t, ByValueId> occurrences;
  for (size_t i = 0; i < leaves.size(); ++i) {
    if (!isProduct(leaves[i]))
      continue;
    ValueVector collected;
    collectOperandTree(static_cast<Instruction *>(leaves[i]), collected, false);
    factors[i].assign(collected.begin(), collected.end());
    // A factor counts once per product, so a * a * b alone does not make a look shared.
    std::set<Value *, ByValueId> distinct(factors[i].begin(), factors[i].end());
    for (Value *factor : distinct)
      ++occurrences[factor];
  }
  Value *factor = nullptr;
  // Starting at 1 demands a factor found in at least two products. On a tie the first in id order
  // wins, which keeps the choice repeatable.
  int32_t best = 1;
  for (auto [value, count] : occurrences)
    if (count > best) {
      factor = value;
      best = count;
    }
  if (!factor)
    return;

  std::vector<Value *> kept;
  ValueVector rest;
  for (size_t i = 0; i < leaves.size(); ++i) {
    // Removes one occurrence of the factor from each product that has it: a * a * b + a * c + d
    // gives the rests a * b and c, keeps d, and ends as d + a * (a * b + c).
    auto found = std::find(factors[i].begin(), factors[i].end(), factor);
    if (!isProduct(leaves[i]) || leaves[i] == factor || found == factors[i].end()) {
      kept.push_back(leaves[i]);
      continue;
    }
    factors[i].erase(found);
    ValueVector remaining;
    for (Value *other : factors[i])
      remaining.pushBack(other);
    rest.pushBack(buildBinaryChain(root, OpMul, leaves[i]->type(), remaining));
  }
  if (rest.size() < 2)
    brokenInvariant("a common factor is left with fewer than two products", root);
  Value *sum = rest[0];
  for (size_t i = 1; i < rest.size(); ++i)
    sum = IRBuilder::before(root).binary(OpAdd, root->type(), sum, rest[i], rest[i]->position());
  kept.push_back(
      IRBuilder::before(root).binary(OpMul, root->type(), factor, sum, root->position()));
  leaves = std::move(kept);
  // The new sum may share a further factor: a * b * c + a * b * d first gives a * (b * c + b * d),
  // and the second round turns the inner sum into b * (c + d). The cast holds because at least two
  // rests were added up.
  pending.push_back(static_cast<BinaryInstruction *>(sum));
}

// The folder and settled_ are told first, while the instruction and its id can still be read.
void SimplifyMathTreesPass::erase(Instruction *instruction) {
  folder_.invalidate(instruction);
  settled_.erase(instruction->id());
  instruction->parent()->eraseInstruction(instruction);
}

void SimplifyMathTreesPass::replace(Instruction *instruction, Value *replacement) {
  folder_.invalidate(instruction);
  instruction->replaceAllUsesWith(replacement);
  settled_.erase(instruction->id());
  instruction->parent()->eraseInstruction(instruction);
}

PassRef createSimplifyMathTreesPass(const PassArguments &arguments) {
  // The first numeric argument turns position protection on when it is nonzero; with no arguments
  // it is off.
  bool positionInvariant = !arguments.numbers.empty() && arguments.numbers[0] != 0;
  return PassRef(new SimplifyMathTreesPass(positionInvariant));
}

} // namespace shadelint
