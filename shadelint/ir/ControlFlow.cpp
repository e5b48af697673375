/*
 * Rewrites the block graph of a function, and lowers or moves single instructions. An edge is
 * recorded at both ends, in the source's successors and the target's predecessors, and a PHI
 * operand belongs to the predecessor at the same position, so an edit has to leave both ends and
 * the PHI operands in agreement. The routines share no state and can be called separately, though
 * convertCondMoveToBranches first has scalarizeCondMove split a vector CMOV.
 */
#include "ir/ControlFlow.h"

#include "ir/BasicBlock.h"
#include "ir/BlockEdgeEnds.h"
#include "ir/BrokenInvariant.h"
#include "ir/Function.h"
#include "ir/IRBuilder.h"
#include "ir/Instruction.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace shadelint {

void insertPreexitBlocks(Function *function, BlockVector &created, bool includeKills) {
  BasicBlock *exit = function->exitBlock();
  // A copy, because the loop below removes and replaces entries of the exit's own list while it
  // runs.
  BlockVector predecessors;
  for (uint32_t i = 0; i < exit->predecessorCount(); ++i)
    predecessors.pushBack(exit->predecessor(i));
  BasicBlock *shared = nullptr;
  // What each PHI of the exit read over the edges that the shared block
  // merges, in the order routed.
  std::vector<std::vector<Value *>> merged;
  for (BasicBlock *predecessor : predecessors) {
    Instruction *last = predecessor->lastInstruction();
    bool kills = last && (last->isKill() || last->isCondKill());
    if (kills && !includeKills)
      continue;
    BasicBlock *route = nullptr;
    if (kills) {
      route = BasicBlock::create(function, "preexit-kill", exit->position());
      IRBuilder::atEnd(route).kill(exit->position());
      created.pushBack(route);
      BlockEdgeEnds::addSuccessor(route, exit);
    } else {
      if (!shared) {
        shared = BasicBlock::create(function, "preexit", exit->position());
        IRBuilder::atEnd(shared).branch(exit->position());
        created.pushBack(shared);
        BlockEdgeEnds::addSuccessor(shared, exit);
      }
      route = shared;
    }
    BlockEdgeEnds::replaceSuccessor(predecessor, exit, route);
    // The exit lists the shared block once, as the shared block lists the
    // exit: the first edge routed keeps its place, the later ones go.
    uint32_t index = exit->predecessorIndex(predecessor);
    // The operands are saved before the edge is taken out below. One value per routed edge keeps
    // them in the order of the shared block's predecessors.
    if (route == shared) {
      uint32_t input = 0;
      for (Instruction *phi : exit->instructions()) {
        if (!phi->isPhi())
          break;
        if (merged.size() <= input)
          merged.emplace_back();
        merged[input++].push_back(phi->operand(index));
      }
    }
    // The count covers only edges routed earlier, since addPredecessor comes after this test: 0
    // for the first edge, whose place the shared block takes, and more for the later ones. The
    // index was found before either list shrinks.
    if (route == shared && shared->predecessorCount() > 0) {
      BlockEdgeEnds::removePhiOperands(exit, index);
      BlockEdgeEnds::removePredecessor(exit, predecessor);
    } else {
      BlockEdgeEnds::replacePredecessor(exit, predecessor, route);
    }
    BlockEdgeEnds::addPredecessor(route, predecessor);
    if (!last)
      continue;
    // RET and KILL must lead straight to the exit, which the predecessor no longer does, so a BR
    // replaces them.
    if (last->isReturn() || last->isKill()) {
      IRBuilder::atEnd(predecessor).branch(last->position());
      predecessor->eraseInstruction(last);
    } else if (last->isCondKill()) {
      // Successor 0, the kill path, is now the preexit-kill block and successor 1 is unchanged, so
      // a BRC on the same predicate makes the same choice.
      IRBuilder::atEnd(predecessor).condBranch(last->operand(0), last->position());
      predecessor->eraseInstruction(last);
    }
  }
  if (!shared)
    return;
  // An exit PHI that read different values over the merged edges reads
  // them through a PHI of the shared block.
  uint32_t sharedIndex = exit->predecessorIndex(shared);
  uint32_t input = 0;
  for (Instruction *phi : exit->instructions()) {
    if (!phi->isPhi())
      break;
    const std::vector<Value *> &values = merged[input++];
    // With {a, a} the operand kept from the first edge is already right. With {a, b} the shared
    // block gets a PHI of a and b, and the exit reads that at sharedIndex.
    if (std::all_of(values.begin(), values.end(), [&](Value *v) { return v == values[0]; }))
      continue;
    PhiInstruction *join =
        IRBuilder::before(shared->firstInstruction()).phi(phi->type(), values, phi->position());
    phi->setOperandValue(sharedIndex, join);
  }
}

// Its own stack: a generated function may nest deeper than the thread's
// stack allows.
void relinkPredecessors(Function *function, BlockVector &reached) {
  for (BasicBlock *block : function->blocks())
    BlockEdgeEnds::clearPredecessors(block);
  struct Frame {
    BasicBlock *block;
    uint32_t nextSuccessor;
  };
  std::vector<Frame> stack;
  std::unordered_set<const BasicBlock *> entered;
  // May grow the stack and so invalidate a reference to its top frame. The loop therefore advances
  // nextSuccessor and copies the block pointer before it calls this.
  auto enter = [&](BasicBlock *block) {
    if (!entered.insert(block).second)
      return;
    reached.pushBack(block);
    stack.push_back({block, 0});
  };
  enter(function->entryBlock());
  while (!stack.empty()) {
    Frame &top = stack.back();
    if (top.nextSuccessor == top.block->successorCount()) {
      stack.pop_back();
      continue;
    }
    BasicBlock *from = top.block;
    BasicBlock *to = from->successor(top.nextSuccessor++);
    // Each edge once, as often as its source lists it.
    BlockEdgeEnds::addPredecessor(to, from);
    enter(to);
  }
}

void copyEdgesAmong(std::span<BasicBlock *const> originals, std::span<BasicBlock *const> copies) {
  if (originals.size() != copies.size())
    brokenInvariant("copied blocks do not match their originals");
  std::unordered_map<const BasicBlock *, BasicBlock *> copyOf;
  for (size_t i = 0; i < originals.size(); ++i) {
    if (copies[i]->successorCount() || copies[i]->predecessorCount())
      brokenInvariant("a block that edges are copied to has edges", copies[i]);
    copyOf[originals[i]] = copies[i];
  }
  auto find = [&](const BasicBlock *block) {
    auto found = copyOf.find(block);
    return found == copyOf.end() ? nullptr : found->second;
  };
  // Each edge among the originals is seen once from either end, so both
  // ends of its copy are made.
  for (size_t i = 0; i < originals.size(); ++i) {
    for (uint32_t s = 0; s < originals[i]->successorCount(); ++s)
      if (BasicBlock *to = find(originals[i]->successor(s)))
        BlockEdgeEnds::addSuccessor(copies[i], to);
    for (uint32_t p = 0; p < originals[i]->predecessorCount(); ++p)
      if (BasicBlock *from = find(originals[i]->predecessor(p)))
        BlockEdgeEnds::addPredecessor(copies[i], from);
  }
}

bool moveInstructionIntoBlock(Instruction *instruction, const Ref<DominanceQuery> &dominators,
                              Instruction *&insertionPoint, bool dryRun) {
  if (!insertionPoint || !dominators)
    brokenInvariant();
  if (instruction->isPhi())
    return false;
  bool movable = !instruction->hasSideEffects() && !instruction->isOrderDependent();
  // An access refused so far can still move if its pointer is a function argument and every
  // collected user of that pointer is an access of the same kind: one store among the users holds
  // a load in place, and one load holds a store.
  if (instruction->isLoad() || instruction->isStore()) {
    Value *pointer = instruction->operand(instruction->isLoad() ? 0 : 1);
    if (pointer && pointer->isArgument()) {
      InstructionVector users;
      collectPointerUsers(pointer, users, false);
      bool onlyAccesses = true;
      for (Instruction *user : users)
        onlyAccesses = onlyAccesses && (user->isLoad() || user->isStore()) &&
                       !(instruction->isLoad() && user->isStore()) &&
                       !(instruction->isStore() && user->isLoad());
      movable = movable || onlyAccesses;
    }
  }
  if (!movable)
    return false;
  BasicBlock *target = insertionPoint->parent();
  // Each user must sit in a block that the target dominates; a user outside any block refuses the
  // move. Only users are looked at, so the caller has to know that the instruction's own operands
  // are available at the point.
  for (Use *use = instruction->firstUse(); use; use = use->next())
    if (!use->user()->parent() || !dominators->dominates(target, use->user()->parent()))
      return false;
  // Dominance between blocks says nothing of the order inside the target. If it holds i1, i2, i3,
  // the point is i3 and i2 reads the instruction, the point becomes i2, in a dry run too.
  for (Instruction *candidate = target->firstInstruction(); candidate != insertionPoint;
       candidate = candidate->next()) {
    bool reads = false;
    for (uint32_t i = 0; i < candidate->operandCount() && !reads; ++i)
      reads = candidate->operand(i) == instruction;
    if (!reads)
      continue;
    // PHIs come first in a block, so there is no place above this reader.
    if (candidate->isPhi())
      return false;
    insertionPoint = candidate;
    break;
  }
  if (!dryRun) {
    instruction->parent()->removeInstruction(instruction);
    target->insertInstruction(insertionPoint, instruction);
  }
  return true;
}

Value *scalarizeCondMove(CondMoveInstruction *cmov, InstructionVector &scalars) {
  const VectorType *type = Type::asVector(cmov->type());
  if (!type)
    brokenInvariant();
  uint32_t n = type->count();
  scalars.clear();
  if (n == 1) {
    scalars.pushBack(cmov);
    return cmov;
  }
  const VectorType *scalar = getVectorType(type->element(), 1);
  ComponentSource pairs[4];
  // Each of the four operands, two compared and two selected, is narrowed to component k and keeps
  // its own element type. A three-component CMOV asks for 12 splats, 3 scalar CMOVs and one SHUF.
  for (uint32_t k = 0; k < n && k < 4; ++k) {
    // The splats go first, so that the scalar CMOV follows its operands.
    Value *splats[4];
    for (uint32_t j = 0; j < 4; ++j) {
      Value *operand = cmov->operand(j);
      const VectorType *operandType = operand ? Type::asVector(operand->type()) : nullptr;
      if (!operandType)
        brokenInvariant();
      splats[j] = ShuffleInstruction::createSplatBefore(
          cmov, getVectorType(operandType->element(), 1), {operand, k}, cmov->position());
    }
    auto *part = IRBuilder::before(cmov).condMove(scalar, cmov->condition(), splats[0], splats[1],
                                                  splats[2], splats[3], cmov->position());
    scalars.pushBack(part);
    pairs[k] = {part, 0};
  }
  ShuffleInstruction *rebuilt =
      ShuffleInstruction::createBeforeFromComponents(cmov, cmov->type(), pairs, cmov->position());
  cmov->replaceAllUsesWith(rebuilt);
  cmov->parent()->eraseInstruction(cmov);
  return rebuilt;
}

void convertCondMoveToBranches(CondMoveInstruction *cmov) {
  const VectorType *type = Type::asVector(cmov->type());
  if (!type)
    brokenInvariant();
  if (type->count() > 1) {
    InstructionVector scalars;
    // Each part has one component, so the recursion is one level deep. Every part splits its block
    // anew, which leaves the next part in the join block, where its parent() then finds it.
    scalarizeCondMove(cmov, scalars);
    for (Instruction *scalar : scalars)
      convertCondMoveToBranches(static_cast<CondMoveInstruction *>(scalar));
    return;
  }
  BasicBlock *block = cmov->parent();
  Function *function = block->parent();
  BasicBlock *join = block->splitAfter(cmov);
  BasicBlock *taken = BasicBlock::create(function, nullptr, cmov->position());
  BasicBlock *other = BasicBlock::create(function, nullptr, cmov->position());
  removeEdge(block, join);
  // The order matters: `taken` becomes successor 0 and the join's first predecessor, to match
  // operand 2 as the PHI's first input and operand 3 as its second.
  addEdge(block, taken);
  addEdge(block, other);
  addEdge(taken, join);
  addEdge(other, join);
  IRBuilder::atEnd(taken).branch(cmov->position());
  IRBuilder::atEnd(other).branch(cmov->position());

  auto *compare = IRBuilder::before(cmov).compare(cmov->condition(), cmov->operand(0),
                                                  cmov->operand(1), cmov->position());
  block->eraseInstruction(block->lastInstruction());
  IRBuilder::atEnd(block).condBranch(compare, cmov->position());

  // The CMOV's own type: a selected operand may be wider than the result.
  auto *phi = IRBuilder::atEnd(join).phi(cmov->type(), {cmov->operand(2), cmov->operand(3)},
                                         cmov->position());
  cmov->replaceAllUsesWith(phi);
  block->eraseInstruction(cmov);
}

} // namespace shadelint
