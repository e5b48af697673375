/*
 * Checks the low-level console helpers: formatted output to the two standard streams, colour
 * switching, bounded formatting and case-blind comparison. Output is captured around each call and
 * compared with the expected bytes.
 */
#include "diagnostics/Console.h"

#include "ConsoleText.h"

#include <gtest/gtest.h>

#include <string>

using namespace shadelint;

namespace {

TEST(Console, WritesFormattedTextUnchanged) {
  testing::internal::CaptureStdout();
  printStdout("%s(%u,%u) : %s\n", "a.cg", 3u, 14u, "\xe8\xad\xa6\xe5\x91\x8a");
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            consoleText("a.cg(3,14) : \xe8\xad\xa6\xe5\x91\x8a\n"));
}

TEST(Console, LongTextIsCutBelowTheBufferAndNeverInsideASequence) {
  // 16382 ASCII bytes then a three-byte character: the cut at 16383 would split it.
  std::string text(16382, 'a');
  text += "\xe3\x81\x82tail";
  testing::internal::CaptureStderr();
  printStderr("%s", text.c_str());
  std::string out = testing::internal::GetCapturedStderr();
  EXPECT_EQ(out, std::string(16382, 'a'));

  // Here 16380 + 3 = 16383 bytes fit exactly, so the whole character is kept and just "xyz" is
  // lost.
  std::string fits(16380, 'b');
  fits += "\xe3\x81\x82xyz";
  testing::internal::CaptureStderr();
  printStderr("%s", fits.c_str());
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            consoleText(std::string(16380, 'b') + "\xe3\x81\x82"));
}

TEST(Console, ColourIsNotWrittenToAPipe) {
  testing::internal::CaptureStderr();
  setConsoleColour(ColourRed, true);
  printStderr("error ");
  setConsoleColour(ColourDefault, true);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "error ");
}

TEST(Console, FormatTruncatedAlwaysTerminates) {
  char buffer[8];
  // Eight bytes hold seven characters and the terminator. The result is the length stored, 7, not
  // the 10 that snprintf would return for the full text.
  EXPECT_EQ(formatTruncated(buffer, sizeof buffer, "%s", "0123456789"), 7u);
  EXPECT_STREQ(buffer, "0123456");
  EXPECT_EQ(formatTruncated(buffer, sizeof buffer, "%d", 42), 2u);
  EXPECT_STREQ(buffer, "42");
}

TEST(Console, CompareIgnoreCase) {
  EXPECT_EQ(compareIgnoreCase("ORV_VP_hxt4", "orv_vp_HXT4"), 0);
  EXPECT_LT(compareIgnoreCase("abc", "abd"), 0);
  // With equal beginnings the longer string compares greater.
  EXPECT_GT(compareIgnoreCase("abc", "ab"), 0);
}

} // namespace
