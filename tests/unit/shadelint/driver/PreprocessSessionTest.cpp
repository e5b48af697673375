#include "driver/PreprocessSession.h"

#include <gtest/gtest.h>

#include <string>

using namespace shadelint;

namespace {

TEST(PreprocessSessionTest, OutputPiecesNeverSplitAUtf8Sequence) {
  struct Case {
    std::string text;
    size_t expected;
  };
  const std::string filler(kOutputPieceSize, 'a');
  const Case cases[] = {
      {"short", 5},
      {filler + "b", kOutputPieceSize},
      // A two-byte and a three-byte sequence across the limit move it back.
      {filler.substr(1) + "\xC3\xA9", kOutputPieceSize - 1},
      {filler.substr(2) + "\xE2\x82\xAC", kOutputPieceSize - 2},
      // A sequence that ends right at the limit stays whole.
      {filler.substr(3) + "\xE2\x82\xAC" + "z", kOutputPieceSize},
      // A NUL byte ends a piece: "%.*s" would stop there.
      {std::string("ab\0cd", 5), 2},
  };
  for (const Case &c : cases)
    EXPECT_EQ(outputPieceLength(c.text.data(), c.text.size()), c.expected) << c.text.size();
}

} // namespace
