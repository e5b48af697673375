#pragma once

namespace shadelint {

class Function;
class Value;

// Checks a function's graph as the passes see it: edge ends are set, lie in
// the function and agree on both sides, each edge listed as often by its
// source as by its target; the entry block has one successor and no
// terminator; the exit block has no successor; every other block ends in
// exactly one terminator; PHIs lead their blocks; every instruction
// verifies; every operand is set (a PHI input may wait) and is a constant, a
// value of the module, an argument of this function (or of the entry
// function, as IR generation leaves them) or an instruction of it; in the
// blocks the entry reaches, an instruction operand is dominated by its
// definition (for a PHI, at the end of the matching predecessor).
// Near-linear in the function's size. Returns null when the function is
// sound, else the rule it breaks; `culprit`, when given, then receives the
// block or instruction found breaking it.
const char *checkFunctionGraph(const Function *function, const Value **culprit = nullptr);

// The same check; a broken graph is internal error 1 that names the rule and
// the block or instruction.
void verifyFunctionGraph(const Function *function);

} // namespace shadelint
