/*
 * Keeps bytes between three pointers, start, end and limit, which refer either to the array inside
 * the object or to one heap block that the object owns. Appending writes at the end and calls grow
 * when the limit would be passed; grow moves the contents, so pointers into the buffer become
 * invalid. Since the start pointer also tells which storage is in use, copying and moving must not
 * copy it blindly.
 */
#include "support/CharBuffer.h"

#include "support/Allocator.h"
#include "support/FatalError.h"

#include <cstring>
#include <functional>

namespace shadelint {

CharBuffer::CharBuffer(const CharBuffer &other) {
  if (other.length() > kInlineCapacity)
    grow(other.length());
  appendBytes(other.begin_, other.length());
}

CharBuffer::CharBuffer(CharBuffer &&other) noexcept { takeFrom(other); }

CharBuffer &CharBuffer::operator=(const CharBuffer &other) {
  if (this != &other)
    initFromBytes(other.begin_, other.length());
  return *this;
}

CharBuffer &CharBuffer::operator=(CharBuffer &&other) noexcept {
  if (this != &other) {
    // Gives up the old block and restores the inline state that takeFrom expects.
    releaseStorage();
    takeFrom(other);
  }
  return *this;
}

// Expects this buffer empty and inline; leaves `other` so.
void CharBuffer::takeFrom(CharBuffer &other) {
  if (other.isInline()) {
    // Inline bytes must be copied, as other's pointers lead into other itself; a heap block just
    // changes hands.
    std::memcpy(inline_, other.begin_, other.length());
    end_ = inline_ + other.length();
  } else {
    begin_ = other.begin_;
    end_ = other.end_;
    limit_ = other.limit_;
  }
  // Without this reset both destructors would release the same heap block.
  other.begin_ = other.end_ = other.inline_;
  other.limit_ = other.inline_ + kInlineCapacity;
}

CharBuffer::~CharBuffer() { releaseStorage(); }

void CharBuffer::releaseStorage() {
  if (!isInline())
    release(begin_);
  begin_ = end_ = inline_;
  limit_ = inline_ + kInlineCapacity;
}

bool CharBuffer::holds(const void *bytes) const {
  // std::less gives a total order even for pointers into unrelated objects.
  std::less<const void *> before;
  return !before(bytes, begin_) && before(bytes, end_);
}

void CharBuffer::initFromString(const char *text) {
  if (!text)
    internalError(FatalInternal);
  initFromBytes(text, std::strlen(text));
}

void CharBuffer::initFromBytes(const void *bytes, size_t count) {
  if (holds(bytes)) {
    // Taking a piece of our own contents: move it to the front.
    std::memmove(begin_, bytes, count);
    end_ = begin_ + count;
    return;
  }
  clear();
  appendBytes(bytes, count);
}

void CharBuffer::grow(size_t minCapacity) {
  size_t doubled = capacity() * 2;
  if (doubled < capacity())
    internalError(FatalOutOfMemory);
  size_t newCapacity = doubled > minCapacity ? doubled : minCapacity;
  size_t count = length();
  char *block = static_cast<char *>(allocate(newCapacity));
  std::memcpy(block, begin_, count);
  // The old block goes only after its bytes are copied.
  if (!isInline())
    release(begin_);
  begin_ = block;
  end_ = block + count;
  limit_ = block + newCapacity;
}

void CharBuffer::appendChar(char c) {
  if (end_ == limit_)
    grow(capacity() + 1);
  *end_++ = c;
}

void CharBuffer::appendString(const char *text) {
  if (!text)
    internalError(FatalInternal);
  size_t count = std::strlen(text);
  // Reach the capacity that appending one byte at a time would reach.
  size_t needed = length() + count;
  if (needed > capacity()) {
    // With capacity 64, length 60 and 100 more bytes, 160 are needed and the target is 256;
    // appendBytes would stop at 160.
    size_t target = capacity();
    while (target < needed) {
      if (target * 2 < target)
        internalError(FatalOutOfMemory);
      target *= 2;
    }
    // The text may lie in this buffer, and grow releases the old block, so its offset is kept and
    // the pointer rebuilt.
    bool own = holds(text);
    size_t offset = own ? size_t(text - begin_) : 0;
    grow(target);
    if (own)
      text = begin_ + offset;
  }
  std::memcpy(end_, text, count);
  end_ += count;
}

void CharBuffer::appendBytes(const void *bytes, size_t count) {
  if (count == 0)
    return;
  size_t needed = length() + count;
  // A sum smaller than one of its terms has wrapped.
  if (needed < count)
    internalError(FatalOutOfMemory);
  if (needed > capacity()) {
    bool own = holds(bytes);
    size_t offset = own ? size_t(static_cast<const char *>(bytes) - begin_) : 0;
    grow(needed);
    if (own)
      bytes = begin_ + offset;
  }
  std::memcpy(end_, bytes, count);
  end_ += count;
}

void CharBuffer::resize(size_t newLength) {
  size_t oldLength = length();
  if (newLength <= oldLength) {
    end_ = begin_ + newLength;
    return;
  }
  if (newLength > capacity())
    grow(newLength);
  std::memset(end_, 0, newLength - oldLength);
  end_ = begin_ + newLength;
}

NameValuePair::NameValuePair(const char *name, const char *value) {
  if (!name)
    internalError(FatalInternal);
  name_.initFromString(name);
  name_.appendChar('\0');
  if (value)
    value_.initFromString(value);
  // Appended even for a null value, because valueLength subtracts one and would wrap on an empty
  // buffer.
  value_.appendChar('\0');
}

} // namespace shadelint
