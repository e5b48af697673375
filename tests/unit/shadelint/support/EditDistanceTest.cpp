/*
 * Pins editDistance to a count of single-byte insertions, deletions and substitutions and swaps of
 * adjacent bytes, over ranges given by pointer and length.
 */
#include "support/EditDistance.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace shadelint;

namespace {

// For "ca" and "abc", swapping to "ac" and then inserting b between the swapped bytes would cost
// 2. That second edit is not allowed, so 3 is expected.
TEST(EditDistance, OptimalStringAlignment) {
  struct Case {
    const char *a;
    const char *b;
    uint32_t distance;
  } cases[] = {
      {"colour", "color", 1}, // deletion
      {"color", "colour", 1}, // insertion
      {"abcd", "acbd", 1},    // adjacent transposition
      {"", "abc", 3},           {"abc", "", 3},          {"", "", 0},      {"float4", "float4", 0},
      {"Float", "float", 1},                                               // case matters
      {"kitten", "sitting", 3}, {"ab", "ba", 1},         {"ca", "abc", 3}, // a transposed pair is
                                                                           // not edited again
      {"tex2D", "tex3D", 1},    {"abcdef", "badcfe", 3}, // three separate transpositions
      {"\xe9t\xe9", "ete", 2},                           // bytes, not characters
  };
  for (const Case &c : cases)
    EXPECT_EQ(editDistance(c.a, std::strlen(c.a), c.b, std::strlen(c.b)), c.distance)
        << "'" << c.a << "' '" << c.b << "'";
}

TEST(EditDistance, UsesTheGivenLengthsNotTheTerminators) {
  // Only "pos" is compared, one insertion away from "pose".
  EXPECT_EQ(editDistance("position", 3, "pose", 4), 1u);
  // Bytes after an embedded NUL still count.
  EXPECT_EQ(editDistance("a\0b", 3, "a\0c", 3), 1u);
  EXPECT_EQ(editDistance("a\0b", 3, "ab", 2), 1u);
}

} // namespace
