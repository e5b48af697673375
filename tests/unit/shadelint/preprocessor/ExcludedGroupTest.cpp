#include "preprocessor/Preprocessor.h"

#include "ExpansionFixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace shadelint;
using namespace shadelint::testsupport;
using namespace std::string_literals;

namespace {

class ExcludedGroupTest : public ExpansionFixture {
protected:
  std::vector<uint32_t> numbers() const {
    std::vector<uint32_t> result;
    for (const Recorded &message : messages())
      result.push_back(message.number);
    return result;
  }
};

// An excluded group is passed over line by line; what decides where a
// directive can start is the same as for tokens read one by one.
struct ExcludedCase {
  std::string main;
  const char *expected;
  std::vector<uint32_t> messages;
};

TEST_F(ExcludedGroupTest, FindsDirectivesOnlyWhereALineStarts) {
  const ExcludedCase cases[] = {
      // Text that only looks like a directive.
      {"#if 0\n\"#else\"\n#else\ny\n#endif\n", "y", {}},
      {"#if 0\n'#'\n#else\ny\n#endif\n", "y", {}},
      {"#if 0\n/*\n#else\n*/\n#endif\nz\n", "z", {}},
      {"#if 0\n// one \\\n#else\n#endif\nz\n", "z", {}},
      // A comment, blanks or a stray character before '#' keep the line start.
      {"#if 0\n/* c */ #else\ny\n#endif\n", "y", {}},
      {"#if 0\n/* first\n second */ #else\ny\n#endif\n", "y", {}},
      {"#if 0\n \t\v\f#else\ny\n#endif\n", "y", {}},
      {"#if 0\n\xc3\xa9#else\ny\n#endif\n", "y", {}},
      // A token before it does not, even across a comment's line break.
      {"#if 0\na /*\n*/ #else\nb\n#endif\nc\n", "c", {}},
      {"#if 0\n## else\n#else\ny\n#endif\n", "y", {}},
      // Line splices join lines before anything else.
      {"#if 0\n\\\n#else\ny\n#endif\n", "y", {}},
      {"#if 0\nab\\\n#else\nz\n#endif\nw\n", "w", {}},
      {"#if 0\nab\\  \n#else\nz\n#endif\nw\n", "w", {}},
      // A literal or comment opener inside a literal opens nothing.
      {"#if 0\n\"/*\"\n#else\ny\n#endif\n", "y", {}},
      {"#if 0\n'\\''/*\n*/\n#else\ny\n#endif\n", "y", {}},
      // Unterminated literals end with their line.
      {"#if 0\n'\n#else\ny\n#endif\n", "y", {}},
      {"#if 0\n\"abc\n#else\ny\n#endif\n", "y", {}},
      // Every kind of line end.
      {"#if 0\r\nx\r\n#else\r\ny\r\n#endif\r\n", "y", {}},
      {"#if 0\rx\r#else\ry\r#endif\r", "y", {}},
      // A NUL ends a block comment as it does when tokens are read.
      {"#if 0\n/* \0\n#else */\ny\n#endif\n"s, "y", {3403}},
      // Nested groups and the messages of their directives.
      {"#if 0\n#if 1\n#else\n#endif\nz\n#else\ny\n#endif\n", "y", {}},
      {"#if 0\n#if 1\n#endif junk\n#endif\nz\n", "z", {3403}},
      {"#if 0\nx\n", "", {3421}},
      {"#if 0\nx /* open", "", {3421}},
  };
  for (const ExcludedCase &c : cases) {
    SCOPED_TRACE(c.main);
    EXPECT_EQ(preprocess(c.main), c.expected);
    EXPECT_EQ(numbers(), c.messages);
    restart();
  }
}

TEST_F(ExcludedGroupTest, KeptBlanksAroundAnExcludedGroupAreWritten) {
  EXPECT_EQ(preprocess("a\n#if 0\n  b /* c */\n#endif\n /* d */ e\n", ModePreprocessOnly),
            "a\n /* d */ e\n");
  EXPECT_TRUE(messages().empty());
}

// A guarded header is skipped the same way at every later include; its
// messages, and the ones of its own #endif, come every time.
TEST_F(ExcludedGroupTest, RepeatedSkipsGiveTheSameTokensAndMessages) {
  addFile("clean.h", "#ifndef CLEAN\n#define CLEAN\nclean\n#if 0\n#endif\n#endif   tail\n");
  addFile("noisy.h", "#ifndef NOISY\n#define NOISY\nnoisy\n#if 1\n#endif junk\n#endif\n");
  start("#include \"clean.h\"\n#include \"clean.h\"\n#include \"clean.h\"\n"
        "#include \"noisy.h\"\n#include \"noisy.h\"\n#include \"noisy.h\"\nend\n");
  EXPECT_EQ(render(readAll()), "clean noisy end");
  EXPECT_EQ(numbers(), (std::vector<uint32_t>{3403, 3403, 3403, 3403, 3403, 3403}));
}

TEST_F(ExcludedGroupTest, AGroupTakenWithoutAMessageIsSkippedStraightToItsEndif) {
  addFile("t.h", "#ifndef T\n#define T\nt\n#if 0\n#else\n#endif\n  /* c */ #endif x\n");
  start("#include \"t.h\"\n#include \"t.h\"\n#include \"t.h\"\nend\n");
  EXPECT_EQ(render(readAll()), "t end");
  EXPECT_EQ(numbers(), (std::vector<uint32_t>{3403, 3403, 3403}));
}

TEST_F(ExcludedGroupTest, TheGuardIsTestedAtEveryInclude) {
  addFile("g.h", "// guard\n#ifndef G\n#define G\ng\n#endif\n");
  start("#include \"g.h\"\n#include \"g.h\"\n#include \"g.h\"\n#undef G\n#include \"g.h\"\n"
        "#include \"g.h\"\nend\n");
  EXPECT_EQ(render(readAll()), "g g end");
  EXPECT_TRUE(messages().empty());
}

TEST_F(ExcludedGroupTest, GroupsWithElseOrElifAreDecidedAnewEachTime) {
  addFile("c.h", "#if V == 1\none\n#elif V == 2\ntwo\n#else\nother\n#endif\n");
  start("#define V 2\n#include \"c.h\"\n#include \"c.h\"\n#undef V\n#define V 3\n"
        "#include \"c.h\"\n#undef V\n#define V 1\n#include \"c.h\"\n");
  EXPECT_EQ(render(readAll()), "two two other one");
  EXPECT_TRUE(messages().empty());
}

} // namespace
