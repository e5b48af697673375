/*
 * Scans source text held in strings and turns raw file bytes into UTF-8. Several scanners take a
 * position and return or advance one, so calls can be chained: readWord() stops on the white space
 * that skipWhiteSpace() then passes. CountLines() hands directive lines to applyLineDirective(),
 * and decodeTextBytes() picks its path from the byte-order-mark tests. Positions are byte offsets,
 * and the character tests know ASCII alone, so the bytes of longer UTF-8 characters count as
 * ordinary text.
 */
#include "runtime/TextUtilities.h"

#include "runtime/LogAssert.h"
#include "runtime/UTF8.h"
#include "runtime/Word.h"

#include <cstring>

namespace mirel {

namespace {
const char *const kUnit = "Editor/Src/Utility/TextUtilities";
}

bool isWhiteSpaceChar(char c) { return c == ' ' || (c >= 9 && c <= 13); }
bool isLineEndChar(char c) { return c == '\r' || c == '\n'; }
bool isAsciiLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool isAsciiAlphaNumeric(char c) { return isAsciiLetter(c) || isAsciiDigit(c); }

void stripUtf8Bom(std::string &text) {
  if (hasUtf8Bom(reinterpret_cast<const uint8_t *>(text.data()), text.size()))
    text.erase(0, 3);
}

bool hasUtf8Bom(const uint8_t *bytes, size_t length) {
  return length >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF;
}

bool hasUtf16Bom(const uint8_t *bytes, size_t length) {
  return length >= 2 &&
         ((bytes[0] == 0xFF && bytes[1] == 0xFE) || (bytes[0] == 0xFE && bytes[1] == 0xFF));
}

bool hasBigEndianUtf16Bom(const uint8_t *bytes, size_t length) {
  return length >= 2 && bytes[0] == 0xFE && bytes[1] == 0xFF;
}

// Only the front of the word is checked, so the token "#if" is also found in "#ifdef", and `start`
// counts as a word start whatever stands before it. The scan begins in Code mode, so `start` must
// lie outside a comment.
size_t findTokenOutsideComments(const std::string &text, const std::string &token, size_t start) {
  MIREL_ASSERT_TEXT(!token.empty(), "!token.empty()", kUnit);
  if (token.empty())
    return std::string::npos;
  enum { Code, LineComment, BlockComment } mode = Code;
  int depth = 0;
  size_t n = text.size();
  size_t i = start;
  while (i < n) {
    char c = text[i];
    bool hasNext = n > 0 && i < n - 1;
    switch (mode) {
    case Code:
      if (c == '/' && hasNext && (text[i + 1] == '/' || text[i + 1] == '*')) {
        if (text[i + 1] == '/') {
          mode = LineComment;
        } else {
          mode = BlockComment;
          depth = 1;
        }
        i += 2;
        continue;
      }
      if (c == token[0] && n - i >= token.size() &&
          (i == start || !isAsciiAlphaNumeric(text[i - 1])) &&
          text.compare(i, token.size(), token) == 0)
        return i;
      ++i;
      break;
    case LineComment:
      if (isLineEndChar(c))
        mode = Code;
      ++i;
      break;
    case BlockComment:
      if (c == '*' && hasNext && text[i + 1] == '/') {
        --depth;
        MIREL_ASSERT_TEXT(depth >= 0, "commentDepth >= 0", kUnit);
        if (depth <= 0)
          mode = Code;
        i += 2;
      } else if (c == '/' && hasNext && text[i + 1] == '*') {
        ++depth;
        MIREL_ASSERT_TEXT(depth >= 1, "commentDepth >= 1", kUnit);
        i += 2;
      } else {
        ++i;
      }
      break;
    }
  }
  return std::string::npos;
}

namespace {

// At a '#': "#line N" (the word case-folded, followed by white space) with N
// above 0 gives the count that makes the following line N.
int64_t applyLineDirective(const std::string &text, size_t p, size_t end, int64_t count) {
  // CountLines() keeps `end` inside the text, so this test also keeps the reads at p + 1 to p + 5
  // in range.
  if (!(p + 5 < end))
    return count;
  static const char word[] = "line";
  for (int k = 0; k < 4; ++k)
    if (toLowerAscii(text[p + 1 + size_t(k)]) != word[k])
      return count;
  if (!isWhiteSpaceChar(text[p + 5]))
    return count;
  size_t q = skipWhiteSpace(text, p + 5);
  int32_t number = stringToInt(text.c_str() + q);
  return number > 0 ? int64_t(number) - 2 : count;
}

} // namespace

int64_t CountLines(const std::string &text, size_t start, size_t end, bool honourLineDirectives,
                   int64_t count) {
  // Empty text gives 0 rather than `count`. It has no last index, so length - 1 in the clamps
  // below would wrap.
  if (text.empty())
    return 0;
  size_t length = text.size();
  if (start >= length) {
    reportDebugMessage("CountLines: startPos beyond end of text!", 0, kUnit, __LINE__, kAssert, 0,
                       0, nullptr);
    start = length - 1;
  }
  if (end >= length) {
    reportDebugMessage("CountLines: endPos beyond end of text!", 0, kUnit, __LINE__, kAssert, 0, 0,
                       nullptr);
    end = length - 1;
  }
  // A '#' opens a directive only as the first character on its line other than white space.
  // `start` is taken to be the start of a line.
  bool lineStart = true;
  for (size_t i = start; i <= end; ++i) {
    char c = text[i];
    if (c == '\r') {
      ++count;
      if (i < end && text[i + 1] == '\r')
        ++count;
      ++i;
      lineStart = true;
      continue;
    }
    if (c == '\n') {
      ++count;
      lineStart = true;
      continue;
    }
    if (honourLineDirectives && lineStart && c == '#')
      count = applyLineDirective(text, i, end, count);
    if (!isWhiteSpaceChar(c))
      lineStart = false;
  }
  return count;
}

std::string readRestOfLine(const std::string &text, size_t start, bool stopAtLineComment) {
  size_t end = start;
  while (end < text.size() && !isLineEndChar(text[end])) {
    if (stopAtLineComment && text[end] == '/' && end + 1 < text.size() && text[end + 1] == '/')
      break;
    ++end;
  }
  // substr() throws for a position past the end, so such a `start` gives an empty string here.
  return start < text.size() ? text.substr(start, end - start) : std::string();
}

// Line ends are white space too, so the result can lie on a later line. It never exceeds
// text.size(), even for a larger `position`.
size_t skipWhiteSpace(const std::string &text, size_t position) {
  while (position < text.size() && isWhiteSpaceChar(text[position]))
    ++position;
  return position < text.size() ? position : text.size();
}

// Passes a whole run of line ends, empty lines included: from 0 in "a\n\n\nb" it returns 4.
size_t skipToNextLine(const std::string &text, size_t position) {
  while (position < text.size() && !isLineEndChar(text[position]))
    ++position;
  while (position < text.size() && isLineEndChar(text[position]))
    ++position;
  return position;
}

// Leaves `position` on the white space after the word, or at the end. Starting on white space
// gives an empty word and no progress, so skip it first.
std::string readWord(const std::string &text, size_t &position) {
  std::string word;
  while (position < text.size() && !isWhiteSpaceChar(text[position]))
    word += text[position++];
  return word;
}

// `out` is written only on a match.
bool stripPrefix(const std::string &text, const std::string &prefix, std::string &out) {
  if (!beginsWith(text, prefix))
    return false;
  out = text.substr(prefix.size());
  return true;
}

// Each unit is read before it is written, so both pointers may name the same array, as in
// decodeTextBytes(). 0x4100 becomes 0x0041.
void swapUtf16Bytes(const uint16_t *source, uint16_t *target, size_t count) {
  for (size_t i = 0; i < count; ++i)
    target[i] = uint16_t(source[i] << 8 | source[i] >> 8);
}

std::string decodeTextBytes(const uint8_t *bytes, size_t length, bool &hadByteOrderMark) {
  hadByteOrderMark = false;
  if (length == 0 || (length == 1 && bytes[0] == 0))
    return std::string();
  if (hasUtf16Bom(bytes, length)) {
    hadByteOrderMark = true;
    // The mark takes one unit, and an odd last byte is dropped: 7 bytes give 7 / 2 - 1 = 2 units.
    size_t units = length / 2 - 1;
    dynamic_array<uint16_t> text(kMemTempAlloc);
    text.resize_uninitialized(units);
    // The bytes after the mark need not be 2-aligned: copy, never cast.
    std::memcpy(text.data(), bytes + 2, units * 2);
    if (hasBigEndianUtf16Bom(bytes, length))
      swapUtf16Bytes(text.data(), text.data(), units);
    std::string out;
    utf16ArrayToUtf8(text, out);
    return out;
  }
  if (hasUtf8Bom(bytes, length)) {
    hadByteOrderMark = true;
    return std::string(reinterpret_cast<const char *>(bytes) + 3, length - 3);
  }
  return std::string(reinterpret_cast<const char *>(bytes), length);
}

// Decodes each sequence in turn; stray or missing trailing bytes, a sequence cut off by the end
// and overlong forms fail. Empty text passes.
bool validateUtf8(const char *text, size_t length) {
  const uint8_t *p = reinterpret_cast<const uint8_t *>(text);
  const uint8_t *end = p + length;
  while (p < end) {
    uint8_t lead = *p;
    int trail;
    uint32_t minimum;
    if (lead < 0x80) {
      ++p;
      continue;
    } else if ((lead & 0xE0) == 0xC0) {
      trail = 1;
      minimum = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
      trail = 2;
      minimum = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
      trail = 3;
      minimum = 0x10000;
    } else {
      return false;
    }
    if (end - p <= trail)
      return false;
    // The mask keeps the lead byte's payload bits: 0x1F, 0x0F or 0x07 for one, two or three
    // trailing bytes. E2 82 AC builds up as 0x2, 0x82, 0x20AC.
    uint32_t value = lead & (0x3F >> trail);
    for (int k = 1; k <= trail; ++k) {
      if ((p[k] & 0xC0) != 0x80)
        return false;
      value = value << 6 | (p[k] & 0x3F);
    }
    // C0 80 decodes to 0, which fits in one byte, so it falls below the minimum of 0x80 and fails.
    if (value < minimum)
      return false;
    p += trail + 1;
  }
  return true;
}

std::string quoteCommandLineArgument(const std::string &argument) {
  std::string quoted = "\"";
  size_t backslashes = 0;
  for (char c : argument) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    // Backslashes before a quote are doubled and the quote escaped.
    quoted.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
    backslashes = 0;
    quoted += c;
  }
  // So are backslashes before the closing quote.
  quoted.append(backslashes * 2, '\\');
  quoted += '"';
  return quoted;
}

} // namespace mirel
