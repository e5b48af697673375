/*
 * Recognises a text's encoding from its leading mark, or guesses unmarked UTF-16 from the pattern
 * of zero bytes, and prepares source text for display. Both `detectEncoding` forms fill a
 * `MarkBytes` and leave the decision to `classify`; the `OrDefault` forms fall back to UTF-8. The
 * display helpers copy single UTF-8 characters, give character widths, and expand a line to one
 * output byte per column.
 */
#include "diagnostics/TextEncoding.h"

#include "support/ThreadSlots.h"

#include <cstring>

namespace shadelint {

namespace {

// The first four bytes of a text; `present` says how many of them exist.
struct MarkBytes {
  uint8_t byte[4] = {0, 0, 0, 0};
  size_t present = 0;

  // The check against `present` keeps the zero filling of a short text from matching a zero in a
  // mark.
  bool is(size_t index, uint8_t value) const { return index < present && byte[index] == value; }
};

TextEncoding found(uint8_t &markLength, uint8_t length, TextEncoding encoding) {
  markLength = length;
  return encoding;
}

TextEncoding classify(const MarkBytes &b, uint8_t &markLength) {
  // Stays 0 when no mark matches, so a caller can skip `markLength` bytes in either case.
  markLength = 0;
  switch (b.byte[0]) {
  case 0xF7:
    if (b.is(1, 0x64) && b.is(2, 0x4C))
      return found(markLength, 3, EncodingUtf1);
    break;
  case 0x2B:
    if (b.is(1, 0x2F) && b.is(2, 0x76) &&
        (b.is(3, 0x2B) || b.is(3, 0x2F) || b.is(3, 0x38) || b.is(3, 0x39)))
      return found(markLength, 4, EncodingUtf7);
    break;
  case 0xEF:
    if (b.is(1, 0xBB) && b.is(2, 0xBF))
      return found(markLength, 3, EncodingUtf8);
    break;
  case 0xFE:
    if (b.is(1, 0xFF))
      return found(markLength, 2, EncodingUtf16BigEndian);
    break;
  case 0xFF:
    if (b.is(1, 0xFE)) {
      // The longer mark must be tried first, because FF FE also begins the UTF-16 one. A two-byte
      // text FF FE given with its length fails here and is UTF-16.
      if (b.is(2, 0x00) && b.is(3, 0x00))
        return found(markLength, 4, EncodingUtf32LittleEndian);
      return found(markLength, 2, EncodingUtf16LittleEndian);
    }
    break;
  case 0x00:
    // Reached with a match only through the overload that takes a length; the other one treats a
    // leading NUL as an empty text.
    if (b.present > 0 && b.is(1, 0x00) && b.is(2, 0xFE) && b.is(3, 0xFF))
      return found(markLength, 4, EncodingUtf32BigEndian);
    break;
  case 0xDD:
    if (b.is(1, 0x73) && b.is(2, 0x66) && b.is(3, 0x73))
      return found(markLength, 4, EncodingUtfEbcdic);
    break;
  case 0x0E:
    if (b.is(1, 0xFE) && b.is(2, 0xFF))
      return found(markLength, 3, EncodingScsu);
    break;
  case 0xFB:
    // The fourth byte is optional and belongs to the mark when it is FF.
    if (b.is(1, 0xEE) && b.is(2, 0x28))
      return found(markLength, b.is(3, 0xFF) ? 4 : 3, EncodingBocu1);
    break;
  default:
    break;
  }
  return EncodingNone;
}

// Leaves out NUL, tab, line feed, carriage return and 0x7F.
bool isControlByte(uint8_t byte) {
  return (byte >= 0x01 && byte <= 0x08) || byte == 0x0B || byte == 0x0C ||
         (byte >= 0x0E && byte <= 0x1F);
}

} // namespace

TextEncoding detectEncoding(const char *bytes, uint8_t &markLength) {
  // Every byte from a NUL on reads as 0, so a text starting with NUL cannot
  // match a mark.
  MarkBytes b;
  // Set to 4 even though the loop stops at the first NUL: the UTF-32 little-endian mark ends in
  // two zero bytes, which could not match otherwise.
  b.present = 4;
  for (size_t i = 0; i < 4 && bytes[i] != 0; ++i)
    b.byte[i] = static_cast<uint8_t>(bytes[i]);
  if (b.byte[0] == 0)
    b.present = 0;
  return classify(b, markLength);
}

TextEncoding detectEncoding(const char *bytes, size_t length, uint8_t &markLength) {
  MarkBytes b;
  b.present = length < 4 ? length : 4;
  // Bounded by the array itself: GCC's -O3 cannot see that `present` is.
  for (size_t i = 0; i < 4; ++i)
    if (i < length)
      b.byte[i] = static_cast<uint8_t>(bytes[i]);
  return classify(b, markLength);
}

TextEncoding detectEncodingOrDefault(const char *bytes, uint8_t &markLength) {
  TextEncoding encoding = detectEncoding(bytes, markLength);
  return encoding == EncodingNone ? EncodingUtf8 : encoding;
}

TextEncoding detectEncodingOrDefault(const char *bytes, size_t length, uint8_t &markLength) {
  TextEncoding encoding = detectEncoding(bytes, length, markLength);
  return encoding == EncodingNone ? EncodingUtf8 : encoding;
}

TextEncoding guessUnmarkedUtf16(const char *bytes, size_t length) {
  // Sources hold no NUL: they pass with one quick scan.
  if (length < 2 || !std::memchr(bytes, 0, length))
    return EncodingNone;
  const auto *units = reinterpret_cast<const uint8_t *>(bytes);
  // An odd last byte is ignored.
  size_t count = length / 2;
  size_t littleEndian = 0, bigEndian = 0;
  for (size_t i = 0; i < count; ++i) {
    uint8_t first = units[2 * i], second = units[2 * i + 1];
    // Counts units that would be ASCII in this byte order: 61 00 counts as little-endian, 00 61 as
    // big-endian.
    littleEndian += second == 0 && first != 0 && first < 0x80;
    bigEndian += first == 0 && second != 0 && second < 0x80;
  }
  // Needs at least four such units and a quarter of the total: 12 units need four, 20 need five. A
  // tie between the two orders gives no guess.
  auto enough = [count](size_t ascii) { return ascii >= 4 && 4 * ascii >= count; };
  if (littleEndian > bigEndian && enough(littleEndian))
    return EncodingUtf16LittleEndian;
  if (bigEndian > littleEndian && enough(bigEndian))
    return EncodingUtf16BigEndian;
  return EncodingNone;
}

// Returns true when the output differs from the source bytes, as for a malformed sequence replaced
// by '?'. Valid multi-byte characters are copied unchanged. `isControl` may be null and is set
// only for ASCII control bytes.
bool copyUtf8Char(const char *&source, char *&destination, bool *isControl) {
  if (isControl)
    *isControl = false;
  const char *start = source;
  bool ok = true;
  uint32_t value = decodeUtf8(source, ok);
  if (!ok) {
    *destination++ = '?';
    return true;
  }
  if (value > 127) {
    while (start != source)
      *destination++ = *start++;
    return false;
  }
  // An ASCII value: an overlong form of it shrinks to its one byte.
  auto byte = static_cast<uint8_t>(value);
  *destination++ = static_cast<char>(byte);
  if (isControl && isControlByte(byte))
    *isControl = true;
  // `start` still points at the first source byte here, so an overlong form shows up as a
  // different byte.
  return byte != static_cast<uint8_t>(*start);
}

// English counts one column for every unit. Otherwise the listed ranges take two, so 0x3042 gives
// 2, while surrogate units from 0xD800 give 1.
unsigned displayWidth(uint32_t unit, Language language) {
  if (language == LanguageEnglish)
    return 1;
  if ((unit >= 0x3040 && unit < 0xA000) || (unit >= 0xAC00 && unit < 0xD800) ||
      (unit >= 0xF900 && unit < 0xFB00))
    return 2;
  return 1;
}

namespace {

// Bytes of the display character at `p`, never reaching past `end`.
size_t characterLength(const char *p, const char *end, bool utf8) {
  if (!utf8)
    return 1;
  const char *next = p;
  bool ok = true;
  decodeUtf8(next, ok);
  size_t length = static_cast<size_t>(next - p);
  size_t room = static_cast<size_t>(end - p);
  if (length == 0)
    length = 1; // a NUL inside the line still takes one column
  // Cut to the room left for a sequence that crosses `end`. With `p` before `end` the result is at
  // least 1, so the callers' loops move forward.
  return length < room ? length : room;
}

} // namespace

// Steps are taken from the line itself, while the printed bytes come from `parallel` at the same
// offsets, so it must be at least as long as the line. `width` ends up equal to the length of the
// result.
std::string expandDisplayLine(const char *lineBegin, const char *lineEnd, uint32_t &width,
                              const char *parallel, bool utf8) {
  uint32_t columns = 0;
  for (const char *p = lineBegin; p < lineEnd;) {
    if (*p == '\t') {
      // A tab is a fixed four columns, not a move to the next tab stop: "a\té" in UTF-8 has 1 + 4
      // + 1 = 6 columns.
      columns += 4;
      ++p;
    } else {
      columns += 1;
      p += characterLength(p, lineEnd, utf8);
    }
  }

  std::string line;
  line.reserve(columns);
  for (const char *p = lineBegin; p < lineEnd;) {
    if (*p == '\t') {
      line.append(4, ' ');
      ++p;
      continue;
    }
    // Only the byte at the character's first position is used, so a multi-byte character prints as
    // a single '?' and the columns stay aligned.
    auto taken = static_cast<uint8_t>(parallel[p - lineBegin]);
    // A NUL would end the line early; it prints as a blank in both forms.
    if (taken == 0)
      taken = ' ';
    else if (utf8 && taken >= 0x80)
      taken = '?';
    line += static_cast<char>(taken);
    p += characterLength(p, lineEnd, utf8);
  }
  width = columns;
  return line;
}

} // namespace shadelint
