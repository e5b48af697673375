#pragma once

#include "support/TextConversion.h"
#include "support/ThreadSlots.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace shadelint {

// What a byte-order mark announced. Only none, UTF-8 and the two UTF-16 forms
// are accepted as source text.
enum TextEncoding : uint8_t {
  EncodingNone = 0,
  EncodingUtf1 = 1,
  EncodingUtf7 = 2,
  EncodingUtf8 = 3,
  EncodingUtf16BigEndian = 4,
  EncodingUtf16LittleEndian = 5,
  EncodingUtf32BigEndian = 6,
  EncodingUtf32LittleEndian = 7,
  EncodingUtfEbcdic = 8,
  EncodingScsu = 9,
  EncodingBocu1 = 10,
};

// Looks at up to four bytes of a NUL-terminated text; the bytes from a NUL on
// count as 0, so a mark that begins with NUL (UTF-32 big-endian) is not seen.
TextEncoding detectEncoding(const char *bytes, uint8_t &markLength);
// The same over a text of known length, which also recognises the UTF-32
// big-endian mark; bytes past `length` count as 0.
TextEncoding detectEncoding(const char *bytes, size_t length, uint8_t &markLength);
// As detectEncoding, but UTF-8 in place of none.
TextEncoding detectEncodingOrDefault(const char *bytes, uint8_t &markLength);
TextEncoding detectEncodingOrDefault(const char *bytes, size_t length, uint8_t &markLength);

// The byte order of a text without a mark that reads as UTF-16, or none: in
// that order at least four, and at least a quarter, of its 16-bit units are
// ASCII characters (a NUL byte beside one from 0x01 to 0x7F), and more than in
// the other order. Such a text is at least an eighth NUL bytes, where UTF-8
// and Latin-1 sources hold NUL only as a stray character: a text without NUL
// is never taken.
TextEncoding guessUnmarkedUtf16(const char *bytes, size_t length);

// Copies one character, repairing it, and says whether what was written
// differs from the input. `isControl` (optional) is set when the written byte
// is a control character other than NUL, tab, line feed and carriage return.
bool copyUtf8Char(const char *&source, char *&destination, bool *isControl = nullptr);

// 2 for the wide CJK, Hangul and compatibility ranges, else 1; always 1 when
// `language` is English.
unsigned displayWidth(uint32_t unit, Language language);

// A display line for the diagnostic printer. Every tab becomes four blanks;
// every other character takes one byte of `parallel` at its first byte. With
// `utf8` set a character is a whole UTF-8 sequence and a taken byte of 0x80 or
// above prints as '?'; without it every byte is a character and a taken NUL
// prints as a blank.
std::string expandDisplayLine(const char *lineBegin, const char *lineEnd, uint32_t &width,
                              const char *parallel, bool utf8);

} // namespace shadelint
