#pragma once

#include "ir/AddressUtils.h"
#include "ir/AnalysisQueries.h"

#include <span>

namespace shadelint {

class BasicBlock;
class CondMoveInstruction;
class Function;
class Instruction;
class Value;

using BlockVector = InlineVector<BasicBlock *, 8>;

// Routes the exit block's incoming edges through one shared "preexit" block
// and, when kills are included, each kill path through a "preexit-kill"
// block of its own; the new blocks are appended to `created`. The exit lists
// the shared block once, in the place of the first edge routed through it.
void insertPreexitBlocks(Function *function, BlockVector &created, bool includeKills);

// Rebuilds every predecessor list from the successors of the blocks that a
// depth-first walk from the entry block reaches, so that a predecessor's
// position is the order in which the walk took that edge; a block reached
// by both edges of one predecessor lists it twice, and a block the walk
// does not reach is left without predecessors. `reached` gets the reached
// blocks in the order the walk first enters them, the entry block first.
void relinkPredecessors(Function *function, BlockVector &reached);

// Gives each of `copies`, new blocks without edges, the edges between its
// original (at the same position in `originals`) and the other originals, on
// both ends and in the originals' orders; an edge with an end outside
// `originals` is not copied. The copies' PHIs are left alone: cloned with
// their originals', they hold an input for every edge of the original, and
// those of the edges not copied are the caller's to drop.
void copyEdgesAmong(std::span<BasicBlock *const> originals, std::span<BasicBlock *const> copies);

// Moves the instruction before `insertionPoint` (or before the first
// instruction above it that uses it, which becomes the insertion point) when
// the point's block dominates every user; a dry run only answers.
bool moveInstructionIntoBlock(Instruction *instruction, const Ref<DominanceQuery> &dominators,
                              Instruction *&insertionPoint, bool dryRun);

// Splits a vector CMOV into one scalar CMOV per component (listed in
// `scalars`) and returns the SHUF that rebuilds the vector; a one-component
// CMOV is returned as it is.
Value *scalarizeCondMove(CondMoveInstruction *cmov, InstructionVector &scalars);

// Replaces the CMOV by a diamond of blocks joined by a PHI, per component.
void convertCondMoveToBranches(CondMoveInstruction *cmov);

} // namespace shadelint
