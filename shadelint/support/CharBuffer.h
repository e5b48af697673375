#pragma once

#include <cstddef>
#include <cstdint>

namespace shadelint {

// A growable byte buffer whose first 64 bytes live inside the object, so that
// the short texts the checker assembles need no heap block. The contents are
// not NUL-terminated: append a 0 byte when a C string is needed.
class CharBuffer {
public:
  static constexpr size_t kInlineCapacity = 64;

  CharBuffer() = default;
  CharBuffer(const CharBuffer &other);
  CharBuffer(CharBuffer &&other) noexcept;
  CharBuffer &operator=(const CharBuffer &other);
  CharBuffer &operator=(CharBuffer &&other) noexcept;
  ~CharBuffer();

  // Replace the contents; a null string is internal error 1.
  void initFromString(const char *text);
  void initFromBytes(const void *bytes, size_t count);

  // Makes room for at least `minCapacity` bytes: the capacity becomes the
  // larger of twice the current one and `minCapacity`.
  void grow(size_t minCapacity);

  void appendChar(char c);
  // A null string is internal error 1.
  void appendString(const char *text);
  void appendBytes(const void *bytes, size_t count);
  // Truncates, or extends with 0 bytes.
  void resize(size_t length);
  void clear() { end_ = begin_; }

  size_t length() const { return size_t(end_ - begin_); }
  size_t size() const { return length(); }
  bool empty() const { return end_ == begin_; }
  size_t capacity() const { return size_t(limit_ - begin_); }
  bool isInline() const { return begin_ == inline_; }

  char *begin() { return begin_; }
  char *end() { return end_; }
  const char *begin() const { return begin_; }
  const char *end() const { return end_; }
  char *data() { return begin_; }
  const char *data() const { return begin_; }
  char &operator[](size_t index) { return begin_[index]; }
  char operator[](size_t index) const { return begin_[index]; }

private:
  bool holds(const void *bytes) const;
  void releaseStorage();
  void takeFrom(CharBuffer &other);

  char *begin_ = inline_;
  char *end_ = inline_;
  char *limit_ = inline_ + kInlineCapacity;
  char inline_[kInlineCapacity];
};

// A name and a value, each kept as a NUL-terminated text.
class NameValuePair {
public:
  // A null name is internal error 1; a null value gives an empty text.
  explicit NameValuePair(const char *name, const char *value = nullptr);

  const char *name() const { return name_.data(); }
  const char *value() const { return value_.data(); }
  // Lengths without the terminating NUL.
  size_t nameLength() const { return name_.length() - 1; }
  size_t valueLength() const { return value_.length() - 1; }

private:
  CharBuffer name_;
  CharBuffer value_;
};

} // namespace shadelint
