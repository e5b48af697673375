/*
 * Checks the log unit through its two outputs, the standard output and the debugger output, and
 * through the hooks that can watch or change a message. Standard output is captured around a short
 * body, while a recorder object collects the debugger text for as long as it lives. Interceptor,
 * callbacks, clean handlers and console path are global state, so a test that sets one also resets
 * it, or later tests would see its effect. The last two tests follow the console path and the
 * redirection to a file.
 */
#include "LogCapture.h"

#include "runtime/LogAssert.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>

using namespace mirel;
using shadeplugtest::DebuggerOutputRecorder;
using shadeplugtest::standardOutputOf;

namespace {

std::u16string widen(const std::string &ascii) {
  // Each char becomes one UTF-16 unit, which is right for ASCII only.
  return std::u16string(ascii.begin(), ascii.end());
}

TEST(LogAssertTest, AssertionPrintsConditionFileAndLineOnBothOutputs) {
  DebuggerOutputRecorder debugger;
  std::string out = standardOutputOf([] { assertionFailed("cond", "f", 7); });
  EXPECT_EQ(out, "cond\n \n(Filename: f Line: 7)\n\n");
  EXPECT_EQ(debugger.text(), widen(out));
}

TEST(LogAssertTest, ErrorNumberIsPrintedBeforeTheFileName) {
  std::string out =
      standardOutputOf([] { reportDebugMessage("broken", 12, "unit", 3, kError, 0, 0, nullptr); });
  EXPECT_EQ(out, "broken\n \n(Error: 12 Filename: unit Line: 3)\n\n");
}

// The type of the log entry and the type given to the printer are worked out separately from one
// mode. They differ for 0x1000, 0x20000 and 0, where the printer type is an error but the entry
// type is not.
struct ModeCase {
  int mode;
  int entryType;
  int printerType;
};

TEST(LogAssertTest, ModeBitsGiveTheEntryAndPrinterTypes) {
  const ModeCase cases[] = {
      {0x400, LogType_Log, LogType_Log},
      {0x80, LogType_Warning, LogType_Warning},
      {0x200000, LogType_Assert, LogType_Assert},
      {0x10, LogType_Error, LogType_Error},
      {0x1000, LogType_Warning, LogType_Error},
      {0x20000, LogType_Exception, LogType_Error},
      {kAssert, LogType_Assert, LogType_Assert},
      {0x4, LogType_Log, LogType_Log},
      {0, LogType_Log, LogType_Error},
  };
  for (const ModeCase &c : cases) {
    EXPECT_EQ(entryTypeFromMode(c.mode), c.entryType) << std::hex << c.mode;
    EXPECT_EQ(printerTypeFromMode(c.mode), c.printerType) << std::hex << c.mode;
  }
}

int gInterceptedType = -1;
std::string gInterceptedText;
bool swallow(LogType type, const char *format, va_list arguments) {
  gInterceptedType = type;
  char buffer[256];
  vsnprintf(buffer, sizeof buffer, format, arguments);
  gInterceptedText = buffer;
  // Returning false stops the message before both outputs; passOn returns true and lets it
  // through.
  return false;
}
bool passOn(LogType, const char *, va_list) { return true; }

TEST(LogAssertTest, InterceptorSeesTheTextAndCanSwallowIt) {
  DebuggerOutputRecorder debugger;
  setLogInterceptor(&swallow);
  std::string out = standardOutputOf([] { assertionFailed("x < y", "unit", 9); });
  // The interceptor is removed before the checks, so that it cannot swallow the output of anything
  // logged later.
  setLogInterceptor(nullptr);
  EXPECT_EQ(out, "");
  EXPECT_TRUE(debugger.text().empty());
  EXPECT_EQ(gInterceptedType, LogType_Assert);
  EXPECT_EQ(gInterceptedText, "x < y\n \n(Filename: unit Line: 9)\n\n");

  setLogInterceptor(&passOn);
  out = standardOutputOf([] { logDebugPrintf("%s-%d\n", "kept", 4); });
  setLogInterceptor(nullptr);
  EXPECT_EQ(out, "kept-4\n");
}

TEST(LogAssertTest, DebuggerOutputIsCutAt4095Characters) {
  DebuggerOutputRecorder debugger;
  // 5000 characters exceed the debugger limit, while the standard output must still carry them
  // all.
  std::string longText(5000, 'q');
  std::string out = standardOutputOf([&] { logDebugPrintf("%s", longText.c_str()); });
  EXPECT_EQ(out, longText);
  EXPECT_EQ(debugger.text(), widen(std::string(4095, 'q')));
}

TEST(LogAssertTest, DebuggerOutputIsUtf16) {
  DebuggerOutputRecorder debugger;
  // These three UTF-8 bytes are one character and must arrive as a single UTF-16 unit, not as
  // three widened bytes.
  standardOutputOf([] { logDebugPrintf("\xE3\x81\x82"); });
  EXPECT_EQ(debugger.text(), u"\u3042");
}

TEST(LogAssertTest, PrintLongTextPrintsEachLineCut) {
  // CR and LF both end a line, empty lines are dropped and each printed line ends in "\n". A
  // length of -1 means no cut, while 3 shortens "abcdef" to "abc" and leaves "gh" whole.
  struct Case {
    const char *text;
    int maxLength;
    const char *expected;
  } cases[] = {
      {"a\r\n\r\nb", -1, "a\nb\n"},
      {"\n\nfirst\nsecond\n", -1, "first\nsecond\n"},
      {"abcdef\rgh", 3, "abc\ngh\n"},
      {"", -1, ""},
  };
  for (const Case &c : cases)
    EXPECT_EQ(standardOutputOf([&] { printLongText(c.text, c.maxLength); }), c.expected) << c.text;
}

std::string gCleanText;
bool recordClean(LogType, const char *format, va_list arguments) {
  char buffer[256];
  vsnprintf(buffer, sizeof buffer, format, arguments);
  // Text is appended because the handler runs once for each message, so the test clears it first.
  gCleanText += buffer;
  return true;
}

TEST(LogAssertTest, CleanLogHandlersGetTheMessageWithoutFileAndLine) {
  gCleanText.clear();
  addCleanLogHandler(&recordClean);
  // The captured text is discarded; capturing only keeps these messages out of the test's own
  // output.
  standardOutputOf([] {
    reportDebugMessage("plain", 0, "f", 1, kError, 0, 0, nullptr);
    reportDebugMessage("numbered", 5, "f", 2, kError, 0, 0, nullptr);
  });
  clearCleanLogHandlers();
  // The error number is added only when it is not zero, so "plain" has none.
  EXPECT_EQ(gCleanText, "plain\n\nnumbered (Error: 5)\n\n");
}

std::string gEntryText;
int gEntryLine = 0;
void recordEntry(const char *text, int, const char *, int line, int, int, int, LogContext *) {
  gEntryText = text;
  gEntryLine = line;
}
void renameFile(const char *, std::string &, std::string &, int, std::string &file, int, int, int) {
  // The file name comes by reference, and the new name is the one printed at the end of the
  // message.
  file = "renamed";
}

TEST(LogAssertTest, CallbacksSeeTheEntryAndMayRenameTheFile) {
  setLogEntryCallback(&recordEntry);
  setPreLogCallback(&renameFile);
  std::string out = standardOutputOf([] { assertionFailed("c", "original", 11); });
  setPreLogCallback(nullptr);
  clearLogEntryCallback(&recordEntry);
  EXPECT_EQ(out, "c\n \n(Filename: renamed Line: 11)\n\n");
  // The entry holds the condition and its line end, without the file and line that the printed
  // text adds.
  EXPECT_EQ(gEntryText, "c\n");
  EXPECT_EQ(gEntryLine, 11);
}

TEST(LogAssertTest, ConsolePathAssertsWhenAlreadySet) {
  // The second call finds a path already set and reports it, but still stores the new one. The
  // report is searched for rather than compared whole, because a file name and line follow the
  // condition.
  std::string out = standardOutputOf([] {
    setConsolePath("one.log");
    setConsolePath("two.log");
  });
  EXPECT_EQ(getConsolePath(), "two.log");
  EXPECT_NE(out.find("gConsolePath.empty()\n"), std::string::npos);
  restoreConsole();
  EXPECT_EQ(getConsolePath(), "");
}

TEST(LogAssertTest, RedirectedConsoleAppendsToTheFileUntilRestored) {
  std::string path = testing::TempDir() + "shadeplug-console.log";
  // Redirection appends, so a file left by an earlier run would add its text to the content
  // compared below.
  std::remove(path.c_str());
  setConsolePath(path);
  redirectConsoleToFile();
  logDebugPrintf("into the file\n");
  // Restoring comes before the capture, because output still sent to the file would not reach it.
  restoreConsole();
  std::string after = standardOutputOf([] { logDebugPrintf("back on the console\n"); });
  std::ifstream file(path);
  std::stringstream content;
  content << file.rdbuf();
  EXPECT_EQ(content.str(), "into the file\n");
  EXPECT_EQ(after, "back on the console\n");
  std::remove(path.c_str());
}

} // namespace
