#pragma once

#include <cstdint>

namespace shadelint {

// The policies a #pragma loop or branch gives the next statement; both number
// them alike.
enum UnrollHint : int32_t { UnrollAlways = 0, UnrollNever = 1, UnrollDefault = 2 };
// An if statement's flatten policy.
enum BranchHint : int32_t { BranchAlways = 0, BranchNever = 1, BranchDefault = 2 };

static_assert(int(UnrollAlways) == int(BranchAlways) && int(UnrollNever) == int(BranchNever) &&
              int(UnrollDefault) == int(BranchDefault));

} // namespace shadelint
