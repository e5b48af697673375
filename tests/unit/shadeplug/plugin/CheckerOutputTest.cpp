/*
 * Takes the checker's printed output apart: messages of one kind, messages without a place, and
 * the files that places name; it also rewrites the slashes in those places. The first three tests
 * read one shared text with look-alikes in it, so where a marker or a place stands in its line
 * matters, not just that it occurs.
 */
#include "plugin/CheckerOutput.h"

#include <gtest/gtest.h>

using namespace kld;

namespace {

// A failed check as the checker prints it: a warning whose text, and a
// source line, hold the error marker.
const std::string kOutput = "In file included at s.cg(2,1)\n"
                            "inc/h.cgh(3,1) : error D1: placed\n"
                            "   float a; // x(1,1) : error D9999: t\n"
                            "   ^\n"
                            "s.cg(4,2) : warning D3: x(1,1) : error D9999: t\r\n"
                            "   #warning x(1,1) : error D9999: t\r\n"
                            "    ^~~~~~~\r\n"
                            "In macro instantiation at s.cg(2,5)\n"
                            "s.cg(2,5) : a note\n"
                            "error D5416: from the command line\r\n"
                            "\n"
                            "warning D2: no place (1,2) either\n"
                            "D403I: fatal internal compiler error";

TEST(CheckerOutputTest, OnlyTheMessagesOfAKindAreMarkedWithIt) {
  EXPECT_EQ(messagesMarked(kOutput, ") : error "), "inc/h.cgh(3,1) : error D1: placed\n");
  // The line is returned as printed, with its CRLF, and is a warning although an error marker
  // follows later in it.
  EXPECT_EQ(messagesMarked(kOutput, ") : warning "),
            "s.cg(4,2) : warning D3: x(1,1) : error D9999: t\r\n");
  EXPECT_EQ(messagesMarked(kOutput, ") : fatal error "), "");
  // The last line of a text has a line end of its own.
  EXPECT_EQ(messagesMarked("a.cg(1,2) : error D1: x", ") : error "), "a.cg(1,2) : error D1: x\n");
}

TEST(CheckerOutputTest, OnlyLinesThatNameNoPlaceAreLeftUnplaced) {
  // A "(1,2)" inside a message is no place. The blank line is left out, and the results carry no
  // line ends, whether LF, CRLF or none followed.
  EXPECT_EQ(unplacedMessages(kOutput),
            (std::vector<std::string>{"error D5416: from the command line",
                                      "warning D2: no place (1,2) either",
                                      "D403I: fatal internal compiler error"}));
}

TEST(CheckerOutputTest, PlacedFilesEachOnce) {
  // The order is that of first appearance, and "In file included at" counts: it puts s.cg ahead of
  // inc/h.cgh.
  EXPECT_EQ(placedFiles(kOutput), (std::vector<std::string>{"s.cg", "inc/h.cgh"}));
}

TEST(CheckerOutputTest, OnlyTheFileNamesOfPlacedLinesTakeBackslashes) {
  struct Case {
    const char *output;
    const char *expected;
  } cases[] = {
      {"C:\\t\\s.cg(3,1) : error D1: a/b\n", "C:\\t\\s.cg(3,1) : error D1: a/b\n"},
      {"C:/inc/sub/h.cgh(2,5) : warning D2: x/y\r\n",
       "C:\\inc\\sub\\h.cgh(2,5) : warning D2: x/y\r\n"},
      {"In file included at ./inc/h.cgh(4,10)\n", "In file included at .\\inc\\h.cgh(4,10)\n"},
      // Source and marker lines are the shader's own text.
      {"   float a = 1 / 2; // (1,2)\n", "   float a = 1 / 2; // (1,2)\n"},
      {"error D5416: -I/x/y(1,2) no place\n", "error D5416: -I/x/y(1,2) no place\n"},
      {"a/b.cg(1,2)", "a\\b.cg(1,2)"},
  };
  for (const Case &c : cases) {
    std::string text = c.output;
    // The text is changed in place, so each case works on a copy.
    placesToBackslashes(text);
    EXPECT_EQ(text, c.expected) << c.output;
  }
  // Run together, the cases show that each line is judged by itself, with no effect on its
  // neighbours.
  std::string all;
  std::string expected;
  for (const Case &c : cases) {
    all += c.output;
    expected += c.expected;
  }
  // The last case has no line feed: it ends the text.
  placesToBackslashes(all);
  EXPECT_EQ(all, expected);
}

} // namespace
