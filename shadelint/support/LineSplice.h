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

// The splice that starts at `p`, reading nothing at or past `end`.
inline LineSplice lineSpliceAt(const char *p, const char *end) {
  if (p >= end || *p != '\\')
    return {};
  const char *q = p + 1;
  while (q < end && isSpliceBlank(*q))
    ++q;
  if (q == end || !isLineBreakChar(*q))
    return {};
  const char *next = q + 1;
  if (next < end && isLineBreakChar(*next) && *next != *q)
    ++next;
  return {static_cast<uint32_t>(next - p), q != p + 1};
}

// One character read through any splices in front of it.
struct SplicedChar {
  char character; // '\0' at `end`
  uint32_t size;  // bytes stepped over, splices included
};

inline SplicedChar readSplicedChar(const char *p, const char *end) {
  uint32_t size = 0;
  for (LineSplice splice = lineSpliceAt(p, end); splice.length; splice = lineSpliceAt(p, end)) {
    size += splice.length;
    p += splice.length;
  }
  return {p < end ? *p : '\0', size + 1};
}

} // namespace shadelint
