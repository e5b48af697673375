/*
 * Runs byte-level text handling through tables of inputs and expected results: mark detection, the
 * UTF-16 guess for unmarked text, UTF-8 decoding, copying and encoding, column widths, and the
 * expansion of source and marker lines. A loop hands the rows to the function under test and
 * attaches the row's label or code unit to most failures, so one bad row does not hide the rest.
 * Results come back partly through reference or pointer arguments, which the loops preset to a
 * value that would fail if left untouched. The tests share no changing state and can run in any
 * order.
 */
#include "diagnostics/TextEncoding.h"

#include "support/Allocator.h"
#include "support/ThreadSlots.h"

#include <gtest/gtest.h>

#include <string>

using namespace shadelint;

namespace {

struct MarkCase {
  const char *label;
  // A string built from a bare literal ends at its first NUL, so the UTF-32 rows pass a length;
  // without it FF FE 00 00 would shrink to FF FE, the UTF-16 mark. Literals are split before a
  // letter such as 'a' because a hex escape swallows every hex digit that follows.
  std::string bytes;
  TextEncoding encoding;
  uint8_t markLength;
};

// Every byte-order mark, the near misses next to them, and texts shorter than
// the mark they begin.
const MarkCase kMarkCases[] = {
    {"plain text", "int x;", EncodingNone, 0},
    {"empty", "", EncodingNone, 0},
    {"UTF-1",
     "\xF7\x64\x4C"
     "a",
     EncodingUtf1, 3},
    {"UTF-7 +", "\x2B\x2F\x76\x2B", EncodingUtf7, 4},
    {"UTF-7 /", "\x2B\x2F\x76\x2F", EncodingUtf7, 4},
    {"UTF-7 8", "\x2B\x2F\x76\x38", EncodingUtf7, 4},
    {"UTF-7 9", "\x2B\x2F\x76\x39", EncodingUtf7, 4},
    {"UTF-7 lookalike", "\x2B\x2F\x76\x41", EncodingNone, 0},
    {"UTF-8",
     "\xEF\xBB\xBF"
     "ab",
     EncodingUtf8, 3},
    {"UTF-8 cut short", "\xEF\xBB", EncodingNone, 0},
    {"UTF-16 BE", "\xFE\xFF\x00\x41", EncodingUtf16BigEndian, 2},
    {"UTF-16 LE", "\xFF\xFE\x41\x00", EncodingUtf16LittleEndian, 2},
    {"UTF-16 LE empty", "\xFF\xFE", EncodingUtf16LittleEndian, 2},
    {"UTF-16 LE odd", "\xFF\xFE\x00", EncodingUtf16LittleEndian, 2},
    {"UTF-32 BE", std::string("\x00\x00\xFE\xFF", 4), EncodingUtf32BigEndian, 4},
    {"UTF-32 BE cut short", std::string("\x00\x00\xFE", 3), EncodingNone, 0},
    {"UTF-32 LE", std::string("\xFF\xFE\x00\x00", 4), EncodingUtf32LittleEndian, 4},
    {"UTF-EBCDIC", "\xDD\x73\x66\x73", EncodingUtfEbcdic, 4},
    {"UTF-EBCDIC lookalike", "\xDD\x73\x66\x74", EncodingNone, 0},
    {"SCSU", "\x0E\xFE\xFF", EncodingScsu, 3},
    {"BOCU-1 with FF", "\xFB\xEE\x28\xFF", EncodingBocu1, 4},
    {"BOCU-1 without FF",
     "\xFB\xEE\x28"
     "a",
     EncodingBocu1, 3},
    {"BOCU-1 alone", "\xFB\xEE\x28", EncodingBocu1, 3},
};

TEST(TextEncoding, DetectsEveryMarkOverAKnownLength) {
  for (const MarkCase &c : kMarkCases) {
    // 99 is no mark's length, so the rows expecting 0 also prove that the length is written when
    // no mark is found.
    uint8_t length = 99;
    EXPECT_EQ(detectEncoding(c.bytes.c_str(), c.bytes.size(), length), c.encoding) << c.label;
    EXPECT_EQ(length, c.markLength) << c.label;
    TextEncoding orDefault = detectEncodingOrDefault(c.bytes.c_str(), c.bytes.size(), length);
    // The second entry point differs in one result: where no mark is found it answers UTF-8
    // instead of EncodingNone.
    EXPECT_EQ(orDefault, c.encoding == EncodingNone ? EncodingUtf8 : c.encoding) << c.label;
  }
}

// This overload takes no size and has the terminator as its only bound. The answer can therefore
// differ from the sized call: FF FE alone is UTF-16 little-endian above and UTF-32 little-endian
// here.
TEST(TextEncoding, NulTerminatedScanReadsBytesFromANulAsZero) {
  uint8_t length = 99;
  // A text starting with NUL matches nothing, so UTF-32 big-endian is unseen.
  EXPECT_EQ(detectEncoding(std::string("\x00\x00\xFE\xFF", 4).c_str(), length), EncodingNone);
  EXPECT_EQ(length, 0);
  EXPECT_EQ(detectEncodingOrDefault("", length), EncodingUtf8);
  // FF FE then the terminator reads as FF FE 00 00.
  EXPECT_EQ(detectEncoding("\xFF\xFE", length), EncodingUtf32LittleEndian);
  // The third byte is 0x41, not zero, which rules out the four-byte UTF-32 mark and leaves the
  // two-byte one.
  EXPECT_EQ(detectEncoding("\xFF\xFE\x41", length), EncodingUtf16LittleEndian);
  // The optional fourth byte of this mark is FF. Here the terminator stands in its place, so the
  // length stays 3.
  EXPECT_EQ(detectEncoding("\xFB\xEE\x28", length), EncodingBocu1);
  EXPECT_EQ(length, 3);
  EXPECT_EQ(detectEncoding("\xEF\xBB\xBFx", length), EncodingUtf8);
  EXPECT_EQ(length, 3);
}

// Widens ASCII to UTF-16 without a mark by pairing each character with a zero byte: "ab" gives 61
// 00 62 00 in little-endian order and 00 61 00 62 in big-endian. Input outside ASCII would not
// give valid units, since the high byte is fixed at zero.
std::string utf16(const std::string &ascii, bool bigEndian) {
  std::string out;
  for (char c : ascii) {
    out += bigEndian ? '\0' : c;
    out += bigEndian ? c : '\0';
  }
  return out;
}

// A text without a mark reads as UTF-16 only when four, and a quarter, of its
// units are ASCII in one byte order; UTF-8 and Latin-1 text never does.
TEST(TextEncoding, GuessesUtf16WithoutAMarkOnlyFromItsNulBytes) {
  const std::string code = "float4 main() : COLOR { return 1; }\n";
  // Eight CJK characters a line, no NUL byte in them.
  std::string japanese;
  // Each pass adds one two-byte unit, so three copies give 24 units that count as ASCII in neither
  // byte order. With 8 ASCII units the total is 32 and 4 * 8 reaches it; with 7 the total is 31
  // and 4 * 7 = 28 falls short.
  for (int i = 0; i < 8; ++i)
    japanese += "\x30\x42";
  const struct {
    const char *label;
    std::string bytes;
    TextEncoding expected;
  } cases[] = {
      {"LE code", utf16(code, false), EncodingUtf16LittleEndian},
      {"BE code", utf16(code, true), EncodingUtf16BigEndian},
      {"LE four letters", utf16("abcd", false), EncodingUtf16LittleEndian},
      {"LE three letters", utf16("abc", false), EncodingNone},
      {"LE odd byte at the end", utf16(code, false) + "x", EncodingUtf16LittleEndian},
      // 8 ASCII units of 32: a quarter; then 7 of 31.
      {"LE, a quarter ASCII",
       utf16("// a\n", false) + japanese + japanese + japanese + utf16("x;\n", false),
       EncodingUtf16LittleEndian},
      {"LE, under a quarter ASCII",
       utf16("// \n", false) + japanese + japanese + japanese + utf16("x;\n", false), EncodingNone},
      {"UTF-8 code", code, EncodingNone},
      {"UTF-8 Japanese", "// \xE6\x97\xA5\xE6\x9C\xAC\n" + code, EncodingNone},
      {"Latin-1", "// caf\xE9 na\xEFve\n" + code, EncodingNone},
      {"UTF-8 with stray NULs", "// a\n" + std::string("x\0y\0z\0", 6) + code, EncodingNone},
      {"NUL bytes only", std::string(8, '\0'), EncodingNone},
      {"one byte", "a", EncodingNone},
      {"empty", "", EncodingNone},
      // The same count in both orders decides nothing.
      {"both orders alike", std::string("a\0\0a", 4), EncodingNone},
  };
  for (const auto &c : cases)
    EXPECT_EQ(guessUnmarkedUtf16(c.bytes.data(), c.bytes.size()), c.expected) << c.label;
}

// One call of the decoder. When ok is false, value is the replacement: '?' in general, but 0 when
// a NUL follows the bad bytes, so the end of the text stays visible to the caller.
struct DecodeCase {
  const char *label;
  std::string bytes; // followed by the string's own NUL
  uint32_t value;
  bool ok;
  // Bytes the cursor moves over. The byte that breaks a sequence is left for the next call: E2 82
  // 'A' consumes 2, and 'A' is still to be read.
  size_t consumed;
};

// ok means well formed in shape, not the shortest form: C0 BB decodes to 0x3B and a surrogate in
// three bytes passes. Five- and six-byte forms are rejected, yet consumed whole, so they give one
// '?' and not one per byte.
const DecodeCase kDecodeCases[] = {
    {"ASCII", "A", 0x41, true, 1},
    {"two bytes", "\xC3\xA9", 0xE9, true, 2},
    {"overlong two bytes", "\xC0\xBB", 0x3B, true, 2},
    {"three bytes", "\xE2\x82\xAC", 0x20AC, true, 3},
    {"surrogate in three bytes", "\xED\xA0\x80", 0xD800, true, 3},
    {"four bytes", "\xF0\x9F\x98\x80", 0x1F600, true, 4},
    {"stray continuation", "\x80x", '?', false, 1},
    {"stray continuation before NUL", "\xBF", 0, false, 1},
    {"two-byte lead before ASCII",
     "\xC3"
     "A",
     '?', false, 1},
    {"two-byte lead before NUL", "\xC3", 0, false, 1},
    {"three bytes cut by ASCII",
     "\xE2\x82"
     "A",
     '?', false, 2},
    {"three bytes cut by NUL", "\xE2\x82", 0, false, 2},
    {"four bytes cut by ASCII",
     "\xF0\x9F\x98"
     "A",
     '?', false, 3},
    {"five-byte form",
     "\xF8\x88\x80\x80\x80"
     "A",
     '?', false, 5},
    {"five-byte lead alone",
     "\xF8"
     "A",
     '?', false, 1},
    {"six-byte form",
     "\xFC\x84\x80\x80\x80\x80"
     "A",
     '?', false, 6},
    {"FE",
     "\xFE"
     "A",
     '?', false, 1},
    {"FF",
     "\xFF"
     "A",
     '?', false, 1},
};

TEST(TextEncoding, DecodesAndRepairsEveryMalformedForm) {
  for (const DecodeCase &c : kDecodeCases) {
    const char *cursor = c.bytes.c_str();
    // Starts as the opposite of the expected flag, so a decoder that forgets to set it fails in
    // good and bad rows alike.
    bool ok = !c.ok;
    EXPECT_EQ(decodeUtf8(cursor, ok), c.value) << c.label;
    EXPECT_EQ(ok, c.ok) << c.label;
    EXPECT_EQ(size_t(cursor - c.bytes.c_str()), c.consumed) << c.label;
  }
}

// One call of the copier: changed is its return value, control its optional report. Both follow
// the decoded character, not the raw bytes: C0 87 decodes to 0x07, so it is rewritten as one byte
// and also reported as a control character.
struct CopyCase {
  const char *label;
  std::string input;
  std::string output;
  bool changed;
  bool control;
};

// Tab, line feed, carriage return and delete are not reported as control characters. In the cut
// sequence the 'x' is missing from the output because one call writes one character.
const CopyCase kCopyCases[] = {
    {"ASCII", "A", "A", false, false},
    {"tab", "\t", "\t", false, false},
    {"line feed", "\n", "\n", false, false},
    {"carriage return", "\r", "\r", false, false},
    {"delete", "\x7F", "\x7F", false, false},
    {"bell", "\x07", "\x07", false, true},
    {"0x01", "\x01", "\x01", false, true},
    {"0x08", "\x08", "\x08", false, true},
    {"vertical tab", "\x0B", "\x0B", false, true},
    {"form feed", "\x0C", "\x0C", false, true},
    {"0x0E", "\x0E", "\x0E", false, true},
    {"0x1F", "\x1F", "\x1F", false, true},
    {"two bytes", "\xC3\xA9", "\xC3\xA9", false, false},
    {"three bytes", "\xE3\x81\x82", "\xE3\x81\x82", false, false},
    {"four bytes", "\xF0\x90\x80\xBB", "\xF0\x90\x80\xBB", false, false},
    {"overlong letter", "\xC1\x81", "A", true, false},
    {"overlong bell", "\xC0\x87", "\x07", true, true},
    {"overlong four bytes", "\xF0\x80\x80\xBB", ";", true, false},
    {"stray continuation", "\x80", "?", true, false},
    {"cut sequence",
     "\xE3\x81"
     "x",
     "?", true, false},
};

TEST(TextEncoding, CopiesOneCharacterAndSaysWhetherItChanged) {
  for (const CopyCase &c : kCopyCases) {
    const char *source = c.input.c_str();
    char out[8] = {};
    char *destination = out;
    bool control = !c.control;
    EXPECT_EQ(copyUtf8Char(source, destination, &control), c.changed) << c.label;
    // The string runs from the buffer's start to the moved pointer, so this checks the bytes
    // written and how far destination advanced.
    EXPECT_EQ(std::string(out, destination), c.output) << c.label;
    EXPECT_EQ(control, c.control) << c.label;
  }
}

// The values sit on both sides of each change in length: 0x7F and 0x80, 0x7FF and 0x800, 0xFFFF
// and 0x10000. For 0x80 the lead byte is C0 | (0x80 >> 6) = C2 and the low six bits give 80.
TEST(TextEncoding, EncodesUnitsAndCodePoints) {
  struct {
    uint32_t unit;
    std::string bytes;
  } cases[] = {
      {0x41, "A"},
      {0x7F, "\x7F"},
      {0x80, "\xC2\x80"},
      {0x7FF, "\xDF\xBF"},
      {0x800, "\xE0\xA0\x80"},
      {0xD800, "\xED\xA0\x80"}, // surrogates are written one by one
      {0xFFFF, "\xEF\xBF\xBF"},
      {0x10000, "\xF0\x90\x80\x80"},
      {0x1F600, "\xF0\x9F\x98\x80"},
  };
  for (const auto &c : cases) {
    char out[8] = {};
    char *cursor = out;
    encodeUtf8(cursor, c.unit);
    EXPECT_EQ(std::string(out, cursor), c.bytes) << std::hex << c.unit;
    // The predicted length has to match what encodeUtf8 writes, or space reserved from it would be
    // wrong.
    EXPECT_EQ(utf8Length(c.unit), c.bytes.size()) << std::hex << c.unit;
    const char *back = out;
    bool ok = false;
    EXPECT_EQ(decodeUtf8(back, ok), c.unit);
    EXPECT_TRUE(ok);
  }
}

// The values straddle the edges of the two-column ranges 0x3040-0x9FFF, 0xAC00-0xD7FF and
// 0xF900-0xFAFF. LanguageNone measures like Japanese; English gives one column even to the wide
// ones.
TEST(TextEncoding, DisplayWidthCountsWideRangesOutsideEnglish) {
  struct {
    uint32_t unit;
    unsigned width;
  } cases[] = {
      {'A', 1},    {0xE9, 1},   {0x303F, 1}, {0x3040, 2}, {0x3042, 2},
      {0x9FFF, 2}, {0xA000, 1}, {0xABFF, 1}, {0xAC00, 2}, {0xD7FF, 2},
      {0xD800, 1}, {0xF8FF, 1}, {0xF900, 2}, {0xFAFF, 2}, {0xFB00, 1},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(displayWidth(c.unit, LanguageJapanese), c.width) << std::hex << c.unit;
    EXPECT_EQ(displayWidth(c.unit, LanguageNone), c.width) << std::hex << c.unit;
    EXPECT_EQ(displayWidth(c.unit, LanguageEnglish), 1u) << std::hex << c.unit;
  }
}

// The parallel text goes in without a length, so it must cover the line byte for byte; the rows
// keep both equally long.
std::string expand(const std::string &line, const std::string &parallel, bool utf8,
                   uint32_t &width) {
  return expandDisplayLine(line.data(), line.data() + line.size(), width, parallel.data(), utf8);
}

// The parallel text supplies the output and the line decides its layout. A tab becomes four
// spaces, not padding to a tab stop, and replaces the mark beneath it. With utf8 set, a multi-byte
// character keeps one mark: "~~~^" under a three-byte character and 'x' shrinks to "~^".
TEST(TextEncoding, ExpandsSourceAndMarkerLines) {
  struct {
    const char *label;
    std::string line;
    std::string parallel;
    bool utf8;
    std::string expected;
  } cases[] = {
      {"source line with a tab", "a\tb", "a\tb", false, "a    b"},
      {"marker under a tab", "a\tb", "^~~", true, "^    ~"},
      {"leading tab", "\tx", "~^", true, "    ^"},
      {"two-byte character in the source line", "\xC3\xA9=1", "\xC3\xA9=1", false, "\xC3\xA9=1"},
      {"two-byte character under the marker", "\xC3\xA9=1", "^^~~", true, "^~~"},
      {"wide character under the marker", "\xE3\x81\x82x", "~~~^", true, "~^"},
      {"four-byte character under the marker", "\xF0\x9F\x98\x80x", "~~~~^", true, "~^"},
      {"mark byte above 0x7F", "ab", "\xC3^", true, "?^"},
      {"NUL in the source line", std::string("a\0b", 3), std::string("a\0b", 3), false, "a b"},
      {"malformed byte under the marker",
       "a\x80"
       "b",
       "~^~", true, "~^~"},
      {"sequence cut by the line end", "a\xE3\x81", "^~~", true, "^~"},
      {"empty", "", "", true, ""},
  };
  for (const auto &c : cases) {
    uint32_t width = 99;
    EXPECT_EQ(expand(c.line, c.parallel, c.utf8, width), c.expected) << c.label;
    // The width counts output bytes, not columns: the source row C3 A9 '=' '1' gives 4 although it
    // shows three characters.
    EXPECT_EQ(width, c.expected.size()) << c.label;
  }
}

} // namespace
