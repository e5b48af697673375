#pragma once

#include "diagnostics/DiagnosticEngine.h"
#include "diagnostics/SourceLocation.h"
#include "support/ConstantValue.h"
#include "support/FixedInt.h"
#include "support/TextBlock.h"

#include <cstdint>

namespace shadelint {

struct Token;

// The value 0-15 of one hexadecimal digit of either case, or -1.
int hexDigitValue(char c);

// A message at the character `first` bytes into the token at `tokenLocation`,
// highlighting up to (not including) byte `end` of the token.
MessageBuilder reportInToken(DiagnosticEngine &engine, SourceLocation tokenLocation, uint32_t first,
                             uint32_t end, MessageId id);

// Reads the spelling of a numeric constant: radix, digits, fraction,
// exponent and suffix letters. Problems are reported at the exact character
// and leave `hadError` set; the caller decides what a bad literal means.
class NumericLiteralParser {
public:
  // The byte at `end` must not continue the number (a letter, digit, '.' or
  // '_'): the lexer never splits a number there.
  NumericLiteralParser(const char *begin, const char *end, SourceLocation location,
                       DiagnosticEngine &engine);

  // A '.' or an exponent makes a real constant.
  bool isFloatingLiteral() const { return isFloat || hasExponent; }
  // Hexadecimal constants count as unsigned, as a 'u' suffix does.
  bool isUnsigned() const { return suffixU || isHex; }

  // Stores the digits' value truncated to `value`'s width (which the caller
  // sets, 1 to 32) and says whether it fitted. Only for integer constants.
  bool getIntegerValue(FixedInt &value) const;
  // The value in `defaultKind`, or, with `useSuffix`, in the kind a suffix
  // names ('f' float, 'd' double, 'h' half, 'x' fixed). Only for real
  // constants.
  ConstantValue getFloatValue(uint32_t defaultKind, bool useSuffix) const;

  const char *begin;
  const char *end;
  const char *digitsBegin; // after "0x", "0b" or an octal constant's leading '0'
  const char *digitsEnd;   // where the suffix starts
  uint32_t radix = 10;
  bool hasExponent = false;
  bool isFloat = false; // a '.' was seen
  bool hadError = false;
  bool hasSuffix = false;
  bool suffixF = false;
  bool suffixD = false;
  bool suffixH = false;
  bool suffixX = false;
  bool suffixU = false;
  bool suffixI = false;
  bool suffixL = false;
  bool suffixS = false;
  bool suffixT = false;
  bool isHex = false;

private:
  void parseHexadecimal(const char *p);
  void parseBinary(const char *p);
  void parseOctal(const char *p);
  void parseDecimal(const char *p);
  const char *parseExponentDigits(const char *p);
  void parseSuffix();
  MessageBuilder reportAt(const char *from, const char *to, MessageId id);

  SourceLocation location_;
  DiagnosticEngine &engine_;
};

// Decodes the escape sequence whose backslash `cursor` points at and moves
// the cursor past it. `spelling` and `tokenLocation` place the messages; a
// "\x" without digits sets `hadError`.
uint8_t decodeEscape(const char *&cursor, const char *end, bool &hadError, const char *spelling,
                     SourceLocation tokenLocation, DiagnosticEngine &engine);

// The value of a character constant spelled from `spelling` (its opening
// quote) to `end`.
class CharLiteral {
public:
  CharLiteral(const char *spelling, const char *end, SourceLocation location,
              DiagnosticEngine &engine);

  uint8_t value = 0;
  bool hadError = false;
};

// The text of adjacent string literal tokens joined, escapes decoded and
// every non-ASCII character replaced by '?'.
class StringLiteral {
public:
  StringLiteral(const Token *tokens, uint32_t count, DiagnosticEngine &engine);
  StringLiteral(const StringLiteral &) = delete;
  StringLiteral &operator=(const StringLiteral &) = delete;

  // Hands the text over; `text` is null afterwards.
  TextBlock takeText();

  char *text = nullptr; // NUL-terminated
  uint32_t length = 0;  // bytes including the NUL
  bool hadError = false;

private:
  void appendToken(const Token &token, char *&out, DiagnosticEngine &engine);

  TextBlock storage_;
};

} // namespace shadelint
