/*
 * Converts bytes to Base64 text and back, three bytes to four characters at a time. Both
 * directions rest on kAlphabet, from which the decoding table is built at compile time.
 */
#include "runtime/Base64.h"

namespace mirel {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

enum : uint8_t { kSkip = 0xFF, kEnd = 0xFE };

struct DecodeTable {
  uint8_t values[256];
  // The alphabet's values end at 63, so they cannot clash with the two marks at 0xFE and 0xFF.
  constexpr DecodeTable() : values() {
    for (uint8_t &value : values)
      value = kSkip;
    for (int i = 0; i < 64; ++i)
      values[static_cast<unsigned char>(kAlphabet[i])] = uint8_t(i);
    values[static_cast<unsigned char>('=')] = kEnd;
  }
};
constexpr DecodeTable kDecode;

} // namespace

void encodeBase64(const uint8_t *bytes, size_t length, std::string &out, int lineLength,
                  const std::string &separator) {
  out.clear();
  size_t characters = ((length + 2) / 3) * 4;
  // With 60 bytes and lines of 76 there are 80 characters, so 79 / 76 + 1 = 2 separators: one
  // between the lines and one at the end.
  size_t separators = characters != 0 && lineLength != 0 ? (characters - 1) / lineLength + 1 : 0;
  out.reserve(characters + separators * separator.size());
  size_t groupsPerLine = size_t(lineLength / 4);
  size_t groupsOnLine = 0;
  for (size_t i = 0; i < length; i += 3) {
    if (groupsOnLine == groupsPerLine) {
      out += separator;
      groupsOnLine = 0;
    }
    // Absent bytes count as zero bits: the single byte 0x4D gives the values 19 and 16, then
    // padding, so "TQ==".
    uint32_t group = uint32_t(bytes[i]) << 16;
    size_t available = length - i;
    if (available > 1)
      group |= uint32_t(bytes[i + 1]) << 8;
    if (available > 2)
      group |= bytes[i + 2];
    out += kAlphabet[group >> 18 & 63];
    out += kAlphabet[group >> 12 & 63];
    out += available > 1 ? kAlphabet[group >> 6 & 63] : '=';
    out += available > 2 ? kAlphabet[group & 63] : '=';
    ++groupsOnLine;
  }
  if (!out.empty())
    out += separator;
}

size_t decodeBase64(const char *text, size_t length, uint8_t *out, size_t capacity) {
  size_t position = 0;
  size_t written = 0;
  while (position < length && written < capacity) {
    uint8_t values[4];
    int count = 0;
    while (count < 4 && position < length) {
      uint8_t value = kDecode.values[static_cast<unsigned char>(text[position++])];
      if (value == kEnd)
        break;
      if (value != kSkip)
        values[count++] = value;
    }
    size_t room = capacity - written;
    if (count == 4 && room >= 3) {
      out[written++] = uint8_t(values[0] << 2 | values[1] >> 4);
      out[written++] = uint8_t(values[1] << 4 | values[2] >> 2);
      out[written++] = uint8_t(values[2] << 6 | values[3]);
      continue;
    }
    // Reached at '=', at the end of the text or with under three bytes of room. "TWE=" leaves 19,
    // 22 and 4, which give the bytes 77 and 97. Fewer than two values make no byte, and the loop
    // goes on after the '='.
    if (count >= 2) {
      out[written++] = uint8_t(values[0] << 2 | values[1] >> 4);
      if (count > 2 && room > 1)
        out[written++] = uint8_t(values[1] << 4 | values[2] >> 2);
      break;
    }
  }
  return written;
}

size_t decodeBase64(const std::string &text, uint8_t *out, size_t capacity) {
  return decodeBase64(text.data(), text.size(), out, capacity);
}

} // namespace mirel
