#include "EngineFixture.h"
#include "MemoryFileSystem.h"
#include "TestSupport.h"

#include "diagnostics/CoreMessages.h"
#include "diagnostics/FrontEndMessages.h"
#include "diagnostics/LanguageMode.h"
#include "diagnostics/MiddleEndMessages.h"
#include "diagnostics/SourceBuffer.h"
#include "diagnostics/TargetMessages.h"
#include "driver/CompileSession.h"
#include "driver/VersionRecord.h"
#include "passes/FeatureControl.h"
#include "passes/PassControl.h"
#include "support/FatalError.h"
#include "support/StringList.h"
#include "target/Profile.h"
#include "target/TargetDescription.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace shadelint {
namespace {

using testsupport::MemoryFileSystem;

class CompileSessionTest : public testsupport::EngineFixture {
protected:
  void SetUp() override {
    EngineFixture::SetUp();
    files_ = std::make_unique<MemoryFileSystem>(engine_);
    target_ = createTarget(1);
  }

  void TearDown() override {
    // The session was created from the engine's objects, so it goes before the base fixture is
    // torn down.
    session_.reset();
    EngineFixture::TearDown();
  }

  // A fresh engine, file system and session for the next case of a table.
  void reset() {
    TearDown();
    // Cleared between the two calls, so that messages from tearing down the old session do not
    // reach the next case. The search paths, the mode and the version record are not rebuilt and
    // carry over.
    consumer_.clear();
    SetUp();
  }

  // Creates the session without running it, for tests that need only applyWarningLevel() or a
  // front end that has not run yet.
  CompileSession &start(const CompileSettings &settings, const char *input = "main.cg") {
    session_ = createCompileSession(*engine_, *files_, searchPaths_, *sm_, mode_, *target_,
                                    version_, input, settings);
    return *session_;
  }

  // Runs the front end over `text` with an empty library unless one is given.
  bool runOn(const std::string &text, CompileSettings settings = {}) {
    // The text has to be stored under the default input name of start().
    files_->add("main.cg", text);
    return start(settings).runFrontEnd();
  }

  // The returned id goes into CompileSettings::commandLineFileId, which tells the session about
  // the buffer.
  int32_t addCommandLineText(const std::string &text) {
    return addRootText(text, kCommandLineBufferName, false, true);
  }

  // One message of each kind the warning-level policy touches, in this order.
  void reportPolicyMessages() {
    engine_->report(msg::fe::UnreferencedLocalVariable).addString("v");
    engine_->report(msg::fe::UnreferencedParameter).addString("p");
    engine_->report(msg::fe::SubscriptImplicitCast).addString("float").addString("int");
    engine_->report(msg::fe::UnrecognizedPragma).addString("foo");
    engine_->report(msg::tgt::NotEnoughRegisters);
  }

  std::vector<int> severities() const {
    std::vector<int> result;
    for (const auto &message : consumer_.messages)
      result.push_back(message.severity);
    return result;
  }

  std::unique_ptr<MemoryFileSystem> files_;
  std::unique_ptr<TargetDescription> target_;
  StringList searchPaths_{4, 32};
  LanguageMode mode_{ModeCg};
  VersionRecord version_;
  std::unique_ptr<CompileSession> session_;
};

CompileSettings withLevel(int level) {
  CompileSettings settings;
  settings.warningLevel = level;
  // Emptied so that messages can come only from the texts a test supplies.
  settings.libraryText = {};
  return settings;
}

TEST_F(CompileSessionTest, WarningLevelsHideWarningsButNeverTheRegisterError) {
  struct Case {
    int level;
    std::vector<uint32_t> shown;
  };
  const Case cases[] = {
      {0, {7203}},
      {1, {3207, 7203}},
      {2, {3207, 7203}},
      {3, {5206, 3207, 7203}},
      {4, {5206, 5203, 5207, 3207, 7203}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.level);
    reset();
    start(withLevel(c.level)).applyWarningLevel();
    reportPolicyMessages();
    EXPECT_EQ(consumer_.numbers(), c.shown);
    // Stops the test before back() is called on an empty vector. The register message is reported
    // last, so back() is that message.
    ASSERT_FALSE(consumer_.messages.empty());
    EXPECT_EQ(consumer_.messages.back().severity, SeverityError);
    EXPECT_EQ(engine_->errorCount(), 1u);
  }
}

TEST_F(CompileSessionTest, SuppressingTheRegisterErrorWinsOverForcingIt) {
  for (int level : {0, 4}) {
    SCOPED_TRACE(level);
    reset();
    const uint32_t suppressed[] = {7203};
    // Suppressed before the policy is applied, so applyWarningLevel() must leave an existing
    // suppression alone when it forces the message to an error. Levels 0 and 4 are the two ends of
    // the range.
    engine_->overrides()->suppressAll(suppressed);
    start(withLevel(level)).applyWarningLevel();
    engine_->report(msg::tgt::NotEnoughRegisters);
    EXPECT_TRUE(consumer_.messages.empty());
    EXPECT_EQ(engine_->errorCount(), 0u);
  }
}

TEST_F(CompileSessionTest, RegisterAndDiscardMessagesAreReportedOnce) {
  start(withLevel(1)).applyWarningLevel();
  engine_->report(msg::me::DiscardAlwaysExecuted);
  engine_->report(msg::me::DiscardAlwaysExecuted);
  engine_->report(msg::fe::UnrecognizedPragma).addString("foo");
  engine_->report(msg::fe::UnrecognizedPragma).addString("foo");
  EXPECT_EQ(consumer_.numbers(), (std::vector<uint32_t>{8210, 3207, 3207}));
  EXPECT_EQ(severities(), (std::vector<int>{SeverityWarning, SeverityWarning, SeverityWarning}));
}

TEST_F(CompileSessionTest, AnUnreadableInputIsReportedWithTheReason) {
  files_->addUnreadable("locked.cg");
  EXPECT_FALSE(start(withLevel(1), "locked.cg").runFrontEnd());
  EXPECT_EQ(consumer_.lines(),
            (std::vector<std::string>{"D1402: could not open 'locked.cg': permission denied"}));
  // A missing file and an unreadable one share the number D1402 and differ in the reason, so each
  // gets its own session and an empty message list.
  reset();
  EXPECT_FALSE(start(withLevel(1), "absent.cg").runFrontEnd());
  EXPECT_EQ(consumer_.lines(),
            (std::vector<std::string>{"D1402: could not open 'absent.cg': no such file exists"}));
}

TEST_F(CompileSessionTest, InputsAreReadPrologueLibraryCommandLineThenMain) {
  // Each input reports what it can see of the others.
  const char *probe = "#ifdef __hxt4__\n#error %s sees the prologue\n#endif\n"
                      "#ifdef LIBRARY\n#error %s sees the library\n#endif\n"
                      "#ifdef COMMAND_LINE\n#error %s sees the command line\n#endif\n";
  // An input defines its own macro after its probes, so an error can only mean that another input
  // was read earlier. The library then reports one, the command line two and the main file three,
  // six lines in reading order.
  auto probeFor = [&](const char *name, const char *define) {
    char text[512];
    std::snprintf(text, sizeof text, probe, name, name, name);
    return std::string(text) + "#define " + define + "\n";
  };
  std::string library = probeFor("library", "LIBRARY");
  CompileSettings settings = withLevel(1);
  settings.libraryText = library;
  settings.commandLineFileId = addCommandLineText(probeFor("command line", "COMMAND_LINE"));
  EXPECT_FALSE(runOn(probeFor("main", "MAIN"), settings));
  EXPECT_EQ(consumer_.lines(), (std::vector<std::string>{
                                   "D3400: library sees the prologue",
                                   "D3400: command line sees the prologue",
                                   "D3400: command line sees the library",
                                   "D3400: main sees the prologue",
                                   "D3400: main sees the library",
                                   "D3400: main sees the command line",
                               }));
}

TEST_F(CompileSessionTest, NoStandardLibraryLeavesTheLibraryOut) {
  CompileSettings settings = withLevel(1);
  // The #error would fail the run if the library were read at all.
  settings.libraryText = "#error library\n";
  settings.noStandardLibrary = true;
  EXPECT_TRUE(runOn("float f(float x) { return x; }\n", settings));
  EXPECT_TRUE(consumer_.messages.empty());
  EXPECT_TRUE(session_->frontEndDone());
}

TEST_F(CompileSessionTest, TheLibraryIsABufferWithoutWarnings) {
  CompileSettings settings = withLevel(4);
  settings.libraryText = "#pragma foo\n";
  EXPECT_TRUE(runOn("#pragma bar\n", settings));
  EXPECT_EQ(consumer_.lines(), (std::vector<std::string>{
                                   "D3207: unrecognized pragma directive 'bar' will be ignored"}));
}

TEST_F(CompileSessionTest, PragmasOverrideTheCommandLineForTheRestOfTheRun) {
  CompileSettings settings = withLevel(1);
  settings.optimizationLevel = 3;
  settings.fastMath = true;
  settings.fastPrecision = false;
  settings.fastInt = true;
  // The last line runs only once parsing has ended.
  EXPECT_TRUE(runOn("#pragma argument(O1; nofastmath; fastprecision)\n"
                    "float f(float x) { return x; }\n"
                    "#pragma position_invariant main\n"
                    "#pragma register_buffer BUFFER[2]\n"
                    "#pragma argument(nofastint; posinv)\n",
                    settings));
  EXPECT_TRUE(consumer_.messages.empty());
  EXPECT_EQ(session_->optimizationLevel(), 1u);
  EXPECT_FALSE(session_->fastMath());
  EXPECT_TRUE(session_->fastPrecision());
  EXPECT_FALSE(session_->fastInt());
  EXPECT_TRUE(session_->positionInvariant());
  EXPECT_EQ(session_->positionInvariantNames(), (std::set<std::string>{"main"}));
  ASSERT_EQ(session_->bufferPragmas().count(2), 1u);
  EXPECT_EQ(session_->bufferPragmas().at(2).registerMode, 1u);
}

TEST_F(CompileSessionTest, CommandLineSettingsStandWithoutPragmas) {
  CompileSettings settings = withLevel(1);
  settings.optimizationLevel = 0;
  settings.fastMath = false;
  settings.fastPrecision = true;
  EXPECT_TRUE(runOn("float f(float x) { return x; }\n", settings));
  EXPECT_EQ(session_->optimizationLevel(), 0u);
  EXPECT_FALSE(session_->fastMath());
  EXPECT_TRUE(session_->fastPrecision());
  // Not set above, so this and the position check below show the defaults of CompileSettings.
  EXPECT_TRUE(session_->fastInt());
  EXPECT_FALSE(session_->positionInvariant());
}

TEST_F(CompileSessionTest, DisabledFeaturesNeedTheProgramVersionAndAHexadecimalId) {
  struct Case {
    const char *records;
    bool passes;
    std::vector<std::string> lines;
    std::set<uint32_t> ids;
  };
  // The version must be the full "1.6.5.11590", though a suffix such as "-beta" is accepted. Ids
  // are hexadecimal with or without "0x", so "1f" and "1F" are one entry in the set. Zero is
  // refused, and "100000000" is 2^32, one more than 32 bits hold. Ids accepted before a bad record
  // stay in the set.
  const Case cases[] = {
      {"#pragma disable_feature(\"1f\", \"1.6.5.11590\")\n"
       "#pragma disable_feature(\"0x0A\", \"1.6.5.11590-beta\")\n"
       "#pragma disable_feature(\"1F\", \"1.6.5.11590\")\n",
       true,
       {},
       {0x0A, 0x1F}},
      {"#pragma disable_feature(\"1\", \"1.6.5\")\n",
       false,
       {"D1409: Version string 1.6.5 doesn't match current program version (1.6.5.11590)"},
       {}},
      {"#pragma disable_feature(\"1\", \"1.6.5.11591\")\n",
       false,
       {"D1409: Version string 1.6.5.11591 doesn't match current program version (1.6.5.11590)"},
       {}},
      {"#pragma disable_feature(\"0\", \"1.6.5.11590\")\n",
       false,
       {"D1410: Invalid feature ID (0)"},
       {}},
      {"#pragma disable_feature(\"zz\", \"1.6.5.11590\")\n",
       false,
       {"D1410: Invalid feature ID (zz)"},
       {}},
      {"#pragma disable_feature(\"100000000\", \"1.6.5.11590\")\n",
       false,
       {"D1410: Invalid feature ID (100000000)"},
       {}},
      {"#pragma disable_feature(\"-1\", \"1.6.5.11590\")\n",
       false,
       {"D1410: Invalid feature ID (-1)"},
       {}},
      // The first bad record ends the check.
      {"#pragma disable_feature(\"2\", \"1.6.5.11590\")\n"
       "#pragma disable_feature(\"x\", \"1.6.5.11590\")\n"
       "#pragma disable_feature(\"3\", \"9\")\n",
       false,
       {"D1410: Invalid feature ID (x)"},
       {2}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.records);
    reset();
    EXPECT_EQ(runOn(std::string(c.records) + "float f;\n", withLevel(1)), c.passes);
    EXPECT_EQ(consumer_.lines(), c.lines);
    EXPECT_EQ(session_->disabledFeatureIds(), c.ids);
    // A refused record leaves the front end unfinished, unlike a syntax error, after which
    // frontEndDone() is true.
    EXPECT_EQ(session_->frontEndDone(), c.passes);
  }
}

TEST_F(CompileSessionTest, DisabledFeaturesReachTheThreeControlsInAscendingOrder) {
  EXPECT_TRUE(runOn("#pragma disable_feature(\"b7e6f507\", \"1.6.5.11590\")\n"
                    "#pragma disable_feature(\"2\", \"1.6.5.11590\")\n"
                    "float4 main() : COLOR { return 0; }\n",
                    withLevel(1)));
  PassControlRef passes(new PassControl);
  TransformControlRef transforms(new TransformControl);
  FeatureControlRef features(new FeatureControl);
  EXPECT_TRUE(
      session_->runBackEnd(fragmentProfile(), passes, transforms, features, "main", nullptr));
  const std::vector<uint32_t> ids{2u, 0xB7E6F507u};
  EXPECT_EQ(passes->disabledIds(), ids);
  EXPECT_EQ(transforms->disabledIds(), ids);
  EXPECT_EQ(features->disabledFeatures(), ids);
  EXPECT_TRUE(consumer_.lines().empty()) << testing::PrintToString(consumer_.lines());
}

TEST_F(CompileSessionTest, DisabledFeatureMessagesPointAtTheirLiteral) {
  EXPECT_FALSE(runOn("#pragma disable_feature(\"1\", \"2.0\")\n", withLevel(1)));
  ASSERT_EQ(consumer_.messages.size(), 1u);
  EXPECT_EQ(consumer_.messages[0].line, 1u);
  EXPECT_EQ(consumer_.messages[0].column, 30u);
  reset();
  EXPECT_FALSE(runOn("\n#pragma disable_feature( \"q\" , \"1.6.5.11590\")\n", withLevel(1)));
  ASSERT_EQ(consumer_.messages.size(), 1u);
  EXPECT_EQ(consumer_.messages[0].line, 2u);
  // A wrong id is reported at the id literal instead: the extra blank after the bracket moves it
  // from column 25 to 26.
  EXPECT_EQ(consumer_.messages[0].column, 26u);
}

// The front end counts as done even when it fails, so callers have to look at the result of
// runFrontEnd() and not at frontEndDone() to learn whether the source was good.
TEST_F(CompileSessionTest, ParseErrorsFailTheFrontEnd) {
  EXPECT_FALSE(runOn("float f( { }\n", withLevel(1)));
  EXPECT_GT(engine_->errorCount(), 0u);
  EXPECT_TRUE(session_->frontEndDone());
}

TEST_F(CompileSessionTest, TheFrontEndRunsOnce) {
  EXPECT_TRUE(runOn("float f;\n", withLevel(1)));
  // A second run is misuse by the caller, so it ends in a fatal error and not in a false result.
  EXPECT_EQ(testutil::fatalCodeOf([&] { session_->runFrontEnd(); }), FatalInternal);
}

TEST_F(CompileSessionTest, ANonAsciiEntryNameFailsTheBackEnd) {
  EXPECT_TRUE(runOn("float f;\n", withLevel(1)));
  PassControlRef passes(new PassControl);
  TransformControlRef transforms(new TransformControl);
  FeatureControlRef features(new FeatureControl);
  // The name is refused with a message and a false result although the profile is null. The 'i'
  // after the escape is no hexadecimal digit, so "\xa4" ends there; a name continuing with a to f
  // would need a split literal.
  EXPECT_FALSE(session_->runBackEnd(nullptr, passes, transforms, features, "m\xc3\xa4in", nullptr));
  EXPECT_EQ(consumer_.lines(),
            (std::vector<std::string>{"D1405: 'm\xc3\xa4in' is not a valid entry function name as "
                                      "it contains non-ASCII characters"}));
}

TEST_F(CompileSessionTest, TheBackEndNeedsAFinishedFrontEnd) {
  files_->add("main.cg", "float f;\n");
  // Only created and not run, which leaves the front end unfinished. The back end then stops with
  // a fatal error before it can work on an absent result.
  start(withLevel(1));
  PassControlRef passes(new PassControl);
  TransformControlRef transforms(new TransformControl);
  FeatureControlRef features(new FeatureControl);
  EXPECT_EQ(testutil::fatalCodeOf([&] {
              session_->runBackEnd(nullptr, passes, transforms, features, "main", nullptr);
            }),
            FatalInternal);
}

} // namespace
} // namespace shadelint
