#include "support/TextConversion.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace shadelint;

namespace {

TEST(TextConversion, Utf16BecomesUtf8) {
  struct Case {
    std::u16string in;
    std::string out;
  };
  const Case cases[] = {
      {u"", ""},
      {u"-profile", "-profile"},
      {u"\u00e9", "\xc3\xa9"},
      {u"\u30d5\u30a1\u30a4\u30eb.cg", "\xe3\x83\x95\xe3\x82\xa1\xe3\x82\xa4\xe3\x83\xab.cg"},
      // A pair is one character outside the basic plane.
      {u"\U0001F600", "\xf0\x9f\x98\x80"},
      // A lone surrogate keeps its three-byte form, so nothing is lost.
      {std::u16string(1, char16_t(0xD800)) + u"x", "\xed\xa0\x80x"},
      {std::u16string(1, char16_t(0xDC00)), "\xed\xb0\x80"},
      {std::u16string(1, char16_t(0xD800)), "\xed\xa0\x80"},
  };
  for (const Case &c : cases)
    EXPECT_EQ(utf16ToUtf8(c.in), c.out) << c.out;
}

TEST(TextConversion, Utf8BecomesUtf16WithOneQuestionMarkPerMalformedSequence) {
  struct Case {
    std::string in;
    std::u16string out;
  };
  const Case cases[] = {
      {"", u""},
      {"a/b.cg", u"a/b.cg"},
      {"\xc3\xa9", u"\u00e9"},
      {"\xe3\x83\x95", u"\u30d5"},
      {"\xf0\x9f\x98\x80", u"\U0001F600"},
      // A sequence cut short is one '?' that never swallows the next character.
      {"\xe3\x83x", u"?x"},
      {"\xc3", u"?"},
      // A stray continuation byte, a byte that starts nothing, a withdrawn long form.
      {"\x80z", u"?z"},
      {"\xfe", u"?"},
      {"\xf8\x88\x80\x80\x80!", u"?!"},
      // What UTF-16 cannot carry.
      {"\xf7\xbf\xbf\xbf", u"?"},
      // Embedded NULs are text like any other.
      {std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
  };
  for (const Case &c : cases)
    EXPECT_EQ(utf8ToUtf16(c.in), c.out) << c.in;
}

TEST(TextConversion, BoundedDecodingNeverReadsPastTheEnd) {
  // The continuation bytes lie past the end: the lead byte alone is malformed.
  const char text[] = "\xe3\x83\x95";
  DecodedChar c = decodeUtf8At(text, text + 1);
  EXPECT_FALSE(c.ok);
  EXPECT_EQ(c.length, 1u);
  EXPECT_EQ(c.value, uint32_t('?'));
  c = decodeUtf8At(text, text + 3);
  EXPECT_TRUE(c.ok);
  EXPECT_EQ(c.length, 3u);
  EXPECT_EQ(c.value, 0x30D5u);
}

TEST(TextConversion, CutLengthNeverSplitsASequence) {
  struct Case {
    std::string text;
    size_t limit;
    size_t expected;
  };
  const std::string filler(4096, 'a');
  const Case cases[] = {
      {"short", 5, 5},
      {filler + "b", 4096, 4096},
      // A two-byte and a three-byte sequence across the limit move it back.
      {filler.substr(1) + "\xC3\xA9", 4096, 4095},
      {filler.substr(2) + "\xE2\x82\xAC", 4096, 4094},
      {filler.substr(1) + "\xE2\x82\xAC", 4096, 4095},
      // A sequence that ends right at the limit stays whole.
      {filler.substr(3) + "\xE2\x82\xAC" + "z", 4096, 4096},
      {"\xE2\x82\xAC", 3, 3},
      // Nothing whole fits: nothing is written.
      {"\xE2\x82\xAC", 2, 0},
      // Continuation bytes with no lead are not a sequence to keep whole.
      {"\x82\x82\x82", 2, 2},
  };
  for (const Case &c : cases)
    EXPECT_EQ(utf8CutLength(c.text.data(), c.limit), c.expected)
        << c.text.size() << " at " << c.limit;
}

} // namespace
