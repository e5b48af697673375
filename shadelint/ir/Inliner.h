#pragma once

#include "ir/AddressUtils.h"
#include "ir/AnalysisQueries.h"

#include <map>
#include <memory>
#include <unordered_map>
#include <unordered_set>

namespace shadelint {

class CallInstruction;
class Function;
class Value;
struct BodyWrites;

// Callee values and the caller values that stand for them, by value id.
using ValueMap = std::map<Value *, Value *, bool (*)(const Value *, const Value *)>;
ValueMap makeValueMap();

// Binds each callee argument to the call's operand, or to a private copy
// made before the call when the callee may change an input it points to, or
// may write an output's storage in another way (copied back after the
// call).
void bindInlinedArguments(CallInstruction *call, ValueMap &map, const AliasQuery &alias);

// For a call that stays: an out or inout argument given storage that the
// callee may also write in another way gets a private copy instead, copied
// in (inout) before the call and back after it, as for an inlined call.
void copyKeptCallArguments(CallInstruction *call, const AliasQuery &alias);

// Copies the callee's body into the caller in place of the call, which is
// deleted; CALLs copied out of the callee are appended to `newCalls` when it
// is given. The callee is left as it was.
bool inlineCall(CallInstruction *call, const AliasQuery &alias, InstructionVector *newCalls);

// The same for the callee's last call: its body is moved rather than copied,
// with the ids a copy would take, and the callee is left with its entry and
// exit blocks, to be erased.
bool inlineOnlyCall(CallInstruction *call, const AliasQuery &alias, InstructionVector *newCalls);

// Inlines a module's calls one at a time, callees first, as the two
// functions above do, and keeps a chain of single calls linear in its depth:
// a body that goes on whole into the caller's caller next is handed on as it
// stands.
class ChainInliner {
public:
  explicit ChainInliner(const AliasQuery &alias);
  ~ChainInliner();
  ChainInliner(const ChainInliner &) = delete;
  ChainInliner &operator=(const ChainInliner &) = delete;

  // As `inlineCall`.
  bool copyBody(CallInstruction *call, InstructionVector *newCalls);
  // As `inlineOnlyCall`. `callerMovesNext` promises that the callee holds no
  // CALL and that the caller's body is moved by its own last call next, with
  // nothing read or copied from it before. The body's blocks then go over in
  // one splice, unwalked, its instructions keep reading the callee's
  // arguments, and only the edges at its entry and exit are redone; the move
  // that ends the chain renews every block, instruction and use once, as
  // each level's move would have. Until then the emptied callee is kept
  // (`keeps`); that move erases it. (A body with an argument bound in
  // another address space, or one that reaches a CALL, is moved at once.)
  bool moveBody(CallInstruction *call, InstructionVector *newCalls, bool callerMovesNext);
  // Whether the emptied function waits for a move to end its chain: its
  // caller must not erase it.
  bool keeps(const Function *function) const { return kept_.count(function) != 0; }
  // Internal error 1 while a chain waits for its last move.
  void requireSettled() const;

private:
  enum class Transfer { Copy, Move, HandOn };
  struct Region;
  struct BodyState;

  bool inlineBody(CallInstruction *call, InstructionVector *newCalls, Transfer transfer);
  BodyState &stateOf(Function *function);
  BodyState *findState(const Function *function) const;
  // Erases the callees whose arguments the function's body no longer reads.
  void settle(BodyState &state);
  // What the body writes: its own blocks are walked, the bodies handed on
  // into it are summed up by its state.
  static BodyWrites collectWrites(Function *function, const BodyState *state);
  // How many instructions the body holds; its regions count as recorded.
  static uint32_t countBodyInstructions(const Function *function, const BodyState *state);

  const AliasQuery &alias_;
  std::unordered_map<const Function *, std::unique_ptr<BodyState>> states_;
  // A kept callee's argument and the caller value it was bound to.
  std::unordered_map<const Value *, Value *> forwards_;
  std::unordered_set<const Function *> kept_;
};

} // namespace shadelint
