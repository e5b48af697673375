#pragma once

#include <cstddef>
#include <cstdint>

// The engine's memory layer as the plug-in carries it: every allocation of the
// plug-in's own code is an aligned heap block. Labels name the engine's memory
// areas; here they pass through and change nothing.
namespace mirel {

struct MemLabelId {
  int32_t label;
};

enum MemLabelIdentifier : int32_t {
  kMemDefaultId = 0,
  kMemTempAllocId = 93,
  kMemLabelCount = 109,
};

inline constexpr MemLabelId kMemDefault{kMemDefaultId};
inline constexpr MemLabelId kMemTempAlloc{kMemTempAllocId};

// "Default", "TempAlloc", or the empty text for the engine areas the plug-in
// never names.
const char *memLabelName(int32_t labelId);

// The alignment the plug-in's general allocations get.
inline constexpr size_t kDefaultMemoryAlignment = 16;

// Aligned allocation (alignment a power of two); null when the heap is
// exhausted, never an exception. Blocks go back through freeAlignedInternal
// or free_alloc_internal only.
void *malloc_internal(size_t size, size_t alignment, MemLabelId label, int options,
                      const char *file, int line);
void *calloc_internal(size_t count, size_t size, size_t alignment, MemLabelId label, int options,
                      const char *file, int line);
void *realloc_internal(void *pointer, size_t size, size_t alignment, MemLabelId label, int options,
                       const char *file, int line);
void free_alloc_internal(void *pointer, MemLabelId label);

// What the engine's global allocation operators do: 16-byte aligned blocks.
// They are the plug-in's own functions, not replacements of the global
// operators, so that loading the plug-in never changes the host's heap.
void *allocateAligned16(size_t size);
void releaseAligned16(void *pointer);

} // namespace mirel

// The labelled allocation operator and its release.
void *operator new(size_t size, mirel::MemLabelId label, bool, int alignment, const char *file,
                   int line);
void operator delete(void *pointer, mirel::MemLabelId label, bool, int alignment, const char *,
                     int);
