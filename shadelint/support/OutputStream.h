#pragma once

#include <cstddef>
#include <cstdint>

namespace shadelint {

// A text sink with a field width, a fill character and a number base. A sink
// derives from it and implements write(); every other operation goes through
// writePadded, which calls write() once per item.
class OutputStream {
public:
  // Bits 0-1 are the alignment: kAlignRight, or anything else for left.
  static constexpr uint32_t kAlignMask = 0x03;
  static constexpr uint32_t kAlignRight = 0x02;
  static constexpr uint32_t kDecimal = 0x04;
  static constexpr uint32_t kHex = 0x08;
  static constexpr uint32_t kOctal = 0x10;
  static constexpr uint32_t kDefaultFlags = kDecimal | 0x01;

  using Manipulator = void (*)(OutputStream &);

  OutputStream(const OutputStream &) = delete;
  OutputStream &operator=(const OutputStream &) = delete;
  virtual ~OutputStream() = default;

  // Pads the text to the field width, then resets the width to 0.
  OutputStream &writePadded(const char *bytes, size_t length);
  OutputStream &putChar(char c);
  // A null text is internal error 1.
  OutputStream &writeString(const char *text);
  // In the base the flags select; no base flag is internal error 1.
  OutputStream &writeInt(int32_t value);
  OutputStream &writeUnsigned(uint32_t value);

  static OutputStream &apply(OutputStream &stream, Manipulator manipulator);

  uint32_t flags() const { return flags_; }
  void setFlags(uint32_t flags) { flags_ = flags; }
  uint32_t width() const { return width_; }
  void setWidth(uint32_t width) { width_ = width; }
  char fill() const { return fill_; }
  void setFill(char fill) { fill_ = fill; }

protected:
  OutputStream() = default;
  virtual void write(const char *bytes, size_t length) = 0;

private:
  OutputStream &writeNumber(uint32_t bits, bool isSigned);

  uint32_t flags_ = kDefaultFlags;
  uint32_t width_ = 0;
  char fill_ = ' ';
};

// Manipulators for OutputStream::apply.
void endLine(OutputStream &stream);
void useDecimal(OutputStream &stream);
void useHex(OutputStream &stream);

} // namespace shadelint
