/*
 * Turns the spellings of numeric, character and string tokens into values. NumericLiteralParser
 * scans in its constructor: the prefix picks a radix, a radix routine sets the digit range and
 * flags, and the suffix is read from where the digits end; the value getters then work from that
 * state. CharLiteral and StringLiteral share decodeEscape, which moves a cursor through the
 * spelling. Errors in the text go to the engine, and those that spoil the value also set hadError,
 * after which getFloatValue must not be called. Spellings the lexer should not have produced are
 * internal errors.
 */
#include "preprocessor/LiteralParser.h"

#include "diagnostics/FrontEndMessages.h"
#include "diagnostics/SourceManager.h"
#include "diagnostics/TextEncoding.h"
#include "preprocessor/Token.h"
#include "support/Allocator.h"
#include "support/FatalError.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

namespace shadelint {

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isOctalDigit(char c) { return c >= '0' && c <= '7'; }
bool isBinaryDigit(char c) { return c == '0' || c == '1'; }
bool isHexDigit(char c) { return hexDigitValue(c) >= 0; }
bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
char toLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Returns `p` unchanged when no digit is there, which is how parseExponentDigits spots an exponent
// without digits.
const char *skipDigits(const char *p, const char *end, bool (*isRadixDigit)(char)) {
  while (p < end && isRadixDigit(*p))
    ++p;
  return p;
}

uint32_t offsetIn(const char *base, const char *p) { return static_cast<uint32_t>(p - base); }

// A real constant too large or too small for a double: whether it is too
// large, judged by where its leading significant digit sits. Hexadecimal
// text has a binary exponent.
bool overflowsDouble(const char *p, const char *end, bool hex) {
  // Only the side of 1 on which the value lies matters, because getFloatValue asks after
  // from_chars has found it out of range. In 0.0025e400 the leading digit sits at 10^-3, and -3 +
  // 400 >= 0 means too large.
  bool (*isRadixDigit)(char) = hex ? isHexDigit : isDigit;
  bool seenSignificant = false;
  bool inFraction = false;
  int64_t integerDigits = 0;
  int64_t leadingFractionZeros = 0;
  for (; p < end; ++p) {
    if (*p == '.') {
      inFraction = true;
      continue;
    }
    if (!isRadixDigit(*p))
      break;
    // Leading zeros of the integer part do not count: 007.5 has one integer digit, at power 0.
    // With no integer digits the fraction's zeros decide, so .05 sits at power -2.
    if (!inFraction) {
      if (seenSignificant || *p != '0') {
        seenSignificant = true;
        ++integerDigits;
      }
    } else if (!seenSignificant) {
      if (*p == '0')
        ++leadingFractionZeros;
      else
        seenSignificant = true;
    }
  }
  // The power of the radix at the leading significant digit.
  int64_t position = integerDigits > 0 ? integerDigits - 1 : -(leadingFractionZeros + 1);
  int64_t exponent = 0;
  if (p < end && (toLower(*p) == 'e' || toLower(*p) == 'p')) {
    ++p;
    bool negative = p < end && *p == '-';
    if (p < end && (*p == '+' || *p == '-'))
      ++p;
    // The cap of 2^40 keeps exponent * 10 within 64 bits however many digits follow.
    for (; p < end && isDigit(*p); ++p)
      exponent = std::min<int64_t>(exponent * 10 + (*p - '0'), int64_t(1) << 40);
    if (negative)
      exponent = -exponent;
  }
  // One hexadecimal digit spans four powers of two, while the exponent counts single ones.
  // 0x100p-2000 gives 2 * 4 - 2000, which is negative and so too small.
  return (hex ? position * 4 : position) + exponent >= 0;
}

} // namespace

// Gives -1 for anything but a hexadecimal digit. As 0 to 9 keep their value in each radix,
// getIntegerValue uses it for binary, octal and decimal digits too.
int hexDigitValue(char c) {
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  if (c >= 'A' && c <= 'F')
    return c - 'A' + 10;
  return -1;
}

// `first` and `end` are byte offsets from the start of the token. The builder is returned so that
// the caller can still add arguments; an empty range leaves just the location.
MessageBuilder reportInToken(DiagnosticEngine &engine, SourceLocation tokenLocation, uint32_t first,
                             uint32_t end, MessageId id) {
  SourceLocation at = tokenLocation.offsetBy(static_cast<int32_t>(first));
  MessageBuilder builder = engine.reportAt(at, id);
  if (end > first)
    builder.addRange({at, static_cast<int32_t>(end - first)});
  return builder;
}

NumericLiteralParser::NumericLiteralParser(const char *begin, const char *end,
                                           SourceLocation location, DiagnosticEngine &engine)
    : begin(begin), end(end), digitsBegin(begin), digitsEnd(begin), location_(location),
      engine_(engine) {
  // The byte at `end` is read, so it must be readable although it is not part of the number. A
  // character that could continue a number there means the token was cut short.
  char after = *end;
  if (isLetter(after) || isDigit(after) || after == '.' || after == '_')
    internalError(FatalInternal);

  if (begin < end && *begin == '0') {
    // Bytes past the end read as NUL. The x prefix counts only with a hexadecimal digit or a
    // period after it: 0xg is taken as an octal 0, and xg is then refused as a suffix.
    char next = begin + 1 < end ? begin[1] : '\0';
    char afterPrefix = begin + 2 < end ? begin[2] : '\0';
    if ((next == 'x' || next == 'X') && (isHexDigit(afterPrefix) || afterPrefix == '.'))
      parseHexadecimal(begin + 2);
    else if (next == 'b' || next == 'B')
      parseBinary(begin + 2);
    else
      parseOctal(begin + 1);
  } else {
    parseDecimal(begin);
  }
  // After an error the digit range may be incomplete, and reading a suffix from it could add a
  // second, misleading message.
  if (hadError)
    return;
  parseSuffix();
}

MessageBuilder NumericLiteralParser::reportAt(const char *from, const char *to, MessageId id) {
  // Callers pass p + 1 even when p is already at the end, as for 0x1.8 without an exponent.
  // Clamping makes that range empty, so only the location is reported.
  if (to > end)
    to = end;
  return reportInToken(engine_, location_, offsetIn(begin, from), offsetIn(begin, to), id);
}

void NumericLiteralParser::parseHexadecimal(const char *p) {
  radix = 16;
  isHex = true;
  digitsBegin = p;
  p = skipDigits(p, end, isHexDigit);
  if (p < end && *p == '.') {
    isFloat = true;
    p = skipDigits(p + 1, end, isHexDigit);
  }
  if (p < end && (*p == 'p' || *p == 'P')) {
    hasExponent = true;
    p = parseExponentDigits(p);
    if (hadError)
      return;
  } else if (isFloat) {
    // The exponent is what ends the digits here: without it the f of 0x1.8f is one more digit, not
    // a suffix.
    reportAt(p, p + 1, msg::fe::HexFloatRequiresExponent);
    hadError = true;
    return;
  }
  digitsEnd = p;
}

void NumericLiteralParser::parseBinary(const char *p) {
  radix = 2;
  digitsBegin = p;
  p = skipDigits(p, end, isBinaryDigit);
  digitsEnd = p;
  if (p < end && isHexDigit(*p)) {
    reportAt(p, p + 1, msg::fe::InvalidBinaryDigit).addChar(*p);
    hadError = true;
  }
  reportAt(begin, end, msg::fe::BinaryLiteralExtension);
}

void NumericLiteralParser::parseOctal(const char *p) {
  // `p` is past the leading 0. A period or an exponent letter after the octal digits means a
  // decimal real, such as 0.5 or 017e2, which is scanned again from its first byte. A lone 0
  // leaves an empty digit range, which getIntegerValue reads as zero.
  const char *digits = skipDigits(p, end, isOctalDigit);
  if (digits < end && (*digits == '.' || *digits == 'e' || *digits == 'E')) {
    parseDecimal(begin);
    return;
  }
  radix = 8;
  digitsBegin = p;
  digitsEnd = digits;
}

void NumericLiteralParser::parseDecimal(const char *p) {
  radix = 10;
  digitsBegin = p;
  p = skipDigits(p, end, isDigit);
  // The letters d and f are hexadecimal digits too, so 1f stops here with the digit message and
  // does not reach parseSuffix. An e is let through because it starts an exponent.
  if (p < end && isHexDigit(*p) && *p != 'e' && *p != 'E') {
    reportAt(p, p + 1, msg::fe::InvalidDecimalDigit).addChar(*p);
    hadError = true;
    digitsEnd = p;
    return;
  }
  if (p < end && *p == '.') {
    isFloat = true;
    p = skipDigits(p + 1, end, isDigit);
  }
  if (p < end && (*p == 'e' || *p == 'E')) {
    hasExponent = true;
    p = parseExponentDigits(p);
    if (hadError)
      return;
  }
  digitsEnd = p;
}

// `p` is at the exponent letter.
const char *NumericLiteralParser::parseExponentDigits(const char *p) {
  const char *letter = p++;
  if (p < end && (*p == '+' || *p == '-'))
    ++p;
  const char *digits = skipDigits(p, end, isDigit);
  // The caller sees hadError and returns at once, so digitsEnd stays at the letter.
  if (digits == p) {
    reportAt(letter, letter + 1, msg::fe::ExponentHasNoDigits);
    hadError = true;
    digitsEnd = letter;
  }
  return digits;
}

void NumericLiteralParser::parseSuffix() {
  // An integer takes at most one u and one size letter (i, l, s or t), in either order, so 10ul
  // and 10lu both pass. A floating literal takes no u, and its kind letter must come last: 1.0lf
  // passes, 1.0fl does not.
  bool floating = isFloatingLiteral();
  bool sawFloatKind = false;
  bool sawSize = false;
  bool mustEnd = false; // the last letter is one after which nothing may follow
  bool valid = true;
  for (const char *p = digitsEnd; p < end && valid; ++p) {
    if (mustEnd) {
      valid = false;
      break;
    }
    switch (toLower(*p)) {
    case 'f':
    case 'd':
    case 'h':
    case 'x':
      if (!floating || sawFloatKind) {
        valid = false;
        break;
      }
      sawFloatKind = true;
      mustEnd = true;
      switch (toLower(*p)) {
      case 'f':
        suffixF = true;
        break;
      case 'd':
        suffixD = true;
        break;
      case 'h':
        suffixH = true;
        break;
      default:
        suffixX = true;
        break;
      }
      break;
    case 'i':
    case 'l':
    case 's':
    case 't':
      if (sawSize) {
        valid = false;
        break;
      }
      sawSize = true;
      mustEnd = suffixU;
      switch (toLower(*p)) {
      case 'i':
        suffixI = true;
        break;
      case 'l':
        suffixL = true;
        break;
      case 's':
        suffixS = true;
        break;
      default:
        suffixT = true;
        break;
      }
      break;
    case 'u':
      if (floating || suffixU) {
        valid = false;
        break;
      }
      suffixU = true;
      mustEnd = sawSize;
      break;
    default:
      valid = false;
      break;
    }
  }
  if (!valid) {
    // The suffix text can hold any byte the lexer let into the number.
    TextBlock suffix = copyText(std::string_view(digitsEnd, static_cast<size_t>(end - digitsEnd)));
    // The message covers the whole suffix, not just the letter that made it invalid.
    reportAt(digitsEnd, end, floating ? msg::fe::InvalidFloatSuffix : msg::fe::InvalidIntegerSuffix)
        .addString(suffix.get());
    hadError = true;
    return;
  }
  hasSuffix = digitsEnd < end;
}

// The width already set in `value` is the width to fit, from 1 to 32 bits. The result is false
// when the number does not fit, and `value` is written in that case too.
bool NumericLiteralParser::getIntegerValue(FixedInt &value) const {
  if (isFloatingLiteral())
    internalError(FatalInternal);
  unsigned width = value.width();
  if (width == 0 || width > 32)
    internalError(FatalInternal);

  // Four bits is an upper bound for a decimal digit, so up to eight decimal digits (at most
  // 99999999) take the short way.
  unsigned bitsPerDigit = radix == 2 ? 1 : radix == 8 ? 3 : 4;
  size_t digitCount = static_cast<size_t>(digitsEnd - digitsBegin);
  if (bitsPerDigit * digitCount <= 32) {
    uint32_t accumulated = 0;
    for (const char *p = digitsBegin; p < digitsEnd; ++p)
      accumulated = accumulated * radix + static_cast<uint32_t>(hexDigitValue(*p));
    value.set(width, accumulated);
    // Bits lost to the width show up as a difference: 300 stored in 8 bits would read back as 44.
    return value.value() == accumulated;
  }

  // Longer spellings may still fit, such as 4294967295 or one with many leading zeros, so each
  // step is checked for wrapping instead.
  FixedInt base;
  base.set(width, radix);
  FixedInt result;
  result.set(width, 0);
  bool overflowed = false;
  for (const char *p = digitsBegin; p < digitsEnd; ++p) {
    // Dividing the product by the radix gives back the previous value only if nothing wrapped.
    FixedInt previous = result;
    result = result.multiply(base);
    // A radix that does not fit the width (1-bit values) cannot scale.
    if (base.value() == 0 || result.divide(base).value() != previous.value())
      overflowed = true;
    FixedInt digit;
    digit.set(width, static_cast<uint32_t>(hexDigitValue(*p)));
    if (digit.value() != static_cast<uint32_t>(hexDigitValue(*p)))
      overflowed = true;
    result = result.add(digit);
    // A wrapped sum is smaller than what was added. For 4294967296 in 32 bits, 4294967290 + 6
    // wraps to 0, and 0 < 6.
    if (result.value() < digit.value())
      overflowed = true;
  }
  value.set(width, result.value());
  return !overflowed;
}

ConstantValue NumericLiteralParser::getFloatValue(uint32_t defaultKind, bool useSuffix) const {
  if (!isFloatingLiteral() || hadError)
    internalError(FatalInternal);
  const char *p = begin;
  bool negative = p < digitsEnd && *p == '-';
  if (negative)
    ++p;

  // from_chars is independent of the locale, as constants must be.
  double x = 0.0;
  // from_chars accepts no 0x prefix in hexadecimal format, so that case starts two bytes in.
  // Stopping at digitsEnd keeps the suffix out.
  std::from_chars_result result{};
  if (isHex)
    result = std::from_chars(p + 2, digitsEnd, x, std::chars_format::hex);
  else
    result = std::from_chars(p, digitsEnd, x, std::chars_format::general);
  if (isHex && result.ec == std::errc::invalid_argument && result.ptr == p + 2) {
    // "0x.p0" has no digit at all: nothing but zeros.
    x = 0.0;
  } else if (result.ec == std::errc::result_out_of_range) {
    // from_chars leaves x alone when the value is out of range, so the choice between infinity and
    // zero is made here: 1e400 becomes infinity, 1e-400 zero.
    x = overflowsDouble(isHex ? p + 2 : p, digitsEnd, isHex)
            ? std::numeric_limits<double>::infinity()
            : 0.0;
  } else if (result.ec != std::errc() ||
             (result.ptr != digitsEnd && !(result.ptr + 1 == digitsEnd && *result.ptr == '.'))) {
    // The whole digit range must have been used; only a final period, as in "1.", may be left
    // unread.
    internalError(FatalInternal);
  }

  uint32_t kind = defaultKind;
  // A suffix with only a size letter, as in 1.0l, matches none of these and keeps the default
  // kind.
  if (useSuffix && hasSuffix) {
    if (suffixF)
      kind = FloatKindFloat;
    else if (suffixD)
      kind = FloatKindDouble;
    else if (suffixH)
      kind = FloatKindHalf;
    else if (suffixX)
      kind = FloatKindFixed;
  }
  ConstantValue constant = ConstantValue::fromDouble(kind, x);
  if (negative)
    constant.setSign(true);
  return constant;
}

uint8_t decodeEscape(const char *&cursor, const char *end, bool &hadError, const char *spelling,
                     SourceLocation tokenLocation, DiagnosticEngine &engine) {
  // On entry the cursor is at the backslash, with at least one byte after it before `end`; on
  // return it is past the escape. `spelling` serves only to compute report offsets.
  const char *escape = cursor;
  if (escape >= end || *escape != '\\' || escape + 1 >= end)
    internalError(FatalInternal);
  const char *p = escape + 1;
  auto report = [&](const char *to, MessageId id) {
    return reportInToken(engine, tokenLocation, offsetIn(spelling, escape), offsetIn(spelling, to),
                         id);
  };

  char c = *p++;
  switch (c) {
  case 'a':
    cursor = p;
    return 7;
  case 'b':
    cursor = p;
    return 8;
  case 'e':
    cursor = p;
    return 27;
  case 'f':
    cursor = p;
    return 12;
  case 'n':
    cursor = p;
    return 10;
  case 'r':
    cursor = p;
    return 13;
  case 't':
    cursor = p;
    return 9;
  case 'v':
    cursor = p;
    return 11;
  case '"':
  case '\'':
  case '?':
  case '\\':
    cursor = p;
    return static_cast<uint8_t>(c);
  case 'x': {
    if (p >= end || !isHexDigit(*p)) {
      report(p, msg::fe::HexEscapeWithoutDigits);
      hadError = true;
      cursor = p;
      return 0;
    }
    // Only the low 8 bits survive, and they stay exact however long the
    // digit string runs.
    uint32_t value = 0;
    bool tooLarge = false;
    for (; p < end && isHexDigit(*p); ++p) {
      value = value << 4 | static_cast<uint32_t>(hexDigitValue(*p));
      // Testing before the mask catches each overflow as it happens: in \x1234 the third digit
      // makes 0x123, which sets the flag, and the result is 0x34.
      if (value > 0xFF)
        tooLarge = true;
      value &= 0xFFF;
    }
    if (tooLarge)
      report(p, msg::fe::HexEscapeOutOfRange);
    cursor = p;
    return static_cast<uint8_t>(value);
  }
  default:
    break;
  }

  if (isOctalDigit(c)) {
    // At most three octal digits are taken, so \1012 is 65 followed by the character 2. \777 is
    // 511, which is reported and cut to 255.
    uint32_t value = static_cast<uint32_t>(c - '0');
    for (int more = 0; more < 2 && p < end && isOctalDigit(*p); ++more, ++p)
      value = value * 8 + static_cast<uint32_t>(*p - '0');
    if (value > 0xFF)
      report(p, msg::fe::OctalEscapeOutOfRange);
    cursor = p;
    return static_cast<uint8_t>(value);
  }

  // The character stands for itself and hadError is left alone, so \q still yields a usable q.
  report(p, msg::fe::UnrecognizedEscapeSequence).addChar(c);
  cursor = p;
  return static_cast<uint8_t>(c);
}

CharLiteral::CharLiteral(const char *spelling, const char *end, SourceLocation location,
                         DiagnosticEngine &engine) {
  // The shortest spelling is two quotes around one byte.
  if (end - spelling < 3 || *spelling != '\'')
    internalError(FatalInternal);
  const char *p = spelling + 1;
  if (*p == '\\')
    value = decodeEscape(p, end, hadError, spelling, location, engine);
  else
    value = static_cast<uint8_t>(*p++);
  if (hadError)
    return;
  // One character or escape only: more than that has no value here.
  if (p >= end || *p != '\'' || p + 1 != end) {
    // For 'ab' the report points at b. A spelling of quote, backslash, quote also ends here, since
    // the escape consumes the closing quote.
    reportInToken(engine, location, offsetIn(spelling, p), offsetIn(spelling, p) + 1,
                  msg::fe::MissingTerminatingSingleQuote);
    hadError = true;
  }
}

StringLiteral::StringLiteral(const Token *tokens, uint32_t count, DiagnosticEngine &engine) {
  // Every token is checked before anything is allocated.
  size_t capacity = 1;
  for (uint32_t i = 0; i < count; ++i) {
    const char *source = engine.sourceManager().characterAt(tokens[i].location);
    if (!source || tokens[i].length < 2 || source[0] != '"' || source[tokens[i].length - 1] != '"')
      internalError(FatalInternal);
    // Quotes are not stored, and decoding never lengthens text: an escape of two or more bytes
    // becomes one, as does a UTF-8 character. The initial 1 is for the final NUL, so "ab" "c"
    // needs 4 bytes.
    capacity += tokens[i].length - 2;
  }
  storage_.reset(static_cast<char *>(allocate(capacity)));
  text = storage_.get();
  char *out = text;
  for (uint32_t i = 0; i < count; ++i)
    appendToken(tokens[i], out, engine);
  *out++ = '\0';
  // The length includes the final NUL.
  length = static_cast<uint32_t>(out - text);
}

// Ownership passes to the caller. `text` is cleared because it pointed into that storage, while
// `length` keeps its value.
TextBlock StringLiteral::takeText() {
  text = nullptr;
  return std::move(storage_);
}

void StringLiteral::appendToken(const Token &token, char *&out, DiagnosticEngine &engine) {
  const char *source = engine.sourceManager().characterAt(token.location);
  // A string continued over backslash-newlines means its text without them.
  TextBlock cleaned;
  const char *spelling = source;
  uint32_t spellingLength = token.length;
  // `cleaned` is declared outside this block because `spelling` points into it for the rest of the
  // method.
  if (token.hasFlag(NeedsCleaning)) {
    cleaned.reset(static_cast<char *>(allocate(token.length + 1)));
    spellingLength = copyWithoutSplices(source, token.length, cleaned.get());
    spelling = cleaned.get();
  }
  const char *end = spelling + spellingLength;

  const char *p = spelling + 1;
  const char *last = end - 1;
  while (p < last) {
    // Passing `last` as the end keeps an escape from reading the closing quote as one of its
    // characters.
    if (*p == '\\') {
      *out++ = static_cast<char>(decodeEscape(p, last, hadError, spelling, token.location, engine));
      continue;
    }
    if (static_cast<uint8_t>(*p) < 0x80) {
      *out++ = *p++;
      continue;
    }
    uint32_t offset = offsetIn(spelling, p);
    // Step over one UTF-8 character; a malformed sequence counts as one
    // byte, and the sequence never runs past the closing quote.
    const char *next = p;
    bool ok = true;
    decodeUtf8(next, ok);
    if (!ok || next > last)
      next = p + 1;
    // Each character outside ASCII gives one message and a single question mark, whatever its
    // length in bytes.
    reportInToken(engine, token.location, offset, offset + 1, msg::fe::WideCharacterInNarrowString);
    *out++ = '?';
    p = next;
  }
}

} // namespace shadelint
