/*
 * Drives the literal parsers with spelled-out source text and compares the decoded value, the
 * flags and the reported messages. A numeric literal is handled in two steps: constructing
 * NumericLiteralParser scans the text and reports malformed input, then getIntegerValue or
 * getFloatValue converts the digits it found. CharLiteral and StringLiteral decode completely in
 * their constructors. The fixtures gather messages in one list per test, so the table loops clear
 * it before each row. Expected columns start at 1, and the pairs in braces are ranges whose end
 * column is exclusive.
 */
#include "preprocessor/LiteralParser.h"

#include "preprocessor/Token.h"
#include "support/ConstantValue.h"
#include "support/FixedInt.h"

#include "MessageRecorder.h"
#include "PreprocessorTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

using namespace shadelint;
using namespace shadelint::testsupport;

namespace {

class LiteralParserTest : public MessageFixture {
protected:
  // Parses `spelling` as it stands in a buffer of its own, so that messages
  // carry columns within it.
  NumericLiteralParser parse(const std::string &spelling) {
    // The location is obtained first because the text pointer is looked up from it. The parser
    // then receives a half-open range, and the same location as the origin from which message
    // columns are counted.
    SourceLocation location = place(spelling);
    const char *text = textAt(location);
    return NumericLiteralParser(text, text + spelling.size(), location, *engine_);
  }
};

// When fits is false, value still holds the low width bits of the number. For 99999999999 at 32
// bits that is 99999999999 - 23 * 4294967296 = 1215752191.
struct IntegerCase {
  const char *spelling;
  // Width given to the FixedInt before conversion; the same digits can fit at one width and not at
  // another, as 256 does at 32 bits but not at 8.
  unsigned width;
  uint32_t radix;
  uint32_t value;
  bool fits;
  // Hexadecimal rows expect true even without a u suffix, whereas decimal, octal and binary rows
  // need the suffix, including 4294967295, which uses the top bit.
  bool isUnsigned;
  // Message numbers only. Rows that overflow list no message for it, because overflow is signalled
  // through the return value of getIntegerValue alone.
  std::vector<uint32_t> messages;
};

TEST_F(LiteralParserTest, IntegerValuesInEveryRadix) {
  // The rows sit on both sides of each limit. 037777777777 has eleven octal digits, nominally 33
  // bits, yet fits because its leading digit is 3, while 040000000000 is exactly 2^32 and wraps to
  // 0. The rows padded with zeros, such as 0000000000007, show that digit count alone must not
  // decide overflow. A lone 0 counts as octal.
  const IntegerCase cases[] = {
      {"0", 32, 8, 0, true, false, {}},
      {"07", 32, 8, 7, true, false, {}},
      {"0777", 32, 8, 511, true, false, {}},
      {"017777777777", 32, 8, 0x7FFFFFFF, true, false, {}},
      {"037777777777", 32, 8, 0xFFFFFFFF, true, false, {}},
      {"040000000000", 32, 8, 0, false, false, {}},
      {"123", 32, 10, 123, true, false, {}},
      {"2147483648", 32, 10, 0x80000000, true, false, {}},
      {"4294967295", 32, 10, 0xFFFFFFFF, true, false, {}},
      {"4294967296", 32, 10, 0, false, false, {}},
      {"99999999999", 32, 10, 1215752191, false, false, {}},
      {"0000000000007", 32, 8, 7, true, false, {}},
      {"0x1F", 32, 16, 31, true, true, {}},
      {"0XfF", 32, 16, 255, true, true, {}},
      {"0xFFFFFFFF", 32, 16, 0xFFFFFFFF, true, true, {}},
      {"0x0000000001", 32, 16, 1, true, true, {}},
      {"0x100000000", 32, 16, 0, false, true, {}},
      {"0x123456789", 32, 16, 0x23456789, false, true, {}},
      {"0b101", 32, 2, 5, true, false, {2100}},
      {"0B11", 32, 2, 3, true, false, {2100}},
      {"0b", 32, 2, 0, true, false, {2100}},
      {"0b11111111111111111111111111111111", 32, 2, 0xFFFFFFFF, true, false, {2100}},
      {"0b100000000000000000000000000000000", 32, 2, 0, false, false, {2100}},
      {"255", 8, 10, 255, true, false, {}},
      {"256", 8, 10, 0, false, false, {}},
      {"65535", 16, 10, 65535, true, false, {}},
      {"0x10000", 16, 16, 0, false, true, {}},
      {"10u", 32, 10, 10, true, true, {}},
      {"7U", 32, 10, 7, true, true, {}},
  };
  for (const IntegerCase &c : cases) {
    SCOPED_TRACE(c.spelling);
    clearMessages();
    NumericLiteralParser parser = parse(c.spelling);
    // A failed ASSERT leaves the whole test function, so the rows after a failing one are not run.
    ASSERT_FALSE(parser.hadError);
    EXPECT_FALSE(parser.isFloatingLiteral());
    EXPECT_EQ(parser.radix, c.radix);
    EXPECT_EQ(parser.isUnsigned(), c.isUnsigned);
    FixedInt value;
    // The parser takes the target width from this object. The filler 0xDEAD matches no expected
    // result, so a conversion that forgot to store its value would be noticed, also in the rows
    // that expect 0.
    value.set(c.width, 0xDEAD);
    EXPECT_EQ(parser.getIntegerValue(value), c.fits);
    EXPECT_EQ(value.value(), c.value);
    EXPECT_EQ(value.width(), c.width);
    // Compared after the conversion, so a message raised by getIntegerValue would show up here as
    // well as one from the constructor.
    EXPECT_EQ(numbers(), c.messages);
  }
}

TEST_F(LiteralParserTest, BinaryLiteralReportsTheExtensionOverTheWholeLiteral) {
  // The parser object is dropped at once: the message comes from construction, with no value
  // requested. Five characters starting at column 1 give the range 1 to 6.
  parse("0b101");
  ASSERT_EQ(messages().size(), 1u);
  EXPECT_EQ(messages()[0],
            (Recorded{2100, 1, "binary integer literals are an extension", {{1, 6}}}));
}

struct SuffixCase {
  const char *spelling;
  bool floating;
  // The order is fixed, whatever order the source used: 10lu is expected as "ul" and 10su as "us".
  const char *letters; // the suffix flags expected, in the order fdhxuilst
};

TEST_F(LiteralParserTest, AcceptedSuffixesSetTheirFlags) {
  // Whether a letter is a digit or a suffix depends on its place. In 0x1Fu the F is a digit and
  // only u is a suffix, but in 0x1.8p3f the exponent is decimal, so the f after it is a suffix.
  const SuffixCase cases[] = {
      {"10", false, ""},       {"10u", false, "u"},   {"10ul", false, "ul"}, {"10lu", false, "ul"},
      {"10UL", false, "ul"},   {"10t", false, "t"},   {"10s", false, "s"},   {"10i", false, "i"},
      {"10ut", false, "ut"},   {"10su", false, "us"}, {"0x1Fu", false, "u"}, {"07l", false, "l"},
      {"1.0f", true, "f"},     {"1.0F", true, "f"},   {"1.0d", true, "d"},   {"1.0h", true, "h"},
      {"1.0x", true, "x"},     {"1e3f", true, "f"},   {"1.0lf", true, "fl"}, {"1.0i", true, "i"},
      {"0x1.8p3f", true, "f"},
  };
  for (const SuffixCase &c : cases) {
    SCOPED_TRACE(c.spelling);
    clearMessages();
    NumericLiteralParser parser = parse(c.spelling);
    ASSERT_FALSE(parser.hadError);
    EXPECT_TRUE(messages().empty());
    EXPECT_EQ(parser.isFloatingLiteral(), c.floating);
    std::string letters;
    // The order of this array produces the order of the letters compared below, so it has to agree
    // with the strings in the table.
    const std::pair<char, bool> flags[] = {
        {'f', parser.suffixF}, {'d', parser.suffixD}, {'h', parser.suffixH},
        {'x', parser.suffixX}, {'u', parser.suffixU}, {'i', parser.suffixI},
        {'l', parser.suffixL}, {'s', parser.suffixS}, {'t', parser.suffixT}};
    for (auto [letter, set] : flags)
      if (set)
        letters += letter;
    EXPECT_EQ(letters, c.letters);
    EXPECT_EQ(parser.hasSuffix, !letters.empty());
  }
}

// The digit range leaves out the radix prefix, including the single leading 0 of an octal number,
// so 017 yields "17". For a real number it keeps the point, the exponent and its sign, and stops
// before the suffix.
TEST_F(LiteralParserTest, DigitsEndWhereTheSuffixStarts) {
  NumericLiteralParser hex = parse("0x1Fu");
  EXPECT_EQ(std::string(hex.digitsBegin, hex.digitsEnd), "1F");
  NumericLiteralParser octal = parse("017");
  EXPECT_EQ(std::string(octal.digitsBegin, octal.digitsEnd), "17");
  NumericLiteralParser real = parse("2.5e-3h");
  EXPECT_EQ(std::string(real.digitsBegin, real.digitsEnd), "2.5e-3");
  NumericLiteralParser binary = parse("0b10t");
  EXPECT_EQ(std::string(binary.digitsBegin, binary.digitsEnd), "10");
}

struct FloatCase {
  const char *spelling;
  // Kind that applies when the spelling has no kind suffix, or when useSuffix is false.
  uint32_t defaultKind;
  // With false, the suffix is still accepted but has no effect on the kind: 1.0h with a float
  // default stays float.
  bool useSuffix;
  uint32_t kind;
  double value;
};

TEST_F(LiteralParserTest, FloatValuesAndKinds) {
  const double inf = INFINITY;
  // Hexadecimal exponents are powers of two: 0x1.8p3 is 1.5 * 8 = 12, and 0X.8P1 is 0.5 * 2 = 1.
  // Results out of range become infinity or zero without a message. The limit is that of the
  // chosen kind, so 1e39 is infinite as a float although a double could hold it, and 0.1 as a
  // float must equal the rounded 0.1f.
  const FloatCase cases[] = {
      {"1.0", FloatKindFloat, true, FloatKindFloat, 1.0},
      {"1.0", FloatKindDouble, true, FloatKindDouble, 1.0},
      {"1.0f", FloatKindDouble, true, FloatKindFloat, 1.0},
      {"1.0d", FloatKindFloat, true, FloatKindDouble, 1.0},
      {"1.0D", FloatKindFloat, true, FloatKindDouble, 1.0},
      {"1.0h", FloatKindFloat, true, FloatKindHalf, 1.0},
      {"1.0x", FloatKindFloat, true, FloatKindFixed, 1.0},
      {"1.0h", FloatKindFloat, false, FloatKindFloat, 1.0},
      {"1.0lf", FloatKindDouble, true, FloatKindFloat, 1.0},
      {"1.0l", FloatKindDouble, true, FloatKindDouble, 1.0},
      {"0.5", FloatKindDouble, true, FloatKindDouble, 0.5},
      {"0e1", FloatKindDouble, true, FloatKindDouble, 0.0},
      {"01e3", FloatKindDouble, true, FloatKindDouble, 1000.0},
      {"010.5", FloatKindDouble, true, FloatKindDouble, 10.5},
      {".25", FloatKindDouble, true, FloatKindDouble, 0.25},
      {"3.", FloatKindDouble, true, FloatKindDouble, 3.0},
      {"1e5", FloatKindDouble, true, FloatKindDouble, 1e5},
      {"1E+5", FloatKindDouble, true, FloatKindDouble, 1e5},
      {"2.5e-3", FloatKindDouble, true, FloatKindDouble, 2.5e-3},
      {"0x1.8p3", FloatKindDouble, true, FloatKindDouble, 12.0},
      {"0x1p-2", FloatKindDouble, true, FloatKindDouble, 0.25},
      {"0X.8P1", FloatKindDouble, true, FloatKindDouble, 1.0},
      {"0x.p1", FloatKindDouble, true, FloatKindDouble, 0.0},
      {"1e999", FloatKindDouble, true, FloatKindDouble, inf},
      {"0.0001e-400", FloatKindDouble, true, FloatKindDouble, 0.0},
      {"1e-999", FloatKindDouble, true, FloatKindDouble, 0.0},
      {"0x1p99999", FloatKindDouble, true, FloatKindDouble, inf},
      {"1e39", FloatKindFloat, true, FloatKindFloat, inf},
      {"0.1", FloatKindFloat, true, FloatKindFloat, double(0.1f)},
      {"0.5h", FloatKindFloat, true, FloatKindHalf, 0.5},
  };
  for (const FloatCase &c : cases) {
    SCOPED_TRACE(c.spelling);
    clearMessages();
    NumericLiteralParser parser = parse(c.spelling);
    ASSERT_FALSE(parser.hadError);
    ASSERT_TRUE(parser.isFloatingLiteral());
    // Allows isUnsigned to be true for hexadecimal reals, but requires it to be false for decimal
    // ones.
    EXPECT_FALSE(parser.isUnsigned() && !parser.isHex);
    ConstantValue value = parser.getFloatValue(c.defaultKind, c.useSuffix);
    EXPECT_EQ(value.kind(), c.kind);
    // The comparison is exact, with no tolerance, so a value rounded differently in the last bit
    // fails; infinities compare equal.
    EXPECT_EQ(value.toDouble(), c.value);
    EXPECT_TRUE(messages().empty());
  }
}

// A leading 0 suggests octal until a point or exponent is met, after which the radix must be 10.
// Otherwise 010.5 would be read as 8.5.
TEST_F(LiteralParserTest, OctalLookingRealsAreDecimal) {
  for (const char *spelling : {"0.5", "0e1", "01e3", "07.0"}) {
    SCOPED_TRACE(spelling);
    NumericLiteralParser parser = parse(spelling);
    EXPECT_EQ(parser.radix, 10u);
    EXPECT_TRUE(parser.isFloatingLiteral());
  }
}

struct MalformedCase {
  const char *spelling;
  std::vector<Recorded> messages;
};

TEST_F(LiteralParserTest, MalformedLiteralsReportAtTheCharacter) {
  // In a decimal or binary constant, a letter from a to f is an invalid digit and only that
  // character is marked, as in 12a4. Other leftovers are a suffix and are marked to the end: 10uls
  // names 'uls', not just the surplus letter. 0x without a digit falls back to 0 with suffix 'x'.
  // In 0x1e+5 the e is a hex digit, so '+5' remains. The message order matters: a bad binary digit
  // precedes the extension message, a bad suffix follows it.
  const MalformedCase cases[] = {
      {"08", {{2410, 2, "invalid suffix '8' for integer constant", {{2, 3}}}}},
      {"09.5", {{2410, 2, "invalid suffix '9.5' for integer constant", {{2, 5}}}}},
      {"1f", {{2405, 2, "invalid digit 'f' in decimal constant", {{2, 3}}}}},
      {"12a4", {{2405, 3, "invalid digit 'a' in decimal constant", {{3, 4}}}}},
      {"1e", {{2408, 2, "exponent has no digits", {{2, 3}}}}},
      {"1e+", {{2408, 2, "exponent has no digits", {{2, 3}}}}},
      {"1.5E-", {{2408, 4, "exponent has no digits", {{4, 5}}}}},
      {"0x10p", {{2408, 5, "exponent has no digits", {{5, 6}}}}},
      {"0x1.8p+", {{2408, 6, "exponent has no digits", {{6, 7}}}}},
      {"0x1.8", {{2412, 6, "hexadecimal floating point literals require an exponent", {}}}},
      {"0x1.8u", {{2412, 6, "hexadecimal floating point literals require an exponent", {{6, 7}}}}},
      {"0b102",
       {{2406, 5, "invalid digit '2' in binary constant", {{5, 6}}},
        {2100, 1, "binary integer literals are an extension", {{1, 6}}}}},
      {"0b1a",
       {{2406, 4, "invalid digit 'a' in binary constant", {{4, 5}}},
        {2100, 1, "binary integer literals are an extension", {{1, 5}}}}},
      {"0b1q",
       {{2100, 1, "binary integer literals are an extension", {{1, 5}}},
        {2410, 4, "invalid suffix 'q' for integer constant", {{4, 5}}}}},
      {"1.0ff", {{2409, 4, "invalid suffix 'ff' for floating point constant", {{4, 6}}}}},
      {"1.0fd", {{2409, 4, "invalid suffix 'fd' for floating point constant", {{4, 6}}}}},
      {"1.0fl", {{2409, 4, "invalid suffix 'fl' for floating point constant", {{4, 6}}}}},
      {"1.0u", {{2409, 4, "invalid suffix 'u' for floating point constant", {{4, 5}}}}},
      {"1.0q", {{2409, 4, "invalid suffix 'q' for floating point constant", {{4, 5}}}}},
      {"10uf", {{2410, 3, "invalid suffix 'uf' for integer constant", {{3, 5}}}}},
      {"10h", {{2410, 3, "invalid suffix 'h' for integer constant", {{3, 4}}}}},
      {"0x10x", {{2410, 5, "invalid suffix 'x' for integer constant", {{5, 6}}}}},
      {"10ll", {{2410, 3, "invalid suffix 'll' for integer constant", {{3, 5}}}}},
      {"10uu", {{2410, 3, "invalid suffix 'uu' for integer constant", {{3, 5}}}}},
      {"10uls", {{2410, 3, "invalid suffix 'uls' for integer constant", {{3, 6}}}}},
      {"10lul", {{2410, 3, "invalid suffix 'lul' for integer constant", {{3, 6}}}}},
      {"0x", {{2410, 2, "invalid suffix 'x' for integer constant", {{2, 3}}}}},
      {"0xg", {{2410, 2, "invalid suffix 'xg' for integer constant", {{2, 4}}}}},
      {"1_000", {{2410, 2, "invalid suffix '_000' for integer constant", {{2, 6}}}}},
      {"0x1e+5", {{2410, 5, "invalid suffix '+5' for integer constant", {{5, 7}}}}},
  };
  for (const MalformedCase &c : cases) {
    SCOPED_TRACE(c.spelling);
    clearMessages();
    NumericLiteralParser parser = parse(c.spelling);
    EXPECT_TRUE(parser.hadError);
    EXPECT_EQ(messages(), c.messages);
  }
}

TEST_F(LiteralParserTest, MessagesFollowTheTokenIntoItsLine) {
  SourceLocation location = place("x = 1e;");
  const char *text = textAt(location);
  // Offset 4 is the '1' and offset 6 the ';', so the range covers just "1e". The location has to
  // be moved by the same 4 as the pointer; the e then lands in column 6 of the line.
  NumericLiteralParser parser(text + 4, text + 6, location.offsetBy(4), *engine_);
  EXPECT_TRUE(parser.hadError);
  ASSERT_EQ(messages().size(), 1u);
  EXPECT_EQ(messages()[0], (Recorded{2408, 6, "exponent has no digits", {{6, 7}}}));
}

TEST_F(LiteralParserTest, MisuseIsAnInternalError) {
  SourceLocation location = place("12a");
  const char *text = textAt(location);
  // The range ends after "12" while the buffer continues with 'a', so it cuts through a run of
  // characters that belongs to one number. Such a range is a caller's mistake, not a malformed
  // literal.
  EXPECT_EQ(fatalCodeOf([&] { NumericLiteralParser(text, text + 2, location, *engine_); }),
            FatalInternal);
  NumericLiteralParser real = parse("1.5");
  FixedInt value;
  // A valid width is set so that asking a real number for an integer value is the only misuse in
  // the next call.
  value.set(32, 0);
  EXPECT_EQ(fatalCodeOf([&] { (void)real.getIntegerValue(value); }), FatalInternal);
  NumericLiteralParser integer = parse("15");
  EXPECT_EQ(fatalCodeOf([&] { (void)integer.getFloatValue(FloatKindFloat, true); }), FatalInternal);
  FixedInt noWidth;
  // Here the literal is a proper integer and the only thing wrong is the target, whose width was
  // never set.
  EXPECT_EQ(fatalCodeOf([&] { (void)integer.getIntegerValue(noWidth); }), FatalInternal);
}

TEST(HexDigitValueTest, EveryDigitOfEitherCase) {
  const std::string digits = "0123456789abcdef";
  for (int i = 0; i < 16; ++i) {
    EXPECT_EQ(hexDigitValue(digits[i]), i);
    // toupper leaves 0 to 9 unchanged, so this line adds a new check only from index 10 on.
    EXPECT_EQ(hexDigitValue(static_cast<char>(std::toupper(digits[i]))), i);
  }
  // Several of these are the direct neighbours of the valid ranges in ASCII: '/' and ':' around
  // the digits, '@' and 'G' around A to F, '`' and 'g' around a to f. They catch a range test that
  // is off by one.
  for (char c : {'g', 'G', 'x', ' ', '/', ':', '@', '`', '\0'})
    EXPECT_EQ(hexDigitValue(c), -1) << c;
}

struct CharCase {
  const char *spelling;
  // Expected even when hadError is true: 'ab' keeps its first character, and \x without digits
  // gives 0.
  uint8_t value;
  bool hadError;
  std::vector<Recorded> messages;
};

TEST_F(LiteralParserTest, CharacterConstantsWithEveryEscape) {
  // Escapes that are too large keep their low eight bits and are not errors: \x141 becomes 0x41,
  // and \400, which is 256, becomes 0. A hex escape takes all the digits that follow, but an octal
  // one stops after three, so '\1234' decodes \123 as 83 and then finds the 4 in column 6 where
  // the closing quote should be.
  const CharCase cases[] = {
      {"'a'", 'a', false, {}},
      {"' '", ' ', false, {}},
      {"'\\a'", 7, false, {}},
      {"'\\b'", 8, false, {}},
      {"'\\e'", 27, false, {}},
      {"'\\f'", 12, false, {}},
      {"'\\n'", 10, false, {}},
      {"'\\r'", 13, false, {}},
      {"'\\t'", 9, false, {}},
      {"'\\v'", 11, false, {}},
      {"'\\\"'", '"', false, {}},
      {"'\\''", '\'', false, {}},
      {"'\\?'", '?', false, {}},
      {"'\\\\'", '\\', false, {}},
      {"'\\0'", 0, false, {}},
      {"'\\7'", 7, false, {}},
      {"'\\101'", 65, false, {}},
      {"'\\377'", 255, false, {}},
      {"'\\x41'", 65, false, {}},
      {"'\\x0041'", 65, false, {}},
      {"'\\xff'", 255, false, {}},
      {"'\\x141'", 0x41, false, {{2300, 2, "hex escape sequence out of range", {{2, 7}}}}},
      {"'\\x123456789A'", 0x9A, false, {{2300, 2, "hex escape sequence out of range", {{2, 14}}}}},
      {"'\\400'", 0, false, {{2301, 2, "octal escape sequence out of range", {{2, 6}}}}},
      {"'\\777'", 0xFF, false, {{2301, 2, "octal escape sequence out of range", {{2, 6}}}}},
      {"'\\q'", 'q', false, {{2302, 2, "unrecognized escape sequence '\\q'", {{2, 4}}}}},
      {"'\\x'", 0, true, {{2411, 2, "\\x used with no following hex digits", {{2, 4}}}}},
      {"'ab'", 'a', true, {{2403, 3, "missing terminating ' character", {{3, 4}}}}},
      {"'\\1234'", 83, true, {{2403, 6, "missing terminating ' character", {{6, 7}}}}},
  };
  for (const CharCase &c : cases) {
    SCOPED_TRACE(c.spelling);
    clearMessages();
    std::string spelling = c.spelling;
    SourceLocation location = place(spelling);
    const char *text = textAt(location);
    // The range includes both quotes, which is why the first character after the opening quote is
    // reported in column 2.
    CharLiteral literal(text, text + spelling.size(), location, *engine_);
    EXPECT_EQ(literal.value, c.value);
    EXPECT_EQ(literal.hadError, c.hadError);
    EXPECT_EQ(messages(), c.messages);
  }
}

class StringLiteralTest : public MessageFixture {
protected:
  // The string tokens of `text`: each quoted run, as the lexer would
  // delimit it (no quotes inside escapes are needed by these tests).
  std::vector<Token> tokensOf(const std::string &text, bool needsCleaning = false) {
    // The whole text goes into one buffer, so all tokens share its columns and a message in the
    // second token counts from the start of the text.
    SourceLocation location = place(text);
    std::vector<Token> tokens;
    size_t i = 0;
    while ((i = text.find('"', i)) != std::string::npos) {
      size_t close = i + 1;
      // A backslash skips the character after it, so an escaped quote does not end the token. The
      // loop has no bound of its own, so each opening quote in the text needs a closing one.
      while (text[close] != '"')
        close += text[close] == '\\' ? 2 : 1;
      // The length covers both quotes: for "abc" at offset 0, close is 4 and the length 5.
      Token token(TokenStringLiteral, location.offsetBy(static_cast<int32_t>(i)),
                  static_cast<uint32_t>(close + 1 - i));
      if (needsCleaning)
        token.setFlag(NeedsCleaning);
      tokens.push_back(token);
      // Continuing behind the closing quote keeps it from being taken as the opening quote of
      // another token.
      i = close + 1;
    }
    return tokens;
  }

  // length counts the terminating zero, hence the subtraction. Passing the length explicitly keeps
  // zero bytes inside the literal, which building from the pointer alone would cut off.
  std::string valueOf(const StringLiteral &literal) {
    return std::string(literal.text, literal.length - 1);
  }
};

TEST_F(StringLiteralTest, AdjacentTokensAreJoined) {
  std::vector<Token> tokens = tokensOf("\"abc\" \"\" \"de\"");
  StringLiteral literal(tokens.data(), static_cast<uint32_t>(tokens.size()), *engine_);
  EXPECT_FALSE(literal.hadError);
  EXPECT_EQ(valueOf(literal), "abcde");
  // Three characters, none and two, plus a single terminating zero for the joined result rather
  // than one per token.
  EXPECT_EQ(literal.length, 6u);
  EXPECT_EQ(literal.text[5], '\0');
  EXPECT_TRUE(messages().empty());
}

TEST_F(StringLiteralTest, EveryEscapeIsDecodedInPlace) {
  // The raw string hands the backslashes to the parser untouched. The tail tests where numeric
  // escapes stop: \0 ends at z, \x4 ends at g because g is no hex digit, and \1234 yields S
  // followed by a literal 4.
  std::vector<Token> tokens = tokensOf(R"("\a\b\e\f\n\r\t\v\"\'\?\\\101\x42\0z\x4g\1234")");
  StringLiteral literal(tokens.data(), 1, *engine_);
  EXPECT_FALSE(literal.hadError);
  std::string expected = {7,   8,    27,  12,  10,   13,  9, 11,  '"', '\'',
                          '?', '\\', 'A', 'B', '\0', 'z', 4, 'g', 'S', '4'};
  EXPECT_EQ(valueOf(literal), expected);
  EXPECT_EQ(literal.length, expected.size() + 1);
  EXPECT_TRUE(messages().empty());
}

TEST_F(StringLiteralTest, EscapeMessagesPointIntoTheirToken) {
  // The second token opens in column 6, which puts \q at column 8 and \x at column 10. Both are
  // expected, so decoding must go on after the first message.
  std::vector<Token> tokens = tokensOf("\"ab\" \"c\\q\\x\"");
  StringLiteral literal(tokens.data(), 2, *engine_);
  EXPECT_TRUE(literal.hadError);
  EXPECT_EQ(messages(), (std::vector<Recorded>{
                            {2302, 8, "unrecognized escape sequence '\\q'", {{8, 10}}},
                            {2411, 10, "\\x used with no following hex digits", {{10, 12}}}}));
}

TEST_F(StringLiteralTest, EachNonAsciiCharacterBecomesOneQuestionMark) {
  // e with acute (2 bytes), a CJK character (3 bytes) and an emoji (4 bytes).
  std::vector<Token> tokens = tokensOf("\"a\xC3\xA9 \xE6\x97\xA5\xF0\x9F\x98\x80.z\"");
  StringLiteral literal(tokens.data(), 1, *engine_);
  EXPECT_FALSE(literal.hadError);
  EXPECT_EQ(valueOf(literal), "a? ??.z");
  // Seven characters and the terminating zero, although the source text between the quotes takes
  // thirteen bytes.
  EXPECT_EQ(literal.length, 8u);
  // Columns count characters.
  std::vector<uint32_t> columns;
  for (const Recorded &message : messages()) {
    EXPECT_EQ(message.number, 2206u);
    EXPECT_EQ(message.text, "wide character in narrow string literal will be replaced with ?");
    columns.push_back(message.column);
  }
  // Counting bytes instead would give 3, 6 and 9, since the two-byte and three-byte characters
  // would push the later columns to the right.
  EXPECT_EQ(columns, (std::vector<uint32_t>{3, 5, 6}));
}

TEST_F(StringLiteralTest, LineSplicesInsideTheTokenDisappear) {
  // The text holds a backslash followed by a newline, which must vanish, and an escaped backslash,
  // which must become one. The second argument sets NeedsCleaning on the token, marking that its
  // spelling contains a splice.
  std::vector<Token> tokens = tokensOf("\"ab\\\ncd\\\\\"", true);
  StringLiteral literal(tokens.data(), 1, *engine_);
  EXPECT_FALSE(literal.hadError);
  EXPECT_EQ(valueOf(literal), "abcd\\");
}

TEST_F(StringLiteralTest, TheTextCanBeTakenOver) {
  std::vector<Token> tokens = tokensOf("\"name.cg\"");
  TextBlock taken;
  {
    // The inner scope destroys the literal before the text is read below, so the check holds only
    // if takeText really passes ownership to the caller. Afterwards the literal's own pointer must
    // be null.
    StringLiteral literal(tokens.data(), 1, *engine_);
    taken = literal.takeText();
    EXPECT_EQ(literal.text, nullptr);
  }
  EXPECT_STREQ(taken.get(), "name.cg");
}

TEST_F(StringLiteralTest, ATokenWithoutQuotesIsAnInternalError) {
  SourceLocation location = place("abc");
  Token token(TokenStringLiteral, location, 3);
  // The token claims to be a string but spans the bare letters abc. The constructor relies on the
  // lexer having included the quotes and treats their absence as an internal error, not as a
  // message to the user.
  EXPECT_EQ(fatalCodeOf([&] { StringLiteral literal(&token, 1, *engine_); }), FatalInternal);
}

} // namespace
