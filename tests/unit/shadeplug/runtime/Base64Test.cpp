/*
 * Checks Base64 in both directions: encoding with padding and line breaks, and decoding that
 * passes over foreign bytes and stops at the buffer's capacity.
 */
#include "runtime/Base64.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

using namespace mirel;

namespace {

std::string encoded(const std::string &bytes, int lineLength = 76) {
  // Starting from old content shows that encoding replaces the string instead of appending, even
  // for empty input.
  std::string out = "stale";
  encodeBase64(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size(), out, lineLength,
               "\n");
  return out;
}

TEST(Base64Test, EncodesInLinesWithPadding) {
  const char lorem[] = "Lorem ipsum dolor sit amet, consectetuer adipiscing elit.";
  // sizeof counts the closing NUL, so 58 bytes are encoded: 57 fill the first line of 76
  // characters and the NUL alone becomes "AA==".
  std::string withNul(lorem, sizeof lorem);
  EXPECT_EQ(encoded(withNul),
            "TG9yZW0gaXBzdW0gZG9sb3Igc2l0IGFtZXQsIGNvbnNlY3RldHVlciBhZGlwaXNjaW5nIGVsaXQu\nAA==\n");
  std::string line57(57, 'x');
  std::string out = encoded(line57);
  // 57 bytes are 19 groups of three, giving 76 characters and a line end. A 58th byte starts a
  // second line.
  EXPECT_EQ(out.size(), 77u);
  EXPECT_EQ(out.back(), '\n');
  EXPECT_EQ(out.find('\n'), 76u);
  std::string out58 = encoded(std::string(58, 'x'));
  EXPECT_EQ(out58.substr(76), "\neA==\n");
  EXPECT_EQ(encoded(""), "");
  EXPECT_EQ(encoded("ab"), "YWI=\n");
  EXPECT_EQ(encoded("abcdefgh", 4), "YWJj\nZGVm\nZ2g=\n");
}

TEST(Base64Test, DecodesSkippingForeignBytes) {
  const char lorem[] = "Lorem ipsum dolor sit amet, consectetuer adipiscing elit.";
  std::string text =
      "TG9yZW0gaXBzdW0gZG9sb3Igc2l0IGFtZXQsIGNvbnNlY3RldHVlciBhZGlwaXNjaW5nIGVsaXQu\nAA==\n";
  std::vector<uint8_t> out(116);
  ASSERT_EQ(decodeBase64(text, out.data(), out.size()), 58u);
  EXPECT_EQ(std::memcmp(out.data(), lorem, 58), 0);

  // A lone "Y" holds six bits, too few for a byte, while "ZA" without padding still gives "d".
  // Padding in the middle is skipped and decoding goes on, and a small capacity cuts inside a
  // group of three.
  struct Case {
    const char *text;
    size_t capacity;
    const char *expected;
  } cases[] = {
      {"YW Jj\n", 16, "abc"}, {"YWI=", 16, "ab"},     {"YQ==", 16, "a"},
      {"YWJj", 2, "ab"},      {"YWJj", 1, "a"},       {"\xC3YWJj", 16, "abc"},
      {"Y", 16, ""},          {"YWJjZA", 16, "abcd"}, {"YWJj=ZGVm", 16, "abcdef"},
  };
  for (const Case &c : cases) {
    uint8_t buffer[16] = {};
    size_t written = decodeBase64(c.text, std::strlen(c.text), buffer, c.capacity);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(buffer), written), c.expected) << c.text;
  }
}

} // namespace
