#pragma once

#include <cstdint>

namespace shadelint {

inline bool isLineBreakChar(char c) { return c == '\n' || c == '\r'; }
// The blanks that may stand between a splice's backslash and its line break.
inline bool isSpliceBlank(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f'; }

// A line splice: a backslash and the line break after it (CR LF and LF CR
// count as one break). Blanks between the two are a common slip; the line is
// still continued, and `afterBlanks` says so for a warning.
struct LineSplice {
  uint32_t length = 0; // 0 when there is no splice
  bool afterBlanks = false;
};

// One character read through any splices in front of it.
struct SplicedChar {
  char character; // '\0' at the end of the text
  uint32_t size;  // bytes stepped over, splices included
};

namespace detail {

// `byteAt` gives '\0' at the end of the text, which no splice holds.
template <typename ByteAt> inline LineSplice lineSpliceAt(const char *p, ByteAt byteAt) {
  if (byteAt(p) != '\\')
    return {};
  const char *q = p + 1;
  while (isSpliceBlank(byteAt(q)))
    ++q;
  char lineBreak = byteAt(q);
  if (!isLineBreakChar(lineBreak))
    return {};
  const char *next = q + 1;
  char second = byteAt(next);
  if (isLineBreakChar(second) && second != lineBreak)
    ++next;
  return {static_cast<uint32_t>(next - p), q != p + 1};
}

template <typename ByteAt> inline SplicedChar readSplicedChar(const char *p, ByteAt byteAt) {
  uint32_t size = 0;
  for (LineSplice splice = lineSpliceAt(p, byteAt); splice.length;
       splice = lineSpliceAt(p, byteAt)) {
    size += splice.length;
    p += splice.length;
  }
  return {byteAt(p), size + 1};
}

inline auto bytesBefore(const char *end) {
  return [end](const char *p) { return p < end ? *p : '\0'; };
}
inline char byteOfTerminatedText(const char *p) { return *p; }

} // namespace detail

// The splice that starts at `p`, reading nothing at or past `end`.
inline LineSplice lineSpliceAt(const char *p, const char *end) {
  return detail::lineSpliceAt(p, detail::bytesBefore(end));
}
// The same in a text that ends in a NUL.
inline LineSplice lineSpliceAt(const char *p) {
  return detail::lineSpliceAt(p, detail::byteOfTerminatedText);
}

inline SplicedChar readSplicedChar(const char *p, const char *end) {
  return detail::readSplicedChar(p, detail::bytesBefore(end));
}
inline SplicedChar readSplicedChar(const char *p) {
  return detail::readSplicedChar(p, detail::byteOfTerminatedText);
}

} // namespace shadelint
