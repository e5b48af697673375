#pragma once

#include <cstddef>
#include <cstdint>

namespace shadelint {

// The live bytes past which a request to the allocator fails as if the heap
// were exhausted, so that a runaway input ends with the out-of-memory line
// long before it exhausts the machine. Process-wide. One GiB is some five
// times what the largest generated benchmark shaders need, and low enough that
// runaway unrolling reaches it within seconds rather than after minutes of
// passes over an already huge function.
constexpr uint64_t kDefaultAllocationCeiling = uint64_t(1) << 30;
void setAllocationCeiling(uint64_t bytes);
uint64_t allocationCeiling();
// The bytes held by blocks of the allocator not yet released.
uint64_t liveAllocatedBytes();

// `allocate`, answering null where it would fail (the allocator's test hook
// leaves it alone).
void *tryAllocate(size_t size);

} // namespace shadelint
