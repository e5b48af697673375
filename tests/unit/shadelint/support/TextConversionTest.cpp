#include "support/Allocator.h"
#include "support/TextConversion.h"

#include <gtest/gtest.h>

#include <string>

using namespace shadelint;

namespace {

TEST(TextConversion, Utf16ArgumentsBecomeUtf8) {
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
  };
  for (const Case &c : cases) {
    char *converted = utf16ToUtf8(c.in.c_str());
    EXPECT_EQ(std::string(converted), c.out);
    release(converted);
  }
}

} // namespace
