#pragma once

// The checker's one UTF-8 and UTF-16 codec. It takes nothing from the rest of
// the checker (no allocator, no fatal error), so the platform layer beneath
// support converts by the same rules.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace shadelint {

// Names and semantics are matched without regard to ASCII case only.
constexpr char toUpperAscii(char c) { return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c; }

inline bool isUtf8Continuation(char byte) {
  return (static_cast<unsigned char>(byte) & 0xC0) == 0x80;
}

// One character read from UTF-8.
struct DecodedChar {
  uint32_t value;  // the code point, or '?' for a malformed sequence
  uint32_t length; // the bytes it spans
  bool ok;
};

namespace detail {

// Continuation bytes a lead byte announces; 4 and 5 are the withdrawn long
// forms, read only to be stepped over.
inline uint32_t announcedContinuations(unsigned char lead) {
  if (lead >= 0xC0 && lead <= 0xDF)
    return 1;
  if (lead >= 0xE0 && lead <= 0xEF)
    return 2;
  if (lead >= 0xF0 && lead <= 0xF7)
    return 3;
  if (lead >= 0xF8 && lead <= 0xFB)
    return 4;
  if (lead >= 0xFC && lead <= 0xFD)
    return 5;
  return 0;
}

template <typename Readable> DecodedChar decodeUtf8(const char *p, Readable readable) {
  auto lead = static_cast<unsigned char>(p[0]);
  if (lead < 0x80)
    return {lead, 1, true};
  uint32_t follow = announcedContinuations(lead);
  uint32_t present = 0;
  while (present < follow && readable(1 + present) && isUtf8Continuation(p[1 + present]))
    ++present;
  if (follow == 0 || follow > 3 || present < follow)
    return {'?', 1 + present, false};
  uint32_t value = lead & (0x3Fu >> follow);
  for (uint32_t i = 1; i <= follow; ++i)
    value = (value << 6) | (static_cast<unsigned char>(p[i]) & 0x3F);
  return {value, 1 + follow, true};
}

} // namespace detail

// The character at `p`, reading nothing at or past `end` (p < end). The one
// rule for malformed input: a lead byte followed by fewer continuation bytes
// than it announces, a stray continuation byte, or a withdrawn five- or
// six-byte form is one malformed character, spanning the lead byte and the
// continuation bytes after it but never the byte that starts the next
// character. Overlong forms and encoded surrogates decode to their value.
inline DecodedChar decodeUtf8At(const char *p, const char *end) {
  return detail::decodeUtf8(p, [p, end](uint32_t offset) { return offset < size_t(end - p); });
}

// The same over NUL-terminated text (no continuation byte is NUL, so the
// terminator stops it). Advances the cursor; a malformed sequence clears
// `ok` and gives '?', or 0 when the terminator cut it short.
inline uint32_t decodeUtf8(const char *&cursor, bool &ok) {
  DecodedChar c = detail::decodeUtf8(cursor, [](uint32_t) { return true; });
  cursor += c.length;
  ok = c.ok;
  return !c.ok && *cursor == 0 ? 0 : c.value;
}

// Bytes of `value` in UTF-8: 1 to 3, 4 above U+FFFF.
inline unsigned utf8Length(uint32_t value) {
  return value < 0x80 ? 1 : value < 0x800 ? 2 : value < 0x10000 ? 3 : 4;
}

// Writes `value` and advances the cursor; a surrogate is written as itself.
inline void encodeUtf8(char *&cursor, uint32_t value) {
  auto put = [&cursor](uint32_t byte) { *cursor++ = static_cast<char>(byte); };
  switch (utf8Length(value)) {
  case 1:
    put(value);
    break;
  case 2:
    put(0xC0 | (value >> 6));
    put(0x80 | (value & 0x3F));
    break;
  case 3:
    put(0xE0 | (value >> 12));
    put(0x80 | ((value >> 6) & 0x3F));
    put(0x80 | (value & 0x3F));
    break;
  default:
    put(0xF0 | ((value >> 18) & 0x07));
    put(0x80 | ((value >> 12) & 0x3F));
    put(0x80 | ((value >> 6) & 0x3F));
    put(0x80 | (value & 0x3F));
    break;
  }
}

inline bool isHighSurrogate(uint32_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
inline bool isLowSurrogate(uint32_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }
inline uint32_t joinSurrogates(uint32_t high, uint32_t low) {
  return 0x10000 + ((high - 0xD800) << 10) + (low - 0xDC00);
}

// The character at `p` in UTF-16 (p < end): a surrogate pair is one
// character; a lone surrogate stands for itself, so nothing is lost.
inline uint32_t decodeUtf16At(const char16_t *p, const char16_t *end, size_t &units) {
  if (isHighSurrogate(p[0]) && end - p > 1 && isLowSurrogate(p[1])) {
    units = 2;
    return joinSurrogates(p[0], p[1]);
  }
  units = 1;
  return p[0];
}

// Writes `value` as one unit or, above U+FFFF, a surrogate pair; what UTF-16
// cannot carry (above U+10FFFF) becomes '?'. Returns the units written.
inline size_t encodeUtf16(uint32_t value, char16_t out[2]) {
  if (value > 0x10FFFF) {
    out[0] = u'?';
    return 1;
  }
  if (value < 0x10000) {
    out[0] = static_cast<char16_t>(value);
    return 1;
  }
  out[0] = static_cast<char16_t>(0xD800 + ((value - 0x10000) >> 10));
  out[1] = static_cast<char16_t>(0xDC00 + ((value - 0x10000) & 0x3FF));
  return 2;
}

inline std::string utf16ToUtf8(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  const char16_t *end = text.data() + text.size();
  for (const char16_t *p = text.data(); p < end;) {
    size_t units;
    uint32_t value = decodeUtf16At(p, end, units);
    p += units;
    char bytes[4];
    char *cursor = bytes;
    encodeUtf8(cursor, value);
    out.append(bytes, cursor);
  }
  return out;
}

inline std::u16string utf8ToUtf16(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  const char *end = text.data() + text.size();
  for (const char *p = text.data(); p < end;) {
    DecodedChar c = decodeUtf8At(p, end);
    p += c.length;
    char16_t units[2];
    out.append(units, encodeUtf16(c.value, units));
  }
  return out;
}

// How much of the text before `limit` can be written without cutting a UTF-8
// sequence: `limit` itself, or the start of the last sequence when that
// sequence does not end before `limit`. Output cut into pieces uses it.
inline size_t utf8CutLength(const char *text, size_t limit) {
  size_t start = limit;
  while (start > 0 && isUtf8Continuation(text[start - 1]))
    --start;
  if (start == 0)
    return limit;
  auto lead = static_cast<unsigned char>(text[start - 1]);
  size_t needed = 1 + (lead >= 0xC0 ? detail::announcedContinuations(lead) : 0);
  return limit - (start - 1) < needed ? start - 1 : limit;
}

} // namespace shadelint
