#pragma once

#include "runtime/dynamic_array.h"

#include <cstdint>
#include <string>

// Scanning of source text: directives outside comments, line counting,
// byte-order marks and ASCII character classes.
namespace mirel {

bool isWhiteSpaceChar(char c);
bool isLineEndChar(char c);
bool isAsciiLetter(char c);
bool isAsciiAlphaNumeric(char c);

void stripUtf8Bom(std::string &text);
bool hasUtf8Bom(const uint8_t *bytes, size_t length);
bool hasUtf16Bom(const uint8_t *bytes, size_t length);
bool hasBigEndianUtf16Bom(const uint8_t *bytes, size_t length);

// The position of `token` at the start of a word and outside // and /* */
// comments (block comments nest), or npos.
size_t findTokenOutsideComments(const std::string &text, const std::string &token, size_t start);

// The count plus the line ends in [start, end]; with `honourLineDirectives` a
// "#line N" line sets the count so that the next line is N.
int64_t CountLines(const std::string &text, size_t start, size_t end, bool honourLineDirectives,
                   int64_t count);

std::string readRestOfLine(const std::string &text, size_t start, bool stopAtLineComment);
size_t skipWhiteSpace(const std::string &text, size_t position);
size_t skipToNextLine(const std::string &text, size_t position);
std::string readWord(const std::string &text, size_t &position);
bool stripPrefix(const std::string &text, const std::string &prefix, std::string &out);

void swapUtf16Bytes(const uint16_t *source, uint16_t *target, size_t count);
std::string decodeTextBytes(const uint8_t *bytes, size_t length, bool &hadByteOrderMark);
bool validateUtf8(const char *text, size_t length);

// The Windows command line that hands each item over as one argument, by the
// rules the C runtime splits it with.
std::string quoteCommandLineArgument(const std::string &argument);

} // namespace mirel
