/*
 * Checks that lines given to LineBuffer become text that SourceManager can locate, and that long
 * console output arrives complete. appendLine hands back a location, which the manager resolves to
 * a chunk, an offset and a line number.
 */
#include "diagnostics/LineBuffer.h"
#include "diagnostics/ConsoleStreams.h"
#include "diagnostics/SourceManager.h"

#include "ConsoleText.h"

#include <gtest/gtest.h>

#include <string>

using namespace shadelint;

namespace {

TEST(LineBuffer, LinesGetInternalLocationsAndChunksGrowForLongLines) {
  SourceManager manager;
  SourceManager *sources = &manager;
  LineBuffer buffer(manager);
  LineBuffer *lines = &buffer;

  std::string longLine(5000, 'x');
  SourceLocation first, second, third;
  const char *copy = nullptr;
  lines->appendLine(longLine.data(), longLine.size(), first, copy);
  EXPECT_EQ(std::string(copy, 5001), longLine + "\n");
  EXPECT_STREQ(sources->fileNameOf(first), "<internal>");
  EXPECT_EQ(sources->bufferOf(sources->fileIdOf(first))->size(), 5001u);

  // A 5000-byte line fills its 5002-byte chunk: the next line needs a new one.
  lines->appendLine("a", 1, second, copy);
  EXPECT_NE(sources->fileIdOf(second), sources->fileIdOf(first));
  // The size is that of the whole chunk, not of the two bytes stored so far.
  EXPECT_EQ(sources->bufferOf(sources->fileIdOf(second))->size(), 4095u);
  EXPECT_EQ(second.offset, 0u);

  // Short lines share the chunk and follow each other.
  lines->appendLine("bc", 2, third, copy);
  EXPECT_EQ(sources->fileIdOf(third), sources->fileIdOf(second));
  // "a" and its added newline take offsets 0 and 1, so the next line starts at 2.
  EXPECT_EQ(third.offset, 2u);
  EXPECT_EQ(*sources->characterAt(third), 'b');
  EXPECT_EQ(sources->lineOf(third), 2u);
}

TEST(ConsoleStreams, LongWritesArriveWholeAndPadded) {
  std::string text(20000, 'a');
  text += "\xe3\x81\x82";
  testing::internal::CaptureStdout();
  stdoutStream().writeString(text.c_str());
  // Width 4 pads the 7 with three spaces on its right.
  stdoutStream().setWidth(4);
  stdoutStream().writeInt(7);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), consoleText(text + "7   "));
}

} // namespace
