#include "support/Fletcher32.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

using namespace shadelint;

namespace {

// Expected values were computed independently with a short Python model of
// the checksum (16-bit little-endian words, folds after each 360 words).
TEST(Fletcher32, KnownTexts) {
  struct Case {
    const char *text;
    uint32_t seed;
    uint32_t expected;
  } cases[] = {
      {"", 0, 0},
      {"", 0x12345678u, 0x12345678u}, // no words, no fold
      {"abc", 0, 0xC52562C4u},        // words 0x6261 and 0x0063
      {"remove dead code", 0xFFFFFFFFu, 0xB7E6F507u},
      {"The quick brown fox jumps over the lazy dog", 0, 0x53CD5B8Du},
  };
  for (const Case &c : cases)
    EXPECT_EQ(fletcher32(c.text, std::strlen(c.text), c.seed), c.expected) << c.text;
}

TEST(Fletcher32, FoldsOncePerBlockAndNeverAfter) {
  // The first sum ends at 0x10000 and the second sum's 0x10000 falls off the
  // top: a final fold would give another result.
  const unsigned char carry[] = {0xFF, 0xFF, 0x01, 0x00};
  EXPECT_EQ(fletcher32(carry, sizeof carry, 0x0000FFFFu), 0x00010000u);

  std::vector<unsigned char> pattern(1000);
  for (size_t i = 0; i < pattern.size(); ++i)
    pattern[i] = static_cast<unsigned char>(i * 7 + 3);
  EXPECT_EQ(fletcher32(pattern.data(), pattern.size(), 0), 0xD11DC516u);
  EXPECT_EQ(fletcher32(pattern.data(), pattern.size(), 0x12345678u), 0xC65A1B8Fu);

  // 721 words of 0xFFFE: blocks of 361 words would give 0x0742FD2E.
  std::vector<unsigned char> heavy;
  for (int i = 0; i < 721; ++i) {
    heavy.push_back(0xFE);
    heavy.push_back(0xFF);
  }
  EXPECT_EQ(fletcher32(heavy.data(), heavy.size(), 0), 0x0743FD2Eu);
}

TEST(Fletcher32, HashWordChecksumsTheLittleEndianBytes) {
  EXPECT_EQ(hashWord(0xDEADBEEFu, 0), 0x5C8D9D9Du);
  const unsigned char bytes[] = {0xEF, 0xBE, 0xAD, 0xDE};
  for (uint32_t seed : {0u, 1u, 0xFFFFFFFFu, 0xC52562C4u})
    EXPECT_EQ(hashWord(0xDEADBEEFu, seed), fletcher32(bytes, sizeof bytes, seed)) << seed;
  // Chaining continues from the previous result.
  EXPECT_EQ(hashWord(0x00636261u, 0), fletcher32("abc", 4, 0));
}

} // namespace
