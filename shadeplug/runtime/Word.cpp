/*
 * Converts numbers, bytes, versions and sizes to text and back, and compares, splits, escapes and
 * scrambles strings. Single numbers are printed through printOne and formatString goes through
 * formatStringV, both with a fixed stack buffer that cuts long results. The numeric parsers read
 * zero-terminated text and stop at the first character they do not accept. The scramble functions
 * wrap scrambleBytes in the hex conversions and, like formatPlaceholders, take their scratch
 * memory from WorkBuffer. No state is kept between calls, so they can come in any order.
 */
#include "runtime/Word.h"

#include "runtime/LogAssert.h"
#include "runtime/MemoryManager.h"

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace mirel {

namespace {

const char *const kUnit = "Runtime/Utilities/Word";
const char kHexDigits[] = "0123456789abcdef";

// The range '\t' to '\r' takes in tab, line feed, vertical tab, form feed and carriage return.
bool isWhiteSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// The type of `value` must match the conversion in `format`, because snprintf cannot check it.
// Output past 254 characters is cut.
template <typename Value> std::string printOne(const char *format, Value value) {
  char buffer[255];
  std::snprintf(buffer, sizeof buffer, format, value);
  return buffer;
}

// A work buffer of `size` bytes starting at a 16-byte boundary: on the stack
// when small, else from the heap under the temporary label.
class WorkBuffer {
public:
  // The 15 spare bytes cover the largest shift that alignment can cause, so sizes up to 1984 fit
  // the 2000-byte stack array and 1985 goes to the heap. data() is null if the heap allocation
  // fails, so callers test it before writing.
  explicit WorkBuffer(size_t size) {
    if (size + 15 < sizeof m_Stack) {
      m_Data = static_cast<char *>(alignPointerUp(m_Stack, 16));
    } else {
      m_Heap = static_cast<char *>(malloc_internal(size, 16, kMemTempAlloc, 0, kUnit, __LINE__));
      m_Data = m_Heap;
    }
  }
  ~WorkBuffer() { free_alloc_internal(m_Heap, kMemTempAlloc); }
  // A copy would point into the other object's m_Stack, or release the same heap block twice.
  WorkBuffer(const WorkBuffer &) = delete;
  WorkBuffer &operator=(const WorkBuffer &) = delete;
  char *data() { return m_Data; }

private:
  char m_Stack[2000];
  char *m_Heap = nullptr;
  char *m_Data = nullptr;
};

} // namespace

std::string formatToString(const char *format, int32_t value) { return printOne(format, value); }
std::string intToString(int32_t value) { return formatToString("%i", value); }
std::string unsignedToString(uint32_t value) { return printOne("%u", value); }
// The cast makes the argument match %lli on platforms where int64_t is long rather than long long.
std::string int64ToString(int64_t value) { return printOne("%lli", (long long)value); }
std::string uint64ToString(uint64_t value) { return printOne("%llu", (unsigned long long)value); }
std::string doubleToString(double value) { return printOne("%f", value); }

// NaN and the infinities are caught before printing, so their spelling depends neither on `format`
// nor on the C library.
std::string floatToString(float value, const char *format) {
  if (std::isnan(value))
    return "NaN";
  if (std::isinf(value))
    return value < 0 ? "-Infinity" : "Infinity";
  return printOne(format, double(value));
}

// Writes 2 * count characters with no terminator and returns the number of bytes read, not of
// characters written. The high half comes first: 0xA5 gives 'a' (10) and then '5'.
size_t bytesToHex(const uint8_t *bytes, size_t count, char *out) {
  for (size_t i = 0; i < count; ++i) {
    out[2 * i] = kHexDigits[bytes[i] >> 4];
    out[2 * i + 1] = kHexDigits[bytes[i] & 15];
  }
  return count;
}

std::string bytesToHexString(const uint8_t *bytes, size_t count) {
  std::string text(count * 2, '\0');
  bytesToHex(bytes, count, text.data());
  return text;
}

// A character that is not a hex digit gives 0, the same as '0'. A caller that must tell them apart
// checks the character first, as decodeUnderscoreEscapes does.
int hexDigitValue(char c) {
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  if (c >= 'A' && c <= 'F')
    return c - 'A' + 10;
  return 0;
}

// `count` is the number of output bytes, so 2 * count characters are read. "3F" becomes 3 << 4 |
// 15 = 63.
size_t hexToBytes(const char *hex, size_t count, uint8_t *out) {
  for (size_t i = 0; i < count; ++i)
    out[i] = uint8_t(hexDigitValue(hex[2 * i]) << 4 | hexDigitValue(hex[2 * i + 1]));
  return count;
}

namespace {
std::string digestToString(const uint8_t *digest, size_t count) {
  std::string text;
  // Two hex digits and the terminator snprintf adds.
  char pair[3];
  for (size_t i = 0; i < count; ++i) {
    std::snprintf(pair, sizeof pair, "%.2x", digest[i]);
    text += pair;
  }
  return text;
}
} // namespace

std::string md5ToString(const uint8_t digest[16]) { return digestToString(digest, 16); }
std::string sha1ToString(const uint8_t digest[20]) { return digestToString(digest, 20); }

std::string formatString(const char *format, ...) {
  va_list arguments;
  va_start(arguments, format);
  std::string text = formatStringV(format, arguments);
  va_end(arguments);
  return text;
}

std::string formatStringV(const char *format, va_list arguments) {
  // A longer result is cut: the buffer is the unit's fixed 10240 bytes.
  char buffer[10240];
  // Formatting from a copy leaves the caller's list unread, so the caller can still use it and
  // must still end it.
  va_list copy;
  va_copy(copy, arguments);
  std::vsnprintf(buffer, sizeof buffer, format, copy);
  va_end(copy);
  return buffer;
}

// Returns the length the whole result needs without its terminator, so a value of `capacity` or
// more means the text was cut. A negative value means formatting failed.
int formatToBuffer(char *buffer, size_t capacity, const char *format, ...) {
  va_list arguments;
  va_start(arguments, format);
  int length = std::vsnprintf(buffer, capacity, format, arguments);
  va_end(arguments);
  return length;
}

int formattedLength(const char *format, ...) {
  va_list arguments;
  va_start(arguments, format);
  // With a null buffer of size 0, vsnprintf writes nothing and just counts. The terminator is not
  // included in the count.
  int length = std::vsnprintf(nullptr, 0, format, arguments);
  va_end(arguments);
  return length < 0 ? -1 : length;
}

char toLowerAscii(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

bool isAsciiDigit(char c) { return c >= '0' && c <= '9'; }

namespace {
// Leading white space, a sign, then digits; saturates at the type's bounds.
template <typename Unsigned>
Unsigned accumulateDigits(const char *&text, Unsigned limit, bool &overflow) {
  Unsigned value = 0;
  overflow = false;
  for (; isAsciiDigit(*text); ++text) {
    unsigned digit = unsigned(*text - '0');
    // Testing before multiplying keeps the arithmetic from wrapping. With limit 2147483647 and
    // value 214748364, digit 7 passes because (limit - 7) / 10 is 214748364, while digit 8 gives
    // 214748363 and overflows. Later digits are still consumed, but the value stays at the limit.
    if (value > (limit - digit) / 10) {
      overflow = true;
      value = limit;
    } else if (!overflow) {
      value = value * 10 + digit;
    }
  }
  return value;
}
} // namespace

int32_t stringToInt(const char *text) {
  while (isWhiteSpace(*text))
    ++text;
  bool negative = false;
  if (*text == '+' || *text == '-')
    negative = *text++ == '-';
  bool overflow = false;
  // The negative range reaches one further, so "-2147483648" parses exactly. Working in 64 bits
  // lets that magnitude be held and negated before it is narrowed. Text without digits gives 0.
  uint64_t limit = negative ? uint64_t(INT32_MAX) + 1 : uint64_t(INT32_MAX);
  uint64_t value = accumulateDigits<uint64_t>(text, limit, overflow);
  return negative ? int32_t(-int64_t(value)) : int32_t(value);
}

int32_t stringToInt(const std::string &text) { return stringToInt(text.c_str()); }

uint64_t stringToUInt64(const char *text) {
  while (isWhiteSpace(*text))
    ++text;
  bool negative = false;
  if (*text == '+' || *text == '-')
    negative = *text++ == '-';
  bool overflow = false;
  uint64_t value = accumulateDigits<uint64_t>(text, UINT64_MAX, overflow);
  // A minus sign wraps modulo 2^64, so "-1" gives 18446744073709551615.
  return negative ? 0 - value : value;
}

// Accepts a sign, digits and one point, but neither leading white space nor an exponent: "1.5e3"
// gives 1.5 with 3 characters consumed. The sum is built in double and narrowed once at the end.
float parseSimpleFloat(const char *text, int *consumed) {
  const char *position = text;
  bool negative = false;
  if (*position == '+' || *position == '-')
    negative = *position++ == '-';
  double value = 0;
  for (; isAsciiDigit(*position); ++position)
    value = value * 10 + (*position - '0');
  if (*position == '.') {
    ++position;
    // Each decimal digit weighs a tenth of the one before, so "2.25" adds 2 * 0.1 and then 5 *
    // 0.01 to 2.
    double scale = 0.1;
    for (; isAsciiDigit(*position); ++position, scale /= 10)
      value += (*position - '0') * scale;
  }
  if (consumed)
    *consumed = int(position - text);
  return float(negative ? -value : value);
}

// Needs at least one digit, allows a sign in first place only, and at most one point or comma in
// total. "-1,5" passes, while "1.2.3", "+" and the empty string fail.
bool isNumberText(const std::string &text) {
  bool digit = false;
  bool point = false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (isAsciiDigit(c))
      digit = true;
    else if ((c == '-' || c == '+') && i == 0)
      continue;
    else if ((c == '.' || c == ',') && !point)
      point = true;
    else
      return false;
  }
  return digit;
}

std::string formatByteSize(int64_t bytes) {
  if (bytes < 0)
    return "Unknown";
  if (bytes < 512)
    return formatString("%lld B", (long long)bytes);
  if (bytes < 524288)
    return formatString("%01.1f KB", double(bytes) / 1024.0);
  int64_t kilobytes = bytes / 1024;
  if (kilobytes < 524288)
    return formatString("%01.1f MB", double(kilobytes) / 1024.0);
  int64_t megabytes = kilobytes / 1024;
  return formatString("%01.2f GB", double(megabytes) / 1024.0);
}

std::string formatPlaceholders(const char *format, const char *const *arguments) {
  size_t count = 0;
  size_t total = std::strlen(format) + 1;
  while (count < 10 && arguments[count]) {
    total += std::strlen(arguments[count]);
    ++count;
  }
  // Without arguments the format comes back untouched, so even doubled braces stay doubled.
  if (count == 0)
    return format;
  WorkBuffer buffer(total);
  char *out = buffer.data();
  if (!out)
    return std::string();
  char *start = out;
  for (const char *p = format; *p;) {
    // Doubled braces are tested before placeholders, otherwise the first brace of "{{" would be
    // taken as the start of one.
    if (p[0] == '{' && p[1] == '{') {
      *out++ = '{';
      p += 2;
    } else if (p[0] == '}' && p[1] == '}') {
      *out++ = '}';
      p += 2;
    } else if (p[0] == '{') {
      // An index is a single digit below `count`. So "{1}" needs at least two arguments.
      if (isAsciiDigit(p[1]) && p[2] == '}' && size_t(p[1] - '0') < count) {
        const char *argument = arguments[p[1] - '0'];
        size_t length = std::strlen(argument);
        std::memcpy(out, argument, length);
        out += length;
        p += 3;
      } else {
        // Any other brace group is dropped through its closing brace, or to the end of the format
        // if there is none. With the single argument "5", "{0} of {7}" becomes "5 of ".
        const char *close = std::strchr(p, '}');
        p = close ? close + 1 : p + std::strlen(p);
      }
    } else {
      *out++ = *p++;
    }
  }
  return std::string(start, size_t(out - start));
}

std::string formatPlaceholders(const char *format, const char *a0, const char *a1, const char *a2,
                               const char *a3) {
  // The fifth entry ends the list when all four arguments are given. A null earlier on ends it
  // there, and the arguments after it are ignored.
  const char *arguments[5] = {a0, a1, a2, a3, nullptr};
  return formatPlaceholders(format, arguments);
}

// Packs a version so that a plain integer comparison orders the stages within a release. From the
// top, the four-bit fields are the major's tens and ones, minor, patch, stage letter and three
// build digits. "5.6.3p4" gives 0x0563A004 and "2019.4.1f1" gives 0x19418001, as only the major's
// last two digits are kept.
uint32_t packVersionNumber(const std::string &version) {
  if (version.empty())
    return 0;
  const char *p = version.c_str();
  auto readNumber = [&p]() {
    int value = 0;
    while (isAsciiDigit(*p))
      value = value * 10 + (*p++ - '0');
    return value;
  };
  int major = readNumber();
  if (*p == '.')
    ++p;
  int minor = readNumber();
  if (*p == '.')
    ++p;
  int patch = readNumber();
  // Stages rank d, a, b, f, p in rising order. A version with no letter ranks with 'f' and 'r'.
  uint32_t letter = 0x8000;
  switch (*p) {
  case 'a':
  case 'A':
    letter = 0x4000;
    ++p;
    break;
  case 'b':
  case 'B':
    letter = 0x6000;
    ++p;
    break;
  case 'd':
  case 'D':
    letter = 0x2000;
    ++p;
    break;
  case 'f':
  case 'F':
  case 'r':
  case 'R':
    letter = 0x8000;
    ++p;
    break;
  case 'p':
  case 'P':
    letter = 0xA000;
    ++p;
    break;
  default:
    break;
  }
  uint32_t build = 0;
  // Each build digit takes four bits, so at most three fit below the letter: "12" is stored as
  // 0x012.
  for (int digits = 0; digits < 3 && isAsciiDigit(*p); ++digits)
    build = build << 4 | uint32_t(*p++ - '0');
  uint32_t packed = uint32_t((major / 10) % 10) << 28 | uint32_t(major % 10) << 24 |
                    uint32_t(minor % 10) << 20 | uint32_t(patch % 10) << 16;
  packed += letter;
  packed |= build;
  // The top bit is set when the major's tens digit is 8 or 9, which would make the number negative
  // as a signed integer.
  MIREL_ASSERT_TEXT(int32_t(packed) >= 0, "((int)version) >= 0", kUnit);
  return packed;
}

std::string toLowerString(const std::string &text) {
  std::string lower(text);
  for (char &c : lower)
    c = toLowerAscii(c);
  return lower;
}

bool beginsWith(const std::string &text, const std::string &prefix) {
  // compare clamps the range to the text's end, so a text shorter than the prefix compares
  // unequal.
  return text.compare(0, prefix.size(), prefix) == 0 && text.size() >= prefix.size();
}

bool beginsWithIgnoreCase(const std::string &text, const std::string &prefix) {
  if (text.size() < prefix.size())
    return false;
  for (size_t i = 0; i < prefix.size(); ++i)
    if (toLowerAscii(text[i]) != toLowerAscii(prefix[i]))
      return false;
  return true;
}

bool endsWith(const char *text, size_t length, const char *suffix, size_t suffixLength) {
  // This must come first, as the subtraction below would otherwise point before the text. An empty
  // suffix matches any text.
  if (suffixLength > length)
    return false;
  return std::memcmp(text + length - suffixLength, suffix, suffixLength) == 0;
}

bool endsWithIgnoreCase(const char *text, size_t length, const char *suffix, size_t suffixLength) {
  if (suffixLength > length)
    return false;
  const char *tail = text + length - suffixLength;
  for (size_t i = 0; i < suffixLength; ++i)
    if (toLowerAscii(tail[i]) != toLowerAscii(suffix[i]))
      return false;
  return true;
}

namespace {
// Stops at the first difference, at a terminator shared by both strings, or after `n` characters.
// Comparing as unsigned char ranks bytes from 0x80 above ASCII whether or not char is signed.
// Folding goes to lower case, so '_' (95) sorts before 'A' (folded to 97), though compareExact
// puts it after.
template <typename Fold> int compareWith(const char *a, const char *b, size_t n, Fold fold) {
  for (size_t i = 0; i < n; ++i) {
    unsigned char x = static_cast<unsigned char>(fold(a[i]));
    unsigned char y = static_cast<unsigned char>(fold(b[i]));
    if (x != y || x == 0)
      return int(x) - int(y);
  }
  return 0;
}
char same(char c) { return c; }
} // namespace

int compareExact(const char *a, const char *b) { return compareWith(a, b, SIZE_MAX, same); }
int compareIgnoreCase(const char *a, const char *b) {
  return compareWith(a, b, SIZE_MAX, toLowerAscii);
}
int compareIgnoreCaseN(const char *a, const char *b, size_t n) {
  return compareWith(a, b, n, toLowerAscii);
}

std::string joinNonEmpty(const std::string &first, const std::string &separator,
                         const std::string &second) {
  std::string result = first;
  if (!first.empty() && !second.empty())
    result += separator;
  return result + second;
}

std::string concatenate(const std::string &first, const std::string &second) {
  std::string result;
  result.reserve(first.size() + second.size());
  return result.append(first).append(second);
}

std::string concatenate(const char *first, const char *second) {
  // Building the strings explicitly selects the other overload. Passing the pointers on would call
  // this function again without end. Neither pointer may be null.
  return concatenate(std::string(first), std::string(second));
}

std::string trimCharacters(const std::string &text, const std::string &set) {
  size_t begin = text.find_first_not_of(set);
  if (begin == std::string::npos)
    return std::string();
  // Some character outside `set` was found above, so this search succeeds as well. `end` is
  // inclusive, hence the + 1.
  size_t end = text.find_last_not_of(set);
  return text.substr(begin, end - begin + 1);
}

// Appends to `out` without clearing it and drops empty pieces. A positive `maxCount` makes the
// last piece the uncut rest, separators included: "a,,b,c" split at "," with a limit of 2 gives
// "a" and ",b,c". Zero or a negative value sets no limit, since `remaining` then never reaches 1.
void splitAtAnyOf(const std::string &text, const std::string &separators,
                  std::vector<std::string> &out, int maxCount) {
  size_t position = 0;
  int remaining = maxCount;
  while (position < text.size()) {
    if (remaining == 1) {
      out.push_back(text.substr(position));
      return;
    }
    size_t end = text.find_first_of(separators, position);
    if (end == std::string::npos)
      end = text.size();
    if (end > position) {
      out.push_back(text.substr(position, end - position));
      if (remaining > 0)
        --remaining;
    }
    position = end + 1;
  }
}

void splitAtChar(const std::string &text, char separator, std::vector<std::string> &out,
                 int maxCount) {
  splitAtAnyOf(text, std::string(1, separator), out, maxCount);
}

void escapeBackslashes(std::string &text) {
  std::string escaped;
  for (char c : text) {
    if (c == '\n')
      escaped += "\\n";
    else if (c == '\r')
      escaped += "\\r";
    else if (c == '\\')
      escaped += "\\\\";
    else
      escaped += c;
  }
  if (escaped != text)
    text = escaped;
}

void unescapeBackslashes(std::string &text) {
  std::string plain;
  for (size_t i = 0; i < text.size(); ++i) {
    // A backslash at the very end has nothing to escape and is kept.
    if (text[i] != '\\' || i + 1 == text.size()) {
      plain += text[i];
      continue;
    }
    char next = text[++i];
    // Any letter other than 'n' and 'r' stands for itself, which also turns a doubled backslash
    // into one.
    plain += next == 'n' ? '\n' : next == 'r' ? '\r' : next;
  }
  // Each decoded escape shortens the text by one, so equal sizes mean nothing changed.
  if (plain.size() != text.size())
    text = plain;
}

// Builds a lower-case file name from URL-like text and stops at '?'. Percent escapes are decoded
// first, runs of '/' become one '-', and other characters turn into '_' with two hex digits.
// "A%20b//c.png?x" gives "a b-c_2epng".
std::string makeFileNameSafe(const std::string &text) {
  std::string safe;
  // Taking the byte as unsigned char keeps values from 0x80 up at two digits; a negative char
  // would print as eight.
  auto escape = [&safe](unsigned char c) { safe += formatString("_%02x", c); };
  auto isLetter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '?')
      break;
    if (isLetter(c) || isAsciiDigit(c) || c == ' ') {
      safe += toLowerAscii(c);
    } else if (c == '%' && i + 2 < text.size()) {
      char decoded = char(hexDigitValue(text[i + 1]) << 4 | hexDigitValue(text[i + 2]));
      i += 2;
      if (isLetter(decoded) || isAsciiDigit(decoded) || decoded == ' ')
        safe += toLowerAscii(decoded);
      else if (decoded == '/')
        safe += '-';
      else
        escape(static_cast<unsigned char>(decoded));
    } else if (c == '/') {
      safe += '-';
      while (i + 1 < text.size() && text[i + 1] == '/')
        ++i;
    } else {
      escape(static_cast<unsigned char>(c));
    }
  }
  return safe;
}

// Turns '_' with up to two hex digits back into a byte, so "a_20b" gives "a b". An underscore with
// no hex digit after it becomes a space.
std::string decodeUnderscoreEscapes(const std::string &text) {
  std::string plain;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '_') {
      plain += text[i];
      continue;
    }
    size_t digits = 0;
    int value = 0;
    while (digits < 2 && i + 1 + digits < text.size()) {
      char c = text[i + 1 + digits];
      bool hex = isAsciiDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
      if (!hex)
        break;
      value = value * 16 + hexDigitValue(c);
      ++digits;
    }
    plain += digits == 0 ? ' ' : char(value);
    // The jump stops at the last character, so the loop's own step ends exactly at the size.
    i += 2 < text.size() - i ? 2 : text.size() - i - 1;
  }
  return plain;
}

// Returns a pointer into `path`, valid as long as that string is. With `exact` the prefix must
// stand at the start, otherwise its first occurrence counts: "/src/proj/a.cpp" with "proj" gives
// "a.cpp". Without a match the whole path comes back.
const char *skipPathPrefix(const char *path, const char *prefix, size_t prefixLength, bool exact) {
  const char *found = nullptr;
  if (exact) {
    if (std::strncmp(path, prefix, prefixLength) == 0)
      found = path;
  } else {
    std::string haystack(path);
    size_t at = haystack.find(std::string(prefix, prefixLength));
    // The search ran on a copy, so its offset is applied to the caller's pointer.
    if (at != std::string::npos)
      found = path + at;
  }
  if (!found)
    return path;
  const char *after = found + prefixLength;
  while (*after == '/' || *after == '\\')
    ++after;
  return after;
}

bool pathStartsWithDirectory(const std::string &path, const std::string &directory) {
  if (directory.empty())
    return true;
  if (path.size() < directory.size() ||
      compareIgnoreCaseN(path.c_str(), directory.c_str(), directory.size()) != 0)
    return false;
  // The match must end at a directory boundary: "/a/bc" is not inside "/a/b", because 'c' follows
  // instead of '/'. A directory that already ends in '/' brings its own boundary.
  return path.size() == directory.size() || path[directory.size()] == '/' ||
         directory.back() == '/';
}

// XORs each byte with a key byte plus its index, modulo 256, so a second pass with the same key
// restores the input. With key byte 0x10 at index 2, 0x41 ^ 0x12 gives 0x53, and 0x53 ^ 0x12 gives
// 0x41 again. `keyLength` must not be zero, as it is the divisor.
void scrambleBytes(const uint8_t *key, size_t keyLength, const uint8_t *input, size_t count,
                   uint8_t *output) {
  for (size_t i = 0; i < count; ++i)
    output[i] = uint8_t(input[i] ^ uint8_t(key[i % keyLength] + i));
}

std::string scrambleToHex(const std::string &key, const std::string &text) {
  // The extra byte keeps the request above zero when the text is empty.
  WorkBuffer scrambled(text.size() + 1);
  uint8_t *bytes = reinterpret_cast<uint8_t *>(scrambled.data());
  // An empty key is turned away here, before scrambleBytes would divide by its length.
  if (!bytes || key.empty())
    return std::string();
  scrambleBytes(reinterpret_cast<const uint8_t *>(key.data()), key.size(),
                reinterpret_cast<const uint8_t *>(text.data()), text.size(), bytes);
  return bytesToHexString(bytes, text.size());
}

std::string unscrambleFromHex(const std::string &key, const std::string &hex) {
  size_t count = hex.size() / 2;
  // One buffer holds two halves, the scrambled bytes and then the plain ones. An odd last hex
  // digit is ignored.
  WorkBuffer buffer(2 * count + 1);
  uint8_t *bytes = reinterpret_cast<uint8_t *>(buffer.data());
  if (!bytes || key.empty())
    return std::string();
  hexToBytes(hex.data(), count, bytes);
  uint8_t *plain = bytes + count;
  scrambleBytes(reinterpret_cast<const uint8_t *>(key.data()), key.size(), bytes, count, plain);
  return std::string(reinterpret_cast<char *>(plain), count);
}

bool isNaN(float value) { return std::isnan(value); }
bool isPositiveInfinity(float value) { return std::isinf(value) && value > 0; }
bool isNegativeInfinity(float value) { return std::isinf(value) && value < 0; }

// Adds alignment - 1 and clears the low bits, which works for powers of two only. With alignment
// 16, 0x1009 becomes 0x1010 and 0x1010 stays as it is.
void *alignPointerUp(void *pointer, size_t alignment) {
  uintptr_t address = reinterpret_cast<uintptr_t>(pointer);
  return reinterpret_cast<void *>((address + alignment - 1) & ~(uintptr_t(alignment) - 1));
}

} // namespace mirel
