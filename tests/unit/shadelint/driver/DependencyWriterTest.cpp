#include "driver/DependencyWriter.h"

#include "diagnostics/DiagnosticEngine.h"
#include "diagnostics/FileSystem.h"
#include "diagnostics/LineBuffer.h"
#include "diagnostics/SourceManager.h"
#include "support/Allocator.h"
#include "support/CharBuffer.h"
#include "support/ThreadSlots.h"

#include "ConsoleText.h"
#include "EngineFixture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

using namespace shadelint;
using namespace shadelint::testsupport;

namespace {

// A source manager filled the way a run fills it, and a writer over it.
class DependencyWriterTest : public EngineFixture {
protected:
  void SetUp() override {
    EngineFixture::SetUp();
    fileSystem_ = createFileSystem(engine_);
  }
  void TearDown() override {
    fileSystem_.reset();
    EngineFixture::TearDown();
  }

  static std::unique_ptr<SourceBuffer> bufferNamed(const char *name,
                                                   const std::string &text = "x\n") {
    return makeBuffer(text, name);
  }
  int32_t addMain(const char *name) { return sm_->addRootBuffer(bufferNamed(name), true, false); }
  int32_t addBuiltIn(const char *name) {
    return sm_->addRootBuffer(bufferNamed(name), false, true);
  }
  const SourceBuffer *addInclude(const char *name, int32_t includer) {
    std::unique_ptr<SourceBuffer> buffer = bufferNamed(name);
    const SourceBuffer *added = buffer.get();
    sm_->addBuffer(std::move(buffer), false, false, sm_->makeLocation(includer, 0));
    return added;
  }

  std::string rules(const char *target, bool phony) const {
    CharBuffer text;
    DependencyWriter(*sm_, *fileSystem_, *engine_).formatRules(target, phony, text);
    return std::string(text.data(), text.length());
  }
  DependencyWriter writer() const { return DependencyWriter(*sm_, *fileSystem_, *engine_); }

  std::unique_ptr<FileSystem> fileSystem_;
};

TEST_F(DependencyWriterTest, ListsFilesInOpeningOrderAndLeavesOutTheCheckersOwnTexts) {
  // The order a run registers its inputs in: the command-line text, the main
  // file, the prologue, then headers as they are included.
  addBuiltIn("<command-line>");
  int32_t main = addMain("a.cg");
  addBuiltIn("<prologue>");
  const SourceBuffer *header = addInclude("./b.h", main);
  addInclude("./sub/c.h", main);
  // Stringized and pasted tokens live in "<internal>" buffers registered as
  // plain text.
  LineBuffer lines(*sm_);
  SourceLocation location;
  const char *copy = nullptr;
  lines.appendLine("\"s\"", 3, location, copy);
  // A header included again reuses its buffer under a new id.
  sm_->addBufferAgain(*header, false, false, sm_->makeLocation(main, 0));
  addInclude("./d.h", main);

  EXPECT_EQ(rules("a_cg.hbn", false), "a_cg.hbn: a.cg ./b.h ./sub/c.h ./d.h \n");
  EXPECT_EQ(rules("a_cg.hbn", true), "a_cg.hbn: a.cg ./b.h ./sub/c.h ./d.h \n"
                                     "\n./b.h:\n"
                                     "\n./sub/c.h:\n"
                                     "\n./d.h:\n");
}

TEST_F(DependencyWriterTest, KeepsNamesAndTargetAsGiven) {
  int32_t main = addMain("dir\\a $x.cg");
  addInclude("dir\\inc\\b.h", main);
  // A header that could not be found, registered as an empty root text.
  sm_->addRootBuffer(bufferNamed("missing.h", ""), false, false);

  EXPECT_EQ(rules("$(OUT)/a.o", true), "$(OUT)/a.o: dir\\a $x.cg dir\\inc\\b.h missing.h \n"
                                       "\ndir\\inc\\b.h:\n"
                                       "\nmissing.h:\n");
}

TEST_F(DependencyWriterTest, LineDirectiveAliasesChangeNothing) {
  int32_t prologue = addBuiltIn("<prologue>");
  int32_t main = addMain("a.cg");
  int32_t header =
      sm_->addBuffer(bufferNamed("./b.h", "1\n2\n3\n"), false, false, sm_->makeLocation(main, 0));
  // #line renames inside a built-in text, the main file and a header: the
  // rules still name the files as opened, and the renamed main file still
  // gets no phony target.
  sm_->applyLineDirective(sm_->makeLocation(prologue, 0), copyText("p.h"), 10);
  sm_->applyLineDirective(sm_->makeLocation(main, 0), copyText("other.cg"), 7);
  sm_->applyLineDirective(sm_->makeLocation(header, 2), nullptr, 40);

  EXPECT_EQ(rules("t", true), "t: a.cg ./b.h \n\n./b.h:\n");
}

TEST_F(DependencyWriterTest, OnlyTheCheckersTextsGiveAnEmptyList) {
  addBuiltIn("<command-line>");
  addBuiltIn("<prologue>");
  EXPECT_EQ(rules("t", true), "t: \n");
}

TEST_F(DependencyWriterTest, WritesTheRulesToTheDependencyFile) {
  int32_t main = addMain("a.cg");
  addInclude("./b.h", main);
  std::string path = testing::TempDir() + "deps-writer-test.d";
  std::remove(path.c_str());

  EXPECT_TRUE(writer().writeToFile("a_cg.hbn", true, path.c_str()));
  std::ifstream file(path, std::ios::binary);
  std::stringstream written;
  written << file.rdbuf();
  // The file is written in text mode: Windows ends its lines with CR-LF.
#ifdef _WIN32
  EXPECT_EQ(written.str(), "a_cg.hbn: a.cg ./b.h \r\n\r\n./b.h:\r\n");
#else
  EXPECT_EQ(written.str(), "a_cg.hbn: a.cg ./b.h \n\n./b.h:\n");
#endif
  EXPECT_TRUE(consumer_.lines().empty());
  EXPECT_EQ(engine_->errorCount(), 0u);
  std::remove(path.c_str());
}

TEST_F(DependencyWriterTest, AnUnwritableFileReportsD1403) {
  addMain("a.cg");
  std::string missingDirectory = testing::TempDir() + "no-such-directory/a.d";
  std::string directory = testing::TempDir();

  EXPECT_FALSE(writer().writeToFile("t", false, missingDirectory.c_str()));
  EXPECT_FALSE(writer().writeToFile("t", false, directory.c_str()));
  ASSERT_EQ(consumer_.lines().size(), 2u);
  EXPECT_EQ(consumer_.lines()[0],
            "D1403: could not write '" + missingDirectory + "': the target path is invalid");
  EXPECT_EQ(consumer_.lines()[1].rfind("D1403: could not write '" + directory + "': ", 0), 0u);
  EXPECT_EQ(engine_->errorCount(), 2u);
}

TEST_F(DependencyWriterTest, PrintsLongRulesWholeOnStandardOutput) {
  // Far beyond the console's 16 KB formatting buffer, with names of
  // multi-byte characters that a 4096-byte piece would cut through.
  int32_t main = addMain("a.cg");
  std::vector<std::string> names;
  for (int i = 0; i < 3000; ++i)
    names.push_back("./\xe3\x81\x82" + std::to_string(i) + ".h");
  for (const std::string &name : names)
    addInclude(name.c_str(), main);
  std::string expected = rules("t", true);
  ASSERT_GT(expected.size(), 60000u);

  // On Windows the console gets the ANSI code page form of the text.
  testing::internal::CaptureStdout();
  writer().writeToStdout("t", true);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), consoleText(expected));
}

} // namespace
