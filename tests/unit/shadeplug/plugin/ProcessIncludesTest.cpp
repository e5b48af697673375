/*
 * Checks how include directives in shader text are replaced by the text of the named files, which
 * come from a map in memory instead of the disk. Tests go through expand, which returns the
 * changed text and leaves diagnostics in the fixture's error set. That set gathers entries for the
 * whole test, so loops over cases clear it before each one. The tests cover the framing with
 * #line, the lines errors are reported on, the depth limit and the hash of the included texts.
 */
#include "plugin/ProcessIncludes.h"
#include "plugin/CompilerCgKLD.h"
#include "runtime/PathNameUtility.h"

#include <gtest/gtest.h>

#include <map>

using namespace kld;

namespace {

std::map<std::string, std::string> &files() {
  static std::map<std::string, std::string> files;
  return files;
}

bool readFromMemory(const std::string &path, std::string &text) {
  // Only the last path component is looked up, so a search directory in front makes no difference:
  // "./includetest1.txt" finds "includetest1.txt".
  auto found = files().find(mirel::lastPathComponent(path));
  if (found == files().end())
    return false;
  text = found->second;
  return true;
}

class ProcessIncludesTest : public testing::Test {
protected:
  void SetUp() override {
    // The assignment replaces the whole map, so a file added by one test, such as self.txt, is
    // gone in the next.
    files() = {
        {"includetest1.txt", "aaa"},
        {"includetest2.txt", "ccc\n#include \"includetest1.txt\"\nddd"},
        {"includetest3.txt", "// line 1\n// line 2\n// line 3\n// line 4\n"},
    };
  }
  std::string expand(std::string text, uint32_t *hash = nullptr) {
    // The by-value copy is expanded in place. The 17 is the platform number that the diagnostics
    // must carry back.
    expandIncludes(text, {"."}, &readFromMemory, errors, hash, 17);
    return text;
  }
  ShaderDiagnosticSet errors;
};

TEST_F(ProcessIncludesTest, DirectivesBecomeFramedText) {
  struct Case {
    const char *input, *expected;
  } cases[] = {
      {"bbb\n#include \"includetest1.txt\"", "bbb\n#line 1\naaa\n#line 2\n"},
      {"bbb\n    #include \"includetest1.txt\"", "bbb\n    #line 1\naaa\n#line 2\n"},
      {"bbb\n#include \"includetest1.txt\"\n", "bbb\n#line 1\naaa\n#line 2\n\n"},
      {"bbb\n#include \"includetest2.txt\"",
       "bbb\n#line 1\nccc\n#line 1\naaa\n#line 2\n\nddd\n#line 2\n"},
      {"#include \"includetest1.txt\" trailing", "#line 1\naaa\n#line 1\n"},
      {"// #include \"includetest1.txt\"\n/* #include \"x\" */",
       "// #include \"includetest1.txt\"\n/* #include \"x\" */"},
  };
  for (const Case &c : cases) {
    errors.clear();
    EXPECT_EQ(expand(c.input), c.expected) << c.input;
    EXPECT_FALSE(errors.HasErrorsOrWarnings()) << c.input;
  }
}

TEST_F(ProcessIncludesTest, OtherSpellings) {
  for (const char *spelling : {"# include ", "#  include ", "#\tinclude "}) {
    errors.clear();
    EXPECT_EQ(expand(std::string(spelling) + "\"includetest1.txt\""), "#line 1\naaa\n#line 1\n")
        << spelling;
    EXPECT_FALSE(errors.HasErrorsOrWarnings());
  }
}

TEST_F(ProcessIncludesTest, ErrorsAreReportedOnTheirLines) {
  expand("\n#include \"includetest3.txt\"\n\n#include \"missing.txt\"\n\nfoobar\n"
         "#include \"includetest3.txt\"\n\n#include \"missing2.txt\"\n");
  ASSERT_TRUE(errors.HasErrorsOrWarnings());
  std::vector<ShaderDiagnostic> entries = errors.GetErrors();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].file.str(), "");
  EXPECT_EQ(entries[0].line, 4);
  EXPECT_EQ(entries[0].message.str(), "Can't find include file missing.txt");
  EXPECT_EQ(entries[1].line, 9);
  EXPECT_FALSE(entries[1].isWarning);
  EXPECT_EQ(entries[1].platform, 17);
}

TEST_F(ProcessIncludesTest, MalformedDirectivesAreWarningsAndStopLaterSpellings) {
  struct Case {
    const char *input, *message, *expected;
  } cases[] = {
      {"#include x\n# include \"includetest1.txt\"",
       "Malformed #include (no start quote found): #include x", "\n# include \"includetest1.txt\""},
      {"#include \"x\n", "Malformed #include (no end quote found): #include \"x", "\n"},
      {"#include \"\"\n", "Malformed #include (empty file name): #include \"\"", "\n"},
  };
  for (const Case &c : cases) {
    errors.clear();
    EXPECT_EQ(expand(c.input), c.expected) << c.input;
    std::vector<ShaderDiagnostic> entries = errors.GetErrors();
    ASSERT_EQ(entries.size(), 1u) << c.input;
    EXPECT_EQ(entries[0].message.str(), c.message);
    EXPECT_TRUE(entries[0].isWarning);
    EXPECT_EQ(entries[0].line, 1);
  }
  // A missing file does not stop the later spellings.
  errors.clear();
  EXPECT_EQ(expand("#include \"missing.txt\"\n# include \"includetest1.txt\""),
            "\n#line 1\naaa\n#line 2\n");
}

TEST_F(ProcessIncludesTest, DepthIsLimited) {
  files()["self.txt"] = "#include \"self.txt\"";
  std::string out = expand("#include \"self.txt\"");
  std::vector<ShaderDiagnostic> entries = errors.GetErrors();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].message.str(), "Maximum include depth reached");
  EXPECT_EQ(entries[0].line, 0);
  // Sixteen texts were expanded; the deepest keeps its directive.
  size_t directive = out.find("#include \"self.txt\"");
  ASSERT_NE(directive, std::string::npos);
  EXPECT_EQ(out.find("#include", directive + 1), std::string::npos);
  size_t frames = 0;
  // The search also ends when nothing more is found, since npos is greater than any directive
  // position.
  for (size_t at = out.find("#line 1\n"); at < directive; at = out.find("#line 1\n", at + 1))
    ++frames;
  EXPECT_EQ(frames, 16u);
}

TEST_F(ProcessIncludesTest, DistinctTextsAreHashedOnce) {
  // The first two outer texts differ but must hash alike, so neither the outer text nor a repeated
  // inclusion may count. The third includes another file and must differ.
  uint32_t once[4], twice[4], other[4];
  expand("#include \"includetest1.txt\"", once);
  expand("#include \"includetest1.txt\"\n#include \"includetest1.txt\"", twice);
  expand("#include \"includetest3.txt\"", other);
  EXPECT_EQ(std::vector<uint32_t>(once, once + 4), std::vector<uint32_t>(twice, twice + 4));
  EXPECT_NE(std::vector<uint32_t>(once, once + 4), std::vector<uint32_t>(other, other + 4));
}

} // namespace
