#pragma once

namespace shadelint {

class Value;

// Reports a broken rule of the IR and ends in internal error 1: writes the
// rule, and the value that breaks it when one is known, to standard error
// ahead of the fatal line. Without a rule it names the operation whose
// precondition failed.
[[noreturn]] void brokenInvariant(const char *rule = __builtin_FUNCTION(),
                                  const Value *value = nullptr);

} // namespace shadelint
