/*
 * Runs #include and #line through the whole preprocessor and checks the tokens, messages and
 * source locations that come out. Each test puts its files and search paths in place, starts a run
 * over main.cg and reads it to the end. Table tests call restart after each row, which drops
 * files, paths, messages and mode, so rows do not affect one another. Most included files hold a
 * single word, so the rendered text tells which file was entered and whether reading went on after
 * the directive.
 */
#include "diagnostics/SourceBuffer.h"
#include "diagnostics/SourceManager.h"
#include "preprocessor/Preprocessor.h"

#include "ExpansionFixture.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

using namespace shadelint;
using namespace shadelint::testsupport;

namespace {

// A main file, the files it can include, the search paths, and what comes out.
struct SearchCase {
  const char *main;
  std::vector<std::pair<std::string, std::string>> files;
  std::vector<const char *> searchPaths;
  const char *expected;
};

class IncludeDirectivesTest : public ExpansionFixture {
protected:
  // Call this before the run starts, since an include is looked up as soon as reading reaches it.
  void addFiles(const std::vector<std::pair<std::string, std::string>> &files) {
    for (const auto &[path, text] : files)
      addFile(path, text);
  }
  std::vector<std::string> messageTexts() const {
    std::vector<std::string> texts;
    for (const Recorded &message : messages())
      texts.push_back(message.text);
    return texts;
  }
  // One case of a table, in a fresh run: found without a message.
  void check(const SearchCase &c) {
    SCOPED_TRACE(c.main);
    addFiles(c.files);
    for (const char *path : c.searchPaths)
      addSearchPath(path);
    EXPECT_EQ(preprocess(c.main), c.expected);
    EXPECT_TRUE(messages().empty());
    // Without this, files and search paths of one row would still be found by the next.
    restart();
  }
};

TEST_F(IncludeDirectivesTest, SearchesTheIncludersDirectoryThenThePathsInOrder) {
  // The same name in three places, each with its own text, so the output shows which place won.
  const std::vector<std::pair<std::string, std::string>> everywhere = {
      {"a.h", "root"}, {"inc1/a.h", "one"}, {"inc2/a.h", "two"}};
  // In the last row the source text holds sub\b.h with one backslash: it separates directories and
  // is not read as an escape.
  const SearchCase cases[] = {
      {"#include \"a.h\"\n", everywhere, {"inc1", "inc2/"}, "root"},
      // An angled name skips the includer's directory.
      {"#include <a.h>\n", everywhere, {"inc1", "inc2/"}, "one"},
      {"#include <a.h>\n", everywhere, {"inc2", "inc1"}, "two"},
      {"#include \"a.h\"\n", {{"inc2/a.h", "two"}}, {"inc1", "inc2"}, "two"},
      // The includer is the file that holds the directive.
      {"#include \"sub/b.h\"\n",
       {{"sub/b.h", "#include \"c.h\"\n"}, {"sub/c.h", "beside"}, {"c.h", "root"}},
       {},
       "beside"},
      {"#include \"sub/b.h\"\n",
       {{"sub/b.h", "#include <c.h>\n"}, {"sub/c.h", "beside"}, {"inc1/c.h", "one"}},
       {"inc1"},
       "one"},
      // Either slash separates directories.
      {"#include \"sub\\b.h\"\n",
       {{"sub/b.h", "#include \"c.h\"\n"}, {"sub/c.h", "beside"}},
       {},
       "beside"},
  };
  for (const SearchCase &c : cases)
    check(c);
}

TEST_F(IncludeDirectivesTest, ReadsAFileOnceAndEntersItAtEveryInclude) {
  addFile("a.h", "a\n");
  addSearchPath(".");
  // Three spellings lead to one file: beside the includer, through "./", and through the search
  // path ".".
  start("#include \"a.h\"\n#include \"./a.h\"\n#include <a.h>\nend\n");
  std::vector<Token> tokens = readAll();
  EXPECT_EQ(render(tokens), "a a a end");
  EXPECT_TRUE(messages().empty());
  // The text is read from the file system once, though each include enters it under a file id of
  // its own, as the next check shows.
  EXPECT_EQ(files_.readsOf("a.h"), 1);

  std::set<int32_t> fileIds;
  for (size_t i = 0; i < 3; ++i)
    fileIds.insert(sm_->fileIdOf(tokens[i].location));
  EXPECT_EQ(fileIds.size(), 3u);
  uint32_t holders = 0;
  for (SourceBufferHolderCursor cursor = sm_->bufferHolders(); !cursor.atEnd(); cursor.advance())
    ++holders;
  // One holder for main.cg and one shared by the three entries of a.h.
  EXPECT_EQ(holders, 2u);
  // Each entry knows where it was included.
  EXPECT_EQ(sm_->lineOf(sm_->includeLocationOf(tokens[1].location)), 2u);
}

TEST_F(IncludeDirectivesTest, EndsTheRunWhenIncludesNestTooDeep) {
  // Each copy gives one "x" before it includes itself again, so the tokens count the copies that
  // were entered.
  addFile("self.h", "x\n#include \"self.h\"\n");
  start("#include \"self.h\"\nafter\n");
  std::vector<Token> tokens = readAll();
  // The main file and 255 copies fill the 256 places.
  EXPECT_EQ(tokens.size(), 255u);
  // The last token is "x" and not "after": the run stops at the limit instead of returning to the
  // including files.
  EXPECT_EQ(render({tokens.back()}), "x");
  EXPECT_EQ(numbers(), std::vector<uint32_t>{3426});
  // Column 2 is the word "include", just behind the '#'.
  EXPECT_EQ(messages()[0].column, 2u);
}

TEST_F(IncludeDirectivesTest, ReportsFilesThatCannotBeIncluded) {
  struct Case {
    const char *main;
    const char *expected;
    std::vector<std::string> texts;
  };
  const Case cases[] = {
      {"#include \"nope.h\"\n#include \"locked.h\"\nafter\n",
       "after",
       {"could not include file 'nope.h': file could not be found",
        "could not include file 'locked.h': permission denied"}},
      // An angled name keeps its blanks, a run of them or a comment as one.
      {"#include < a  b.h>\n#include <a/**/.h>\n",
       "",
       {"could not include file ' a b.h': file could not be found",
        "could not include file 'a .h': file could not be found"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.main);
    // Added again for each row because restart clears the files.
    files_.addUnreadable("locked.h");
    EXPECT_EQ(preprocess(c.main), c.expected);
    EXPECT_EQ(messageTexts(), c.texts);
    // At the name.
    ASSERT_FALSE(messages().empty());
    // "#include " takes columns 1 to 9, so the opening quote or angle bracket stands in column 10.
    EXPECT_EQ(messages()[0].column, 10u);
    restart();
  }
}

TEST_F(IncludeDirectivesTest, RecordsMissingFilesAsEmptyWhenAsked) {
  // The last argument turns a missing file into an empty one, so there is no message and reading
  // goes on.
  start("#include \"nope.h\"\nafter\n", ModeCg, true);
  EXPECT_EQ(render(readAll()), "after");
  EXPECT_TRUE(messages().empty());
  bool recorded = false;
  for (SourceBufferHolderCursor cursor = sm_->bufferHolders(); !cursor.atEnd(); cursor.advance()) {
    const SourceBuffer &buffer = *(*cursor).buffer;
    // The holder is found by the name as the directive wrote it; the flag catches the case where
    // no such holder exists, which the size check alone would miss.
    if (std::string(buffer.name) == "nope.h") {
      recorded = true;
      EXPECT_EQ(buffer.size(), 0u);
    }
  }
  EXPECT_TRUE(recorded);
}

TEST_F(IncludeDirectivesTest, TakesNamesFromMacros) {
  // In the S(N) row the extra macro level matters: S expands N to a.h before Q turns it into
  // "a.h", whereas Q(N) would give "N". The last row shows that macros are expanded between angle
  // brackets too.
  const SearchCase cases[] = {
      {"#define H \"a.h\"\n#include H\n", {{"a.h", "quoted"}}, {}, "quoted"},
      {"#define A <a.h>\n#include A\n", {{"inc/a.h", "angled"}}, {"inc"}, "angled"},
      {"#define B(x) <x.h>\n#include B(a)\n", {{"inc/a.h", "angled"}}, {"inc"}, "angled"},
      {"#define N a.h\n#define Q(x) #x\n#define S(x) Q(x)\n#include S(N)\n",
       {{"a.h", "stringized"}},
       {},
       "stringized"},
      {"#define D sub\n#include <D/a.h>\n", {{"inc/sub/a.h", "nested"}}, {"inc"}, "nested"},
  };
  for (const SearchCase &c : cases)
    check(c);
}

struct ErrorCase {
  const char *main;
  const char *expected;
  std::vector<uint32_t> messages;
};

TEST_F(IncludeDirectivesTest, ConsumesTheRestOfABadLine) {
  // A bad line gives at most one message, and "after" shows that the next line is untouched. Junk
  // behind a good name is only reported: the file is still entered, hence "a after".
  const ErrorCase cases[] = {
      {"#include\nafter\n", "after", {3425}},
      {"#include 42 \"a.h\"\nafter\n", "after", {3425}},
      {"#include <a.h\nafter\n", "after", {2402}},
      {"#include <\nafter\n", "after", {3425}},
      {"#include \"\" x\nafter\n", "after", {3425}},
      {"#include <> x\nafter\n", "after", {3425}},
      {"#include \"a.h\" junk\nafter\n", "a after", {3403}},
      // Stray characters and broken literals were reported by the lexer.
      {"#include $ x\nafter\n", "after", {}},
      {"#include \"a.h\nafter\n", "after", {2401}},
  };
  for (const ErrorCase &c : cases) {
    SCOPED_TRACE(c.main);
    // The file exists in every row, so a row without "a" in its output failed because of its line
    // and not because of a missing file.
    addFile("a.h", "a\n");
    EXPECT_EQ(preprocess(c.main), c.expected);
    EXPECT_EQ(numbers(), c.messages);
    restart();
  }
}

TEST_F(IncludeDirectivesTest, HandsTheParserATokenForEachInclude) {
  addFile("a.h", "a\n");
  // Set before start, which changes only the mode's kind and leaves this field alone.
  mode_.includeDirectiveTokens = 1;
  start("#include \"a.h\"\n#define H \"a.h\"\n#include H\n");
  std::vector<Token> tokens = readAll();
  // Two pairs, each a directive token followed by the "a" of the file it entered.
  ASSERT_EQ(tokens.size(), 4u);
  EXPECT_EQ(tokens[0].kind, TokenIncludeDirective);
  // The length covers the name with its quotes, "a.h" being five characters.
  EXPECT_EQ(tokens[0].length, 5u);
  EXPECT_EQ(sm_->expansionSite(tokens[0].location), (SourceRange{sm_->makeLocation(1, 9), 5}));
  EXPECT_EQ(render({tokens[1]}), "a");
  // A name that a macro supplied stands for the macro's use.
  EXPECT_EQ(tokens[2].kind, TokenIncludeDirective);
  EXPECT_EQ(tokens[2].length, 1u);
  EXPECT_EQ(sm_->lineOf(sm_->expansionUseLocation(tokens[2].location)), 3u);
  EXPECT_EQ(sm_->columnOf(sm_->expansionUseLocation(tokens[2].location)), 10u);
}

struct LineCase {
  const char *main;
  uint32_t line;        // of the token "tok"
  const char *fileName; // of the token "tok"
  std::vector<uint32_t> messages;
};

TEST_F(IncludeDirectivesTest, RenumbersAndRenamesLines) {
  const LineCase cases[] = {
      {"#line 10 \"x.cg\"\ntok\n", 10, "x.cg", {}},
      {"#line 5\n\ntok\n", 6, "main.cg", {}},
      {"#line 0x10\ntok\n", 16, "main.cg", {}},
      {"#line 3 \"a\\\\b.cg\"\ntok\n", 3, "a\\b.cg", {}},
      // A number alone keeps the name an earlier #line gave.
      {"#line 10 \"x.cg\"\n#line 20\ntok\n", 20, "x.cg", {}},
      {"#line 10 \"x.cg\"\n#line 3\ntok\n", 3, "x.cg", {}},
      {"#define N 30\n#define F \"m.cg\"\n#line N F\ntok\n", 30, "m.cg", {}},
      // Large numbers apply with a warning about portability.
      {"#line 40000\ntok\n", 40000, "main.cg", {3102}},
      {"#line 32769\ntok\n", 32769, "main.cg", {}},
      {"#line 32770\ntok\n", 32770, "main.cg", {3102}},
      {"#line 2147483648\ntok\n", 2147483648u, "main.cg", {3102}},
      {"#line 2 \"n.cg\" junk\ntok\n", 2, "n.cg", {3403}},
      // Anything else leaves the numbering alone.
      {"#line 0\ntok\n", 2, "main.cg", {3401}},
      {"#line\ntok\n", 2, "main.cg", {3401}},
      {"#line x 3\ntok\n", 2, "main.cg", {3401}},
      {"#line 1.5\ntok\n", 2, "main.cg", {3401}},
      {"#line 08\ntok\n", 2, "main.cg", {2410}},
      {"#line 4294967296\ntok\n", 2, "main.cg", {3205}},
      {"#line 5 x\ntok\n", 2, "main.cg", {3402}},
      {"#line 5 \"a\\x\"\ntok\n", 2, "main.cg", {2411}},
  };
  for (const LineCase &c : cases) {
    SCOPED_TRACE(c.main);
    start(c.main);
    std::vector<Token> tokens = readAll();
    // Must hold before tokens[0] is used; a failure here leaves the test, so later rows do not
    // run.
    ASSERT_EQ(tokens.size(), 1u);
    EXPECT_EQ(sm_->lineOf(tokens[0].location), c.line);
    EXPECT_STREQ(sm_->fileNameOf(tokens[0].location), c.fileName);
    EXPECT_EQ(numbers(), c.messages);
    restart();
  }
}

TEST_F(IncludeDirectivesTest, LineLeavesTheBuiltinLineAlone) {
  start("#line 100 \"x.cg\"\n__LINE__ __FILE__\n");
  EXPECT_EQ(render(readAll()), "2 \"main.cg\"");
}

} // namespace
