#pragma once

namespace shadelint {

class Value;

// Ends the run in internal error 1 after writing, to standard error, what a
// pass found that it cannot go on from, with the pass running (when one is)
// and the value found (when one is given).
[[noreturn]] void passFault(const char *found, const Value *value = nullptr);

} // namespace shadelint
