/*
 * Checks the text that a printer writes to standard error when a diagnostic engine hands it
 * messages. The fixture joins a source manager, a printer and an engine; a test adds buffers,
 * turns byte offsets into locations and reports inside printed(), which captures the stream around
 * the call. A message is emitted when its builder is destroyed at the end of the reporting
 * statement, so that statement has to end inside the callable. The last test does without the
 * fixture and checks how a list passes one message on to several consumers.
 */
#include "diagnostics/ConsolePrinter.h"

#include "diagnostics/CoreMessages.h"
#include "diagnostics/SourceBuffer.h"
#include "diagnostics/SourceManager.h"
#include "support/ThreadSlots.h"

#include "ConsoleText.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

using namespace shadelint;

namespace {

// A run's printer, engine and source manager with a few buffers in place.
class ConsolePrinterTest : public testing::Test {
protected:
  void SetUp() override {
    sources = std::make_unique<SourceManager>();
    printer = std::make_unique<ConsolePrinter>();
    // The engine is built last because it takes plain pointers to the printer and the source
    // manager, which must already exist.
    engine = std::make_unique<DiagnosticEngine>(printer.get(), &language, nullptr, sources.get());
  }
  void TearDown() override {
    // The engine goes first, since it was given raw pointers to the two objects released after it.
    engine.reset();
    printer.reset();
    sources.reset();
  }

  // The length comes from strlen, so `text` must not hold an embedded null. Leaving out
  // `includedAt` gives a top-level buffer, for which no include line is printed.
  int32_t addFile(const char *name, const char *text, bool noWarnings = false,
                  SourceLocation includedAt = {}) {
    return sources->addBuffer(
        createSourceBuffer(text, std::strlen(text), name, false, nullptr, 0, 0, nullptr), false,
        noWarnings, includedAt);
  }
  SourceLocation at(int32_t file, uint32_t offset) { return sources->makeLocation(file, offset); }

  // Runs `report` and returns what it printed on standard error.
  template <typename Report> std::string printed(Report report) {
    testing::internal::CaptureStderr();
    report();
    return testing::internal::GetCapturedStderr();
  }

  Language language = LanguageEnglish;
  std::unique_ptr<SourceManager> sources;
  std::unique_ptr<ConsolePrinter> printer;
  std::unique_ptr<DiagnosticEngine> engine;
};

const char kMain[] = "float4 main() : COLOR\n"
                     "\t\tx = \xc3\xa4"
                     "b +\ty;\n"
                     "\t\t\n";

TEST_F(ConsolePrinterTest, UnlocatedMessageIsWordNumberAndText) {
  EXPECT_EQ(printed([&] { engine->report(msg::core::UnrecognizedFlag).addString("-x"); }),
            "error D0405: '-x' is not a recognized flag\n");
}

TEST_F(ConsolePrinterTest, LocatedWarningKeepsMarkerAlignedWithTabsAndMultibyteText) {
  int32_t file = addFile("a.cg", kMain);
  // The warning points at 'y' and highlights "x = ".
  std::string out = printed([&] {
    engine->reportAt(at(file, 34), msg::core::UnexpectedControlCharacter)
        .addRange({at(file, 24), 4});
  });
  // Columns count characters, not bytes: 'y' is 12 bytes into its line, but the two-byte character
  // counts once, giving column 12 instead of 13. Leading tabs are replaced by a three-blank indent
  // and the inner tab takes four columns, so eight blanks separate the last '~' from the caret.
  EXPECT_EQ(out,
            consoleText("a.cg(2,12) : warning D1300: Unexpected control character found in input "
                        "file. (The recommended file format is ASCII or UTF-8)\n"
                        "   x = \xc3\xa4"
                        "b +    y;\n"
                        "   ~~~~        ^ \n"));
}

TEST_F(ConsolePrinterTest, CaretWinsOverRangesAndRangesAreClampedToTheLine) {
  int32_t file = addFile("a.cg", kMain);
  // The range runs from the first line into the second; only its part on
  // the caret's line is marked.
  std::string out = printed([&] {
    // The range covers offsets 10 to 29. From 'x' at 24 through the two-byte character ending at
    // 29 that is five columns, and the caret at 26 replaces the third mark, giving "~~^~~".
    engine->reportAt(at(file, 26), msg::core::UnrecognizedFlag)
        .addString("=")
        .addRange({at(file, 10), 20});
  });
  EXPECT_EQ(out, consoleText("a.cg(2,5) : error D0405: '=' is not a recognized flag\n"
                             "   x = \xc3\xa4"
                             "b +    y;\n"
                             "   ~~^~~         \n"));
}

TEST_F(ConsolePrinterTest, NoteHasNoSeverityWordAndALineOfTabsShowsNoSource) {
  int32_t file = addFile("a.cg", kMain);
  EXPECT_EQ(printed([&] { engine->reportAt(at(file, 37), msg::core::PreviousDefinitionIsHere); }),
            "a.cg(3,1) : previous definition is here\n");
}

TEST_F(ConsolePrinterTest, IncludeAndMacroStacksComeFirstOutermostFirst) {
  int32_t main = addFile("a.cg", kMain);
  int32_t header = addFile("b.cgh", "int z;\n", false, at(main, 0));
  EXPECT_EQ(
      printed([&] { engine->reportAt(at(header, 4), msg::core::UnrecognizedFlag).addString("z"); }),
      "In file included at a.cg(1,1)\n"
      "b.cgh(1,5) : error D0405: 'z' is not a recognized flag\n"
      "   int z;\n"
      "       ^ \n");

  // A macro used at a.cg(1,17) whose text, spelled at a.cg(1,8), uses
  // another macro whose text is in the header.
  SourceLocation outer = sources->addExpansion(at(main, 7), {at(main, 16), 5});
  SourceLocation inner = sources->addExpansion(at(header, 4), {outer, 4});
  std::string out =
      printed([&] { engine->reportAt(inner, msg::core::UnrecognizedFlag).addString("z"); });
  // The outer expansion was used at offset 16, column 17, and its text is spelled at offset 7,
  // column 8, where the inner macro is used. The include line belongs to the header that spells
  // the inner text. The output is cut at "b.cgh(" to leave just the stack.
  EXPECT_EQ(out.substr(0, out.find("b.cgh(")), "In macro instantiation at a.cg(1,17)\n"
                                               "In macro instantiation at a.cg(1,8)\n"
                                               "In file included at a.cg(1,1)\n");
}

TEST_F(ConsolePrinterTest, CommandLineTextHasNoLocationPrefix) {
  // The buffer is added with warnings turned off, yet the message still appears because it is an
  // error.
  int32_t text = addFile("<command-line>", "#define X 1\n", true);
  EXPECT_EQ(
      printed([&] { engine->reportAt(at(text, 8), msg::core::UnrecognizedFlag).addString("X"); }),
      "error D0405: 'X' is not a recognized flag\n"
      "   #define X 1\n"
      "           ^  \n");
}

TEST_F(ConsolePrinterTest, NoSourceLineWhenTheBuilderSaysSo) {
  int32_t file = addFile("a.cg", kMain);
  EXPECT_EQ(printed([&] {
              engine->reportAt(at(file, 0), msg::core::UnrecognizedFlag)
                  .addString("f")
                  .showSourceLine(false);
            }),
            "a.cg(1,1) : error D0405: 'f' is not a recognized flag\n");
}

TEST_F(ConsolePrinterTest, ColourFlagWritesNoEscapesToAPipe) {
  int32_t file = addFile("a.cg", kMain);
  printer->setColour(true);
  std::string out = printed([&] {
    engine->reportAt(at(file, 34), msg::core::UnexpectedControlCharacter);
    engine->report(msg::core::UnrecognizedFlag).addString("-q");
  });
  EXPECT_EQ(out.find('\x1b'), std::string::npos);
  EXPECT_NE(out.find("warning D1300"), std::string::npos);
}

TEST_F(ConsolePrinterTest, JapaneseWordsFollowTheLanguage) {
  // The fixture's own `language` stays English, so the Japanese words show that the printer
  // follows the current language. It is set back before the comparison so that later tests start
  // in English.
  setCurrentLanguage(LanguageJapanese);
  std::string out = printed([&] { engine->report(msg::core::UnrecognizedFlag).addString("-x"); });
  setCurrentLanguage(LanguageEnglish);
  EXPECT_EQ(out, consoleText(
                     "\xe3\x82\xa8\xe3\x83\xa9\xe3\x83\xbc D0405: "
                     "\xe3\x80\x8c-x\xe3\x80\x8d\xe3\x81\xaf\xe3\x83\x95\xe3\x83\xa9\xe3\x82\xb0"
                     "\xe3\x81\xa8\xe3\x81\x97\xe3\x81\xa6\xe8\xaa\x8d\xe3\x82\x81\xe3\x82\x89"
                     "\xe3\x82\x8c\xe3\x81\xa6\xe3\x81\x84\xe3\x81\xbe\xe3\x81\x9b\xe3\x82\x93\n"));
}

TEST(ConsumerList, ForwardsToEachConsumerInOrder) {
  struct Recorder : DiagnosticConsumer {
    Recorder(std::string &log, char tag) : log(log), tag(tag) {}
    void handle(int, uint32_t number, const char *, const MessageRecord &) override {
      log += tag + std::to_string(number);
    }
    std::string &log;
    char tag;
  };
  std::string log;
  Recorder first(log, 'a'), second(log, 'b');
  ConsumerList list;
  list.add(&first);
  // A null consumer is accepted and adds nothing to the log.
  list.add(nullptr);
  list.add(&second);
  Language language = LanguageEnglish;
  // Both the engine and the builder are temporaries of this one statement. The builder was made
  // later, so it is destroyed first and emits while the engine still exists.
  DiagnosticEngine(&list, &language, nullptr, nullptr)
      .report(msg::core::UnrecognizedFlag)
      .addString("-q");
  EXPECT_EQ(log, "a405b405");
}

} // namespace
