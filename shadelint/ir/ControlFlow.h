#pragma once

#include "ir/AddressUtils.h"
#include "ir/AnalysisQueries.h"

namespace shadelint {

class BasicBlock;
class CondMoveInstruction;
class Function;
class Instruction;
class Value;

using BlockVector = InlineVector<BasicBlock *, 8>;

// Routes the exit block's incoming edges through one shared "preexit" block
// and, when kills are included, each kill path through a "preexit-kill"
// block of its own; the new blocks are appended to `created`.
void insertPreexitBlocks(Function *function, BlockVector &created, bool includeKills);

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
