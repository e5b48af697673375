/*
 * Prints each test's outcome in columns and fails tests over log messages they did not announce.
 * The test framework calls ReportTestStart, ReportFailure and ReportTestFinish in turn, while log
 * output arrives through consoleLogInterceptor. During a test the interceptor passes messages to
 * onLogMessage, which matches them against the expected list; outside a test it prints them.
 * Failures and messages are collected and printed when the test finishes, and the failed tests are
 * kept for the summary.
 */
#include "selfcheck/ConsoleTestReporter.h"

#include "runtime/Mutex.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>

namespace {

const char *const kUnit = "Runtime/Testing/ConsoleTestReporter";

// The interceptor is a static callback without an object, so it finds the reporter here.
std::atomic<ConsoleTestReporter *> g_Instance{nullptr};
mirel::Mutex gReporterMutex;

const char *logTypeName(int type) {
  switch (type) {
  case mirel::LogType_Error:
    return "Error";
  case mirel::LogType_Assert:
    return "Assert";
  case mirel::LogType_Warning:
    return "Warning";
  case mirel::LogType_Log:
    return "Log";
  case mirel::LogType_Exception:
    return "Exception";
  case mirel::LogType_Debug:
    return "Debug";
  default:
    return "";
  }
}

} // namespace

ConsoleTestReporter::ConsoleTestReporter(bool silent, int testNameColumn, int resultColumn)
    : m_Silent(silent), m_TestNameColumnIndex(testNameColumn), m_ResultColumnIndex(resultColumn) {
  // Just one reporter may exist at a time. The instance is stored before the interceptor is
  // installed, and the destructor goes the opposite way, so that an installed interceptor finds a
  // reporter.
  MIREL_ASSERT_TEXT(g_Instance.load() == nullptr, "g_Instance == NULL", kUnit);
  g_Instance.store(this);
  mirel::setLogInterceptor(&ConsoleTestReporter::consoleLogInterceptor);
}

ConsoleTestReporter::~ConsoleTestReporter() {
  mirel::setLogInterceptor(nullptr);
  g_Instance.store(nullptr);
}

ConsoleTestReporter *ConsoleTestReporter::instance() { return g_Instance.load(); }

void ConsoleTestReporter::ReportTestStart(UnitTest::TestDetails const &details) {
  if (!m_Silent) {
    MIREL_ASSERT_TEXT(m_ResultColumnIndex > m_TestNameColumnIndex,
                      "m_ResultColumnIndex > m_TestNameColumnIndex", kUnit);
    char buffer[1024];
    size_t suiteNameLength = std::strlen(details.suiteName);
    MIREL_ASSERT_TEXT(suiteNameLength < sizeof buffer - 4, "suiteNameLength < sizeof(buffer) - 4",
                      kUnit);
    // A longer suite name is cut to what the column buffer holds.
    suiteNameLength = std::min(suiteNameLength, sizeof buffer - 4);
    // Blanks fill the buffer first, so ending the string at the name column pads the bracketed
    // suite name. With column 30, "[Word]" is followed by 24 blanks.
    std::memset(buffer, ' ', sizeof buffer);
    buffer[0] = '[';
    std::memcpy(buffer + 1, details.suiteName, suiteNameLength);
    buffer[1 + suiteNameLength] = ']';
    size_t column = size_t(std::clamp(m_TestNameColumnIndex, 0, int(sizeof buffer - 1)));
    // A suite name longer than its column pushes the test name right instead of losing its closing
    // bracket.
    column = std::max(column, suiteNameLength + 2);
    buffer[std::min(column, sizeof buffer - 1)] = '\0';
    mirel::logDebugPrintf("%s%s", buffer, details.testName);
    // With columns 30 and 80, a 20-character test name is followed by 30 blanks. A name that fills
    // the gap gets none.
    int padding = m_ResultColumnIndex - m_TestNameColumnIndex - int(std::strlen(details.testName));
    if (padding > 0) {
      padding = std::min(padding, 1023);
      char blanks[1024];
      std::memset(blanks, ' ', size_t(padding));
      blanks[padding] = '\0';
      mirel::logDebugPrintf("%s", blanks);
    }
  }
  m_CurrentTest = detailsOf(details);
  // Set once the heading is out, because from here on the interceptor collects messages instead of
  // printing them.
  m_InTest = true;
  m_CurrentTestFailed = false;
}

void ConsoleTestReporter::ReportFailure(UnitTest::TestDetails const &details, char const *failure) {
  m_CheckFailures.push_back(
      {failure, details.filename ? details.filename : "", details.lineNumber});
  markCurrentTestFailed();
}

void ConsoleTestReporter::ReportTestFinish(UnitTest::TestDetails const &, float secondsElapsed) {
  // Cleared before the results are written, so the interceptor prints again.
  m_InTest = false;
  // An expected message that never arrived fails the test as well.
  if (!m_ExpectedMessages.empty())
    markCurrentTestFailed();
  if (!m_Silent) {
    if (m_CurrentTestFailed)
      mirel::logDebugPrintf("FAIL!!!!\n");
    else
      mirel::logDebugPrintf("PASS (%ims)\n", int(secondsElapsed * 1000.0f));
    for (const CheckFailure &failure : m_CheckFailures)
      mirel::logDebugPrintf("\tCHECK FAILURE: %s\n\t\t(%s:%i)\n", failure.message.c_str(),
                            failure.file.c_str(), failure.line);
    for (const LogMessage &message : m_UnexpectedMessages)
      mirel::logDebugPrintf("\tUNEXPECTED %s: %s\n", logTypeName(message.type),
                            message.text.c_str());
    for (const LogMessage &message : m_ExpectedMessages)
      mirel::logDebugPrintf("\tEXPECTED %s: %s\n", logTypeName(message.type), message.text.c_str());
  }
  // m_FailedTests is left alone, as ReportSummary needs it after the last test.
  resetCurrentTest();
}

void ConsoleTestReporter::resetCurrentTest() {
  m_CheckFailures.clear();
  m_UnexpectedMessages.clear();
  m_ExpectedMessages.clear();
  m_CurrentTest = Details();
}

// The failure count comes from m_FailedTests, which includes tests that failed over log messages
// alone; the framework's own two counts are ignored.
void ConsoleTestReporter::ReportSummary(int totalTestCount, int, int, float secondsElapsed) {
  mirel::logDebugPrintf("Ran %i tests with %i failures in %.2f seconds\n", totalTestCount,
                        int(m_FailedTests.size()), double(secondsElapsed));
  for (const Details &failed : m_FailedTests)
    mirel::logDebugPrintf("\tFAILED: %s [%s]\n", failed.testName, failed.suiteName);
}

void ConsoleTestReporter::reportIgnoredTests(const std::vector<Details> &ignored) {
  mirel::logDebugPrintf("\n%d %s IGNORED!\n", int(ignored.size()),
                        ignored.size() == 1 ? "test was" : "tests were");
  for (const Details &details : ignored)
    mirel::logDebugPrintf("\n%s in [%s]\n", details.testName, details.suiteName);
}

void ConsoleTestReporter::markCurrentTestFailed() {
  // However many checks fail, a test enters the list once.
  if (m_CurrentTestFailed)
    return;
  m_CurrentTestFailed = true;
  m_FailedTests.push_back(m_CurrentTest);
}

void ConsoleTestReporter::expectLogMessage(mirel::LogType type, const char *text) {
  // onLogMessage drops debug messages before matching, so such an expectation could never be met.
  MIREL_ASSERT_TEXT(type != mirel::LogType_Debug, "type != LogType_Debug", kUnit);
  if (ConsoleTestReporter *reporter = g_Instance.load())
    reporter->addExpectedLogMessage(type, text);
}

void ConsoleTestReporter::addExpectedLogMessage(mirel::LogType type, const char *text) {
  if (m_InTest)
    m_ExpectedMessages.push_back({type, text});
}

void ConsoleTestReporter::onLogMessage(mirel::LogType type, const char *text) {
  if (type == mirel::LogType_Debug)
    return;
  for (auto it = m_ExpectedMessages.begin(); it != m_ExpectedMessages.end(); ++it) {
    // The type must be equal, but the expected text may be any part of the message. A match uses
    // up its entry, so a message expected twice must be announced twice.
    if (it->type == type && std::strstr(text, it->text.c_str())) {
      m_ExpectedMessages.erase(it);
      return;
    }
  }
  m_UnexpectedMessages.push_back({type, text});
  markCurrentTestFailed();
}

bool ConsoleTestReporter::consoleLogInterceptor(mirel::LogType type, const char *format,
                                                va_list arguments) {
  // Messages from different threads are handled one at a time, which protects the lists and keeps
  // the printed lines whole.
  mirel::Mutex::AutoLock lock(gReporterMutex);
  ConsoleTestReporter *reporter = g_Instance.load();
  // Reported outside the interceptor's own output, which this is.
  if (!reporter) {
    std::fputs("g_Instance != NULL\n", stdout);
    return true;
  }
  char buffer[4096];
  va_list copy;
  // The copy leaves the caller's argument list unread. Text past 4095 characters is cut.
  va_copy(copy, arguments);
  std::vsnprintf(buffer, sizeof buffer, format, copy);
  va_end(copy);
  if (reporter->m_InTest) {
    reporter->onLogMessage(type, buffer);
    return false;
  }
  std::fputs(buffer, stdout);
  std::fflush(stdout);
  mirel::sendDebuggerOutput(buffer, 4096);
  return false;
}
