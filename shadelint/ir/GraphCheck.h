#pragma once

namespace shadelint {

class Function;
class Value;

// Checks a function's graph as the passes see it: edges agree on both
// sides (a predecessor may be listed more than once, as routing through a
// shared block leaves it); the entry block has one successor and no terminator; the exit
// block has no successor; every other block ends in exactly one terminator;
// PHIs lead their blocks; every instruction verifies; every operand that
// another instruction defines is dominated
// by its definition (for a PHI, at the end of the matching predecessor). Returns null when the
// function is sound, else the rule it breaks; `culprit`, when given, then
// receives the block or instruction found breaking it.
const char *checkFunctionGraph(const Function *function, const Value **culprit = nullptr);

// The same check; a broken graph is internal error 1 that names the rule and
// the block or instruction.
void verifyFunctionGraph(const Function *function);

} // namespace shadelint
