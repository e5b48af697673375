/*
 * Runs preprocessing sessions over in-memory sources and compares the written text and the
 * reported diagnostics with exact expectations. A test adds its sources to files_, builds a
 * session with start, runs it, and then either writes the tokens into a buffer or discards them.
 * The session is built over the fixture's engine, source manager, files and target, so a test that
 * needs fresh state tears everything down and sets it up again.
 */
#include "EngineFixture.h"
#include "MemoryFileSystem.h"
#include "TestSupport.h"

#include "diagnostics/LanguageMode.h"
#include "diagnostics/SourceBuffer.h"
#include "driver/PreprocessSession.h"
#include "preprocessor/Token.h"
#include "support/CharBuffer.h"
#include "support/FatalError.h"
#include "support/StringList.h"
#include "target/TargetDescription.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace shadelint {
namespace {

using testsupport::MemoryFileSystem;

class PreprocessSessionTest : public testsupport::EngineFixture {
protected:
  // The base setup comes first because the file system is built over engine_. Each call makes a
  // new files_, so sources added earlier are gone and must be added again.
  void SetUp() override {
    EngineFixture::SetUp();
    files_ = std::make_unique<MemoryFileSystem>(engine_);
    target_ = createTarget(1);
  }

  void TearDown() override {
    // The session was built over the base fixture's engine and source manager, so it goes before
    // they are torn down.
    session_.reset();
    EngineFixture::TearDown();
  }

  // Replaces any earlier session, so the returned reference holds only until the next start or
  // TearDown.
  PreprocessSession &start(const char *input = "main.cg", int32_t commandLineFileId = 0,
                           bool missingIncludesAllowed = false) {
    session_ =
        std::make_unique<PreprocessSession>(*engine_, *files_, searchPaths_, *sm_, mode_, *target_,
                                            input, commandLineFileId, missingIncludesAllowed);
    return *session_;
  }

  // Runs the session over `text` as main.cg and gives what it writes.
  std::string preprocess(const std::string &text, bool emitLineDirectives = false,
                         bool keepComments = false) {
    files_->add("main.cg", text);
    // A failed run does not stop here; the consumer's lines are printed with the failure to show
    // the reason.
    EXPECT_TRUE(start().run()) << testing::PrintToString(consumer_.lines());
    CharBuffer out;
    EXPECT_EQ(session_->writeTokens(emitLineDirectives, keepComments, &out), TokenEndOfFile);
    return std::string(out.data(), out.size());
  }

  std::unique_ptr<MemoryFileSystem> files_;
  std::unique_ptr<TargetDescription> target_;
  StringList searchPaths_{4, 32};
  LanguageMode mode_{ModePreprocessOnly};
  std::unique_ptr<PreprocessSession> session_;
};

TEST_F(PreprocessSessionTest, InputsAreReadPrologueCommandLineThenMain) {
  // The command line sees the target's predefined macros, and the main file
  // sees both.
  int32_t commandLine = addRootText("#ifdef __hxt4__\n#define FROM_COMMAND_LINE 7\n#endif\n",
                                    kCommandLineBufferName, false, true);
  // Were the command line read before the predefined macros, its #ifdef would skip the #define and
  // FROM_COMMAND_LINE would come out unexpanded instead of as 7.
  files_->add("main.cg", "#ifdef __hxt4__\nfloat x = FROM_COMMAND_LINE;\n#endif\n");
  ASSERT_TRUE(start("main.cg", commandLine).run());
  CharBuffer out;
  session_->writeTokens(false, false, &out);
  EXPECT_EQ(std::string(out.data(), out.size()), "float x = 7;\n");
  EXPECT_TRUE(consumer_.messages.empty());
}

TEST_F(PreprocessSessionTest, LineDirectivesCommentsAndLineEnds) {
  struct Case {
    const char *source;
    bool emitLineDirectives;
    bool keepComments;
    const char *written;
  };
  const Case cases[] = {
      // A directive names the file where its text starts and where lines are
      // skipped; without them the text alone is written.
      {"#define A 1\nint a = A;\n\n\n\nint b;\n", true, false,
       "#line 2 \"main.cg\"\nint a = 1;\n\n\n\nint b;\n"},
      {"#define A 1\nint a = A;\n\n\n\nint b;\n", false, false, "int a = 1;\n\n\n\nint b;\n"},
      // Comments are dropped unless kept, and CR LF line ends become LF
      // inside them too.
      {"int a; /* one\r\ntwo */ int b;\r\n", false, false, "int a;  int b;\n"},
      {"int a; /* one\r\ntwo */ int b;\r\n", false, true, "int a; /* one\ntwo */ int b;\n"},
      // Tokens that were apart in the source never run together.
      {"#define NEG -\nint a = -NEG 1;\n", false, false, "int a = - - 1;\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.source);
    // The framework sets up once per test, not per case, so each case renews the fixture by hand.
    // The framework's own TearDown then matches the last SetUp.
    TearDown();
    consumer_.clear();
    SetUp();
    EXPECT_EQ(preprocess(c.source, c.emitLineDirectives, c.keepComments), c.written);
  }
}

TEST_F(PreprocessSessionTest, AnUnreadableInputFailsTheRunWithTheReason) {
  EXPECT_FALSE(start("absent.cg").run());
  EXPECT_EQ(consumer_.lines(),
            (std::vector<std::string>{"D1402: could not open 'absent.cg': no such file exists"}));
}

TEST_F(PreprocessSessionTest, AMissingHeaderIsAnErrorUnlessAllowed) {
  files_->add("main.cg", "#include \"generated.h\"\nint a;\n");
  // A true result from run does not mean there were no errors: the missing header is still counted
  // as one.
  ASSERT_TRUE(start().run());
  session_->discard();
  ASSERT_EQ(consumer_.messages.size(), 1u);
  EXPECT_EQ(consumer_.numbers(), (std::vector<uint32_t>{3427}));
  EXPECT_EQ(engine_->errorCount(), 1u);

  TearDown();
  consumer_.clear();
  SetUp();
  files_->add("main.cg", "#include \"generated.h\"\nint a;\n");
  // The 0 only repeats the default command-line id to reach the last argument. The #include line
  // then leaves neither text nor message.
  ASSERT_TRUE(start("main.cg", 0, true).run());
  CharBuffer out;
  session_->writeTokens(false, false, &out);
  EXPECT_EQ(std::string(out.data(), out.size()), "int a;\n");
  EXPECT_TRUE(consumer_.messages.empty());
}

TEST_F(PreprocessSessionTest, TheSessionRunsOnceAndWritesOnlyAfterRunning) {
  files_->add("main.cg", "int a;\n");
  CharBuffer out;
  // Each start here builds a session that has not run, which makes both writing and discarding
  // fatal.
  EXPECT_EQ(testutil::fatalCodeOf([&] { start().writeTokens(false, false, &out); }), FatalInternal);
  EXPECT_EQ(testutil::fatalCodeOf([&] { start().discard(); }), FatalInternal);
  ASSERT_TRUE(start().run());
  // Uses session_ rather than start, since a new session could run again without complaint.
  EXPECT_EQ(testutil::fatalCodeOf([&] { session_->run(); }), FatalInternal);
}

} // namespace
} // namespace shadelint
