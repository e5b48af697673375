/*
 * Packs lines one after another into zero-filled source buffers, moving a write pointer and a
 * source location forward in step so that both name the same byte.
 */
#include "diagnostics/LineBuffer.h"

#include "diagnostics/SourceBuffer.h"
#include "diagnostics/SourceManager.h"

#include <algorithm>
#include <cstring>

namespace shadelint {

namespace {
constexpr size_t kMinimumChunk = 4095;
}

void LineBuffer::appendLine(const char *text, size_t length, SourceLocation &location,
                            const char *&copy) {
  // Both pointers start null, so the first call lands here too. The rest of the old chunk is given
  // up, so a line never straddles two buffers.
  if (static_cast<size_t>(chunkEnd_ - write_) < length + 1) {
    // The chunk's last byte stays 0: it terminates the buffer's text.
    size_t textSize = std::max(kMinimumChunk, length + 1);
    std::unique_ptr<SourceBuffer> buffer = createZeroedSourceBuffer(textSize);
    char *begin = const_cast<char *>(buffer->begin);
    char *end = const_cast<char *>(buffer->end);
    int32_t id = sources_.addBuffer(std::move(buffer), false, false, SourceLocation{});
    write_ = begin;
    chunkEnd_ = end;
    next_ = sources_.makeLocation(id, 0);
  }
  std::memcpy(write_, text, length);
  write_[length] = '\n';
  location = next_;
  copy = write_;
  write_ += length + 1;
  next_ = next_.offsetBy(static_cast<int32_t>(length + 1));
}

} // namespace shadelint
