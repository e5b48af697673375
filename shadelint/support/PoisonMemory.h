#pragma once

#include <cstddef>

// Memory that a free list keeps for reuse is marked unreadable in
// AddressSanitizer builds, so a read through a stale pointer is still caught.
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define SHADELINT_POISONS_MEMORY 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define SHADELINT_POISONS_MEMORY 1
#endif

#ifdef SHADELINT_POISONS_MEMORY
#include <sanitizer/asan_interface.h>
#endif

namespace shadelint {

inline void poisonMemory([[maybe_unused]] void *block, [[maybe_unused]] size_t size) {
#ifdef SHADELINT_POISONS_MEMORY
  ASAN_POISON_MEMORY_REGION(block, size);
#endif
}

inline void unpoisonMemory([[maybe_unused]] void *block, [[maybe_unused]] size_t size) {
#ifdef SHADELINT_POISONS_MEMORY
  ASAN_UNPOISON_MEMORY_REGION(block, size);
#endif
}

} // namespace shadelint
