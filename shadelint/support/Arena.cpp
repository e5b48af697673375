/*
 * Supplies the slow half of a bump allocator, entered when the inline path finds no room or the
 * request is large. A new block is pushed on a linked list whose header sits in the block itself,
 * and the cursor and end describe the newest block. Releasing walks that list and returns the
 * arena to its empty state, which being moved from also produces.
 */
#include "support/Arena.h"

#include "support/Allocator.h"
#include "support/FatalError.h"

#include "platform/Memory.h"

#include <cstdint>

namespace shadelint {

Arena::Arena(size_t blockSize) : blockSize_(blockSize) {}

Arena::Arena(Arena &&other) noexcept
    : head_(std::exchange(other.head_, nullptr)), cursor_(std::exchange(other.cursor_, nullptr)),
      end_(std::exchange(other.end_, nullptr)), blockSize_(other.blockSize_),
      totalSize_(std::exchange(other.totalSize_, 0)) {}

Arena &Arena::operator=(Arena &&other) noexcept {
  if (this != &other) {
    releaseAll();
    head_ = std::exchange(other.head_, nullptr);
    cursor_ = std::exchange(other.cursor_, nullptr);
    end_ = std::exchange(other.end_, nullptr);
    blockSize_ = other.blockSize_;
    totalSize_ = std::exchange(other.totalSize_, 0);
  }
  return *this;
}

void *Arena::allocateSlow(size_t size) {
  // Checked first, so that neither the rounding nor adding the header can wrap.
  if (size > SIZE_MAX - kHeaderSize - kAlignment)
    internalError(FatalOutOfMemory);
  size_t rounded = (size + kAlignment - 1) & ~(kAlignment - 1);
  // Requests above the inline limit get here without a room test, so the newest block may still
  // fit them. Room left in an older block is not used again.
  if (!head_ || size_t(head_->end - cursor_) < rounded) {
    size_t needed = rounded + kHeaderSize;
    size_t bytes = needed > blockSize_ ? needed : blockSize_;
    size_t largeBytes = 0;
    char *block;
    if (totalSize_ >= kLargeThreshold && needed <= SIZE_MAX - platform::kLargeBlockSize) {
      largeBytes = (bytes + platform::kLargeBlockSize - 1) & ~(platform::kLargeBlockSize - 1);
      bytes = largeBytes;
      block = static_cast<char *>(allocateLargeBlock(bytes));
    } else {
      // Qualified, because the member allocate would hide the allocator's function.
      block = static_cast<char *>(shadelint::allocate(bytes));
    }
    BlockHeader *header = reinterpret_cast<BlockHeader *>(block);
    header->end = block + bytes;
    header->previous = head_;
    header->largeBytes = largeBytes;
    head_ = header;
    cursor_ = block + kHeaderSize;
    end_ = header->end;
    totalSize_ += bytes;
  }
  void *result = cursor_;
  cursor_ += rounded;
  return result;
}

void Arena::releaseAll() {
  while (head_) {
    // Read before the release, since the header lies in the block being freed.
    BlockHeader *previous = head_->previous;
    if (head_->largeBytes)
      releaseLargeBlock(head_, head_->largeBytes);
    else
      release(head_);
    head_ = previous;
  }
  cursor_ = nullptr;
  end_ = nullptr;
  totalSize_ = 0;
}

size_t Arena::blockCount() const {
  size_t count = 0;
  for (const BlockHeader *block = head_; block; block = block->previous)
    ++count;
  return count;
}

size_t Arena::largeBlockCount() const {
  size_t count = 0;
  for (const BlockHeader *block = head_; block; block = block->previous)
    count += block->largeBytes != 0;
  return count;
}

size_t Arena::bytesLeft() const { return head_ ? size_t(head_->end - cursor_) : 0; }

} // namespace shadelint
