#pragma once

#include <cstddef>

namespace platform {

// The size and alignment of a large block: the large page of the x86-64 and
// Arm64 systems the checker runs on.
constexpr size_t kLargeBlockSize = size_t(2) << 20;

// Zeroed memory of `bytes` (a multiple of kLargeBlockSize). Where the system
// offers large pages on request, it is placed on a kLargeBlockSize boundary
// and backed by them, so that filling it takes one page fault per large page
// instead of one per small page. Null when the system refuses.
void *mapLargeBlock(size_t bytes);
// Gives back a block from mapLargeBlock with the size it was asked for.
void unmapLargeBlock(void *block, size_t bytes);

} // namespace platform
