#pragma once

#include <cstddef>
#include <new>
#include <utility>

namespace shadelint {

// A bump allocator for long-lived small objects: memory is handed out from
// blocks chained newest first and freed only all at once. Destructors of the
// objects placed in it are never run by the arena.
class Arena {
public:
  // Every allocation starts on this boundary, so pointers and 64-bit values
  // stored in arena objects are aligned on every target.
  static constexpr size_t kAlignment = 8;

  explicit Arena(size_t blockSize);
  Arena(Arena &&other) noexcept;
  Arena &operator=(Arena &&other) noexcept;
  Arena(const Arena &) = delete;
  Arena &operator=(const Arena &) = delete;
  ~Arena() { releaseAll(); }

  // `size` rounded up to kAlignment; a request that does not fit the newest
  // block starts a new one of max(block size, rounded size + header) bytes.
  // Once the arena holds kLargeThreshold bytes, a new block is instead a
  // large block of at least 2 MiB: a big shader's tree then costs a few large
  // page faults instead of one fault per 4 KiB, while a small run keeps its
  // small footprint.
  // The common case, room in the newest block, is inline: the front end
  // allocates a node or two per token.
  void *allocate(size_t size) {
    if (size <= kInlineLimit) {
      size_t rounded = (size + kAlignment - 1) & ~(kAlignment - 1);
      if (size_t(end_ - cursor_) >= rounded) {
        void *result = cursor_;
        cursor_ += rounded;
        return result;
      }
    }
    return allocateSlow(size);
  }

  template <typename T, typename... Args> T *create(Args &&...args) {
    static_assert(alignof(T) <= kAlignment, "the arena cannot align T");
    return new (allocate(sizeof(T))) T(static_cast<Args &&>(args)...);
  }

  // Frees every block; the arena is empty and usable again.
  void releaseAll();

  size_t blockSize() const { return blockSize_; }
  size_t totalSize() const { return totalSize_; }
  size_t blockCount() const;
  size_t largeBlockCount() const;
  // Room left in the newest block.
  size_t bytesLeft() const;

  static constexpr size_t kLargeThreshold = size_t(1) << 20;

  // The header at the start of every block.
  struct BlockHeader {
    char *end;
    BlockHeader *previous;
    // The size of a large block; zero for a heap block.
    size_t largeBytes;
  };
  static constexpr size_t kHeaderSize = (sizeof(BlockHeader) + kAlignment - 1) & ~(kAlignment - 1);

private:
  // Larger requests take the checked path, so the rounding cannot overflow.
  static constexpr size_t kInlineLimit = size_t(1) << 20;

  void *allocateSlow(size_t size);

  BlockHeader *head_ = nullptr;
  char *cursor_ = nullptr;
  // The newest block's end (null without a block, so nothing fits).
  char *end_ = nullptr;
  size_t blockSize_;
  size_t totalSize_ = 0;
};

} // namespace shadelint
