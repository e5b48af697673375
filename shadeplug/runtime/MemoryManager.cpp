/*
 * Hands out and takes back aligned heap blocks. The public functions and the labelled operators
 * all come down to three local helpers, built on the C runtime's aligned heap on Windows and on
 * malloc with a hidden header elsewhere. Label, options, file and line are accepted and dropped.
 * The address handed out need not be the one malloc returned, so a block must go back through
 * these functions, not through free.
 */
#include "runtime/MemoryManager.h"

#include <cstdlib>
#include <cstring>
#ifdef _WIN32
#include <malloc.h>
#endif

namespace mirel {

const char *memLabelName(int32_t labelId) {
  switch (labelId) {
  case kMemDefaultId:
    return "Default";
  case kMemTempAllocId:
    return "TempAlloc";
  default:
    return "";
  }
}

namespace {

#ifdef _WIN32

void *alignedAllocate(size_t size, size_t alignment) { return _aligned_malloc(size, alignment); }
void *alignedReallocate(void *pointer, size_t size, size_t alignment) {
  return _aligned_realloc(pointer, size, alignment);
}
void alignedRelease(void *pointer) { _aligned_free(pointer); }

#else

// The C library has no aligned reallocation: each block carries its heap
// address and size just below the aligned start.
struct BlockHeader {
  void *base;
  size_t size;
};

void *alignedAllocate(size_t size, size_t alignment) {
  // Lifts small alignments, zero included: with alignment 0 the mask below would turn the address
  // into null.
  if (alignment < alignof(BlockHeader))
    alignment = alignof(BlockHeader);
  // Room for the header plus the worst rounding. With 64-byte alignment and a 16-byte header, base
  // 0x1000 gives 0x1010, rounded up to 0x1040, and the header lies at 0x1030.
  size_t total = size + alignment + sizeof(BlockHeader);
  if (total < size)
    return nullptr;
  char *base = static_cast<char *>(std::malloc(total));
  if (!base)
    return nullptr;
  uintptr_t start = reinterpret_cast<uintptr_t>(base) + sizeof(BlockHeader);
  start = (start + alignment - 1) & ~(uintptr_t(alignment) - 1);
  char *block = reinterpret_cast<char *>(start);
  BlockHeader header{base, size};
  std::memcpy(block - sizeof(BlockHeader), &header, sizeof header);
  return block;
}

BlockHeader headerOf(void *pointer) {
  BlockHeader header;
  std::memcpy(&header, static_cast<char *>(pointer) - sizeof(BlockHeader), sizeof header);
  return header;
}

void alignedRelease(void *pointer) {
  if (pointer)
    std::free(headerOf(pointer).base);
}

// Copies the contents up to the smaller of the two sizes, then frees the old block. On failure the
// old block stays valid and still belongs to the caller.
void *alignedReallocate(void *pointer, size_t size, size_t alignment) {
  if (!pointer)
    return alignedAllocate(size, alignment);
  void *block = alignedAllocate(size, alignment);
  if (!block)
    return nullptr;
  BlockHeader old = headerOf(pointer);
  std::memcpy(block, pointer, old.size < size ? old.size : size);
  alignedRelease(pointer);
  return block;
}

#endif

} // namespace

void *malloc_internal(size_t size, size_t alignment, MemLabelId, int, const char *, int) {
  return alignedAllocate(size, alignment);
}

void *calloc_internal(size_t count, size_t size, size_t alignment, MemLabelId, int, const char *,
                      int) {
  // The product must not wrap, or the block would be smaller than the caller believes; the zero
  // test keeps the division legal.
  if (size != 0 && count > SIZE_MAX / size)
    return nullptr;
  void *block = alignedAllocate(count * size, alignment);
  if (block)
    std::memset(block, 0, count * size);
  return block;
}

void *realloc_internal(void *pointer, size_t size, size_t alignment, MemLabelId, int, const char *,
                       int) {
  return alignedReallocate(pointer, size, alignment);
}

void free_alloc_internal(void *pointer, MemLabelId) { alignedRelease(pointer); }

void *allocateAligned16(size_t size) { return alignedAllocate(size, kDefaultMemoryAlignment); }

void releaseAligned16(void *pointer) { alignedRelease(pointer); }

} // namespace mirel

void *operator new(size_t size, mirel::MemLabelId label, bool, int alignment, const char *file,
                   int line) {
  return mirel::malloc_internal(size, size_t(alignment), label, 0, file, line);
}

// A labelled new expression calls this form by itself if the constructor throws; an ordinary
// delete expression does not come here.
void operator delete(void *pointer, mirel::MemLabelId label, bool, int, const char *, int) {
  mirel::free_alloc_internal(pointer, label);
}
