/*
 * Turns characters, text and 32-bit integers into bytes and hands them to the sink's write().
 * Integers become digits first; then every item takes the same padding step, which uses up the
 * field width, while flags and fill stay in force until they are changed. Manipulators work
 * through the public calls, so they need no access to a sink's internals.
 */
#include "support/OutputStream.h"

#include "support/CharBuffer.h"
#include "support/FatalError.h"

#include <charconv>
#include <cstring>

namespace shadelint {

OutputStream &OutputStream::writePadded(const char *bytes, size_t length) {
  // The width is taken and cleared before anything is written, so it covers one item only, even an
  // item that needs no padding.
  size_t width = width_;
  width_ = 0;
  if (length >= width) {
    write(bytes, length);
    return *this;
  }
  CharBuffer field;
  field.resize(width);
  std::memset(field.data(), static_cast<unsigned char>(fill_), width);
  // With width 6 and length 2, right alignment puts the text at offset 4, after four fill
  // characters; otherwise it starts at offset 0.
  bool right = (flags_ & kAlignMask) == kAlignRight;
  std::memcpy(field.data() + (right ? width - length : 0), bytes, length);
  write(field.data(), width);
  return *this;
}

OutputStream &OutputStream::putChar(char c) { return writePadded(&c, 1); }

OutputStream &OutputStream::writeString(const char *text) {
  if (!text)
    internalError(FatalInternal);
  return writePadded(text, std::strlen(text));
}

OutputStream &OutputStream::writeInt(int32_t value) { return writeNumber(uint32_t(value), true); }

OutputStream &OutputStream::writeUnsigned(uint32_t value) { return writeNumber(value, false); }

// Decimal honours the sign; hexadecimal and octal show the 32 bits, as
// "%x" and "%o" do.
OutputStream &OutputStream::writeNumber(uint32_t bits, bool isSigned) {
  // The longest results, octal 37777777777 and decimal -2147483648, have 11 characters, so the
  // conversion cannot run out of room. No NUL is written; the length comes from result.ptr.
  char text[16];
  std::to_chars_result result;
  if (flags_ & kDecimal) {
    if (isSigned)
      result = std::to_chars(text, text + sizeof text, int32_t(bits));
    else
      result = std::to_chars(text, text + sizeof text, bits);
  } else if (flags_ & kHex) {
    result = std::to_chars(text, text + sizeof text, bits, 16);
  } else if (flags_ & kOctal) {
    result = std::to_chars(text, text + sizeof text, bits, 8);
  } else {
    internalError(FatalInternal);
  }
  return writePadded(text, size_t(result.ptr - text));
}

OutputStream &OutputStream::apply(OutputStream &stream, Manipulator manipulator) {
  manipulator(stream);
  return stream;
}

void endLine(OutputStream &stream) { stream.putChar('\n'); }

void useDecimal(OutputStream &stream) {
  stream.setFlags((stream.flags() & ~(OutputStream::kHex | OutputStream::kOctal)) |
                  OutputStream::kDecimal);
}

void useHex(OutputStream &stream) {
  // kDecimal has to be cleared, because writeNumber tests it first and would ignore kHex.
  stream.setFlags((stream.flags() & ~(OutputStream::kDecimal | OutputStream::kOctal)) |
                  OutputStream::kHex);
}

} // namespace shadelint
