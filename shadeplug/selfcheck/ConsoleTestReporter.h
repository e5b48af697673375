#pragma once

#include "runtime/LogAssert.h"

#include <UnitTest++/TestDetails.h>
#include <UnitTest++/TestReporter.h>

#include <string>
#include <vector>

// Prints a self-check run in aligned columns on the log output and turns log
// messages that a test did not announce into failures of that test.
class ConsoleTestReporter : public UnitTest::TestReporter {
public:
  // A test's details as the reporter keeps them (the framework's own type
  // cannot be copied).
  struct Details {
    const char *suiteName = nullptr;
    const char *testName = nullptr;
    const char *filename = nullptr;
    int lineNumber = -1;
  };
  static Details detailsOf(const UnitTest::TestDetails &details) {
    return {details.suiteName, details.testName, details.filename, details.lineNumber};
  }

  ConsoleTestReporter(bool silent = false, int testNameColumn = 100, int resultColumn = 256);
  ~ConsoleTestReporter() override;
  ConsoleTestReporter(const ConsoleTestReporter &) = delete;
  ConsoleTestReporter &operator=(const ConsoleTestReporter &) = delete;

  void ReportTestStart(UnitTest::TestDetails const &details) override;
  void ReportFailure(UnitTest::TestDetails const &details, char const *failure) override;
  void ReportTestFinish(UnitTest::TestDetails const &details, float secondsElapsed) override;
  void ReportSummary(int totalTestCount, int failedTestCount, int failureCount,
                     float secondsElapsed) override;

  // Announces that the running test will log a message of `type` holding
  // `text`.
  static void expectLogMessage(mirel::LogType type, const char *text);
  void reportIgnoredTests(const std::vector<Details> &ignored);
  void markCurrentTestFailed();
  const std::vector<Details> &failedTests() const { return m_FailedTests; }

  static ConsoleTestReporter *instance();
  // The log interceptor of a run.
  static bool consoleLogInterceptor(mirel::LogType type, const char *format, va_list arguments);

private:
  struct CheckFailure {
    std::string message;
    std::string file;
    int line;
  };
  struct LogMessage {
    int type;
    std::string text;
  };

  void addExpectedLogMessage(mirel::LogType type, const char *text);
  void onLogMessage(mirel::LogType type, const char *text);
  void resetCurrentTest();

  bool m_InTest = false;
  bool m_Silent;
  int m_TestNameColumnIndex;
  int m_ResultColumnIndex;
  std::vector<Details> m_FailedTests;
  bool m_CurrentTestFailed = false;
  Details m_CurrentTest;
  std::vector<CheckFailure> m_CheckFailures;
  std::vector<LogMessage> m_UnexpectedMessages;
  std::vector<LogMessage> m_ExpectedMessages;
};
