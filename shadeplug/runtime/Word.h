/*
 * Declares free functions that take text as std::string or as raw pointers to memory the caller
 * owns. Those returning std::string hand back a new value, whereas the two backslash functions
 * rewrite their argument and the split functions append to the caller's vector. bytesToHex,
 * hexToBytes and scrambleBytes take no output capacity, so the caller sizes the buffer beforehand.
 */
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The engine's string utilities. Character classes and case folding are
// ASCII-only: bytes from 0x80 up are never letters, digits or white space.
namespace mirel {

std::string intToString(int32_t value);
std::string unsignedToString(uint32_t value);
std::string int64ToString(int64_t value);
std::string uint64ToString(uint64_t value);
std::string doubleToString(double value);
// `format` must hold one floating-point conversion, as the value is passed as a double.
std::string floatToString(float value, const char *format = "%f");
std::string formatToString(const char *format, int32_t value);

// `out` needs room for 2 * count characters.
size_t bytesToHex(const uint8_t *bytes, size_t count, char *out);
std::string bytesToHexString(const uint8_t *bytes, size_t count);
size_t hexToBytes(const char *hex, size_t count, uint8_t *out);
int hexDigitValue(char c);
std::string md5ToString(const uint8_t digest[16]);
std::string sha1ToString(const uint8_t digest[20]);

// The attribute lets GCC and Clang check the arguments from the second on against the format in
// the first.
std::string formatString(const char *format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;
std::string formatStringV(const char *format, va_list arguments);
int formatToBuffer(char *buffer, size_t capacity, const char *format, ...);
int formattedLength(const char *format, ...);

char toLowerAscii(char c);
bool isAsciiDigit(char c);
// Out-of-range text gives the nearest int32_t bound rather than wrapping.
int32_t stringToInt(const char *text);
int32_t stringToInt(const std::string &text);
uint64_t stringToUInt64(const char *text);
// `consumed`, if given, receives the number of characters read, sign and point included; 0 means
// nothing was recognised.
float parseSimpleFloat(const char *text, int *consumed = nullptr);
bool isNumberText(const std::string &text);

std::string formatByteSize(int64_t bytes);
// Arguments end at the first null (at most ten).
std::string formatPlaceholders(const char *format, const char *const *arguments);
std::string formatPlaceholders(const char *format, const char *a0 = nullptr,
                               const char *a1 = nullptr, const char *a2 = nullptr,
                               const char *a3 = nullptr);
uint32_t packVersionNumber(const std::string &version);

std::string toLowerString(const std::string &text);
bool beginsWith(const std::string &text, const std::string &prefix);
bool beginsWithIgnoreCase(const std::string &text, const std::string &prefix);
// Lengths are passed in, so neither string needs a terminator.
bool endsWith(const char *text, size_t length, const char *suffix, size_t suffixLength);
bool endsWithIgnoreCase(const char *text, size_t length, const char *suffix, size_t suffixLength);
// The three comparisons return a negative number, zero or a positive number, and only the sign
// orders the strings.
int compareExact(const char *a, const char *b);
int compareIgnoreCase(const char *a, const char *b);
int compareIgnoreCaseN(const char *a, const char *b, size_t n);
std::string joinNonEmpty(const std::string &first, const std::string &separator,
                         const std::string &second);
std::string concatenate(const std::string &first, const std::string &second);
std::string concatenate(const char *first, const char *second);
std::string trimCharacters(const std::string &text, const std::string &set);
void splitAtChar(const std::string &text, char separator, std::vector<std::string> &out,
                 int maxCount = -1);
// `separators` is a set of single characters, not one long separator.
void splitAtAnyOf(const std::string &text, const std::string &separators,
                  std::vector<std::string> &out, int maxCount = -1);
void escapeBackslashes(std::string &text);
void unescapeBackslashes(std::string &text);
std::string makeFileNameSafe(const std::string &text);
std::string decodeUnderscoreEscapes(const std::string &text);
const char *skipPathPrefix(const char *path, const char *prefix, size_t prefixLength, bool exact);
bool pathStartsWithDirectory(const std::string &path, const std::string &directory);
// `output` may be the same buffer as `input`, since each byte depends only on its own position and
// the key.
void scrambleBytes(const uint8_t *key, size_t keyLength, const uint8_t *input, size_t count,
                   uint8_t *output);
std::string scrambleToHex(const std::string &key, const std::string &text);
std::string unscrambleFromHex(const std::string &key, const std::string &hex);
bool isNaN(float value);
bool isPositiveInfinity(float value);
bool isNegativeInfinity(float value);
void *alignPointerUp(void *pointer, size_t alignment);

} // namespace mirel
