#pragma once

#include "ir/AddressUtils.h"
#include "ir/AnalysisQueries.h"

#include <map>

namespace shadelint {

class CallInstruction;
class Value;

// Callee values and the caller values that stand for them, by value id.
using ValueMap = std::map<Value *, Value *, bool (*)(const Value *, const Value *)>;
ValueMap makeValueMap();

// Binds each callee argument to the call's operand, or to a private copy
// made before the call when the callee may change an input it points to.
void bindInlinedArguments(CallInstruction *call, ValueMap &map, const AliasQuery &alias);

// Copies the callee's body into the caller in place of the call, which is
// deleted; CALLs copied out of the callee are appended to `newCalls` when it
// is given. The callee is left as it was.
bool inlineCall(CallInstruction *call, const AliasQuery &alias, InstructionVector *newCalls);

// The same for the callee's last call: its body is moved rather than copied,
// with the ids a copy would take, and the callee is left with its entry and
// exit blocks, to be erased. `callerMovesNext` promises that the callee holds
// no CALL and that the caller's body is moved by its own last call next, with
// nothing read or copied from it before: the moved instructions then keep
// their ids and use order until that move renews them, which keeps a chain
// of single calls from walking each instruction once per level.
bool inlineOnlyCall(CallInstruction *call, const AliasQuery &alias, InstructionVector *newCalls,
                    bool callerMovesNext = false);

} // namespace shadelint
