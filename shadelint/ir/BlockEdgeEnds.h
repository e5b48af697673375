#pragma once

// One end of an edge at a time, for the IR library's own code that reads or
// copies whole graphs (the reader, the inliner, the preexit routing). Code
// outside the library edits edges through the functions in BasicBlock.h.
#ifndef SHADELINT_IR_INTERNAL
#error "ir/BlockEdgeEnds.h belongs to the IR library; use the edge functions of ir/BasicBlock.h"
#endif

#include "ir/BasicBlock.h"

namespace shadelint {

class BlockEdgeEnds {
public:
  static uint32_t addSuccessor(BasicBlock *block, BasicBlock *successor) {
    return block->addSuccessor(successor);
  }
  static void removeSuccessor(BasicBlock *block, BasicBlock *successor) {
    block->removeSuccessor(successor);
  }
  static void clearSuccessors(BasicBlock *block) { block->clearSuccessors(); }
  static void replaceSuccessor(BasicBlock *block, BasicBlock *oldBlock, BasicBlock *newBlock) {
    block->replaceSuccessor(oldBlock, newBlock);
  }
  static void addPredecessor(BasicBlock *block, BasicBlock *predecessor) {
    block->addPredecessor(predecessor);
  }
  static void removePredecessor(BasicBlock *block, BasicBlock *predecessor) {
    block->removePredecessor(predecessor);
  }
  static void replacePredecessor(BasicBlock *block, BasicBlock *oldBlock, BasicBlock *newBlock) {
    block->replacePredecessor(oldBlock, newBlock);
  }
  static void clearPredecessors(BasicBlock *block) { block->clearPredecessors(); }
  static void removePredecessorAndPhiOperands(BasicBlock *block, BasicBlock *predecessor) {
    block->removePredecessorAndPhiOperands(predecessor);
  }
  static void removePhiOperands(BasicBlock *block, uint32_t predecessorIndex) {
    block->removePhiOperands(predecessorIndex);
  }
  static void appendPhiSlots(BasicBlock *block) { block->appendPhiSlots(); }
};

// Runs of blocks moved between functions without a walk, for the inliner:
// the blocks keep naming their old function until `setParent` renews each.
class BlockRuns {
public:
  static void splice(Function *from, BasicBlock *first, BasicBlock *last, uint32_t count,
                     Function *to) {
    BasicBlock::spliceRun(from, first, last, count, to);
  }
  static void setParent(BasicBlock *block, Function *function) { block->parent_ = function; }
};

} // namespace shadelint
