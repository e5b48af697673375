#pragma once

#include "heap/heap_allocator.h"

#include <cstddef>
#include <new>

namespace orv::wmb::core::memory {

// Objects of classes derived from this live in the global heap. The library
// does not replace the global operators, so that it never changes what the
// program that loads it allocates.
struct HeapObject {
  static void *operator new(std::size_t size) noexcept {
    return size > 0xFFFFFFFFu ? nullptr : orv_kld_malloc(static_cast<uint32_t>(size));
  }
  static void *operator new(std::size_t, void *place) noexcept { return place; }
  static void operator delete(void *block) noexcept { orv_kld_free(block); }
};

} // namespace orv::wmb::core::memory
