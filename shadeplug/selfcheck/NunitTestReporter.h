/*
 * Offers two families of UnitTest++ reporters that differ in when they produce output. One stores
 * the whole run and passes it to three virtual hooks once the summary arrives, which suits a
 * document whose header holds totals. The other formats text at once and leaves only the output of
 * a formatted line to the derived class. The concrete reporters write to a stream or C file that
 * the caller supplies and keeps open.
 */
#pragma once

#include <UnitTest++/TestDetails.h>
#include <UnitTest++/TestReporter.h>

#include <cstdarg>
#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

namespace UnitTest {

// Keeps a run's results grouped by suite and hands them out at the end.
class DeferredSuiteReporter : public TestReporter {
public:
  // The file name is kept once per test, in TestResult, while each failure has its own line.
  struct Failure {
    int line;
    std::string text;
  };
  struct TestResult {
    std::string suiteName;
    std::string testName;
    std::string fileName;
    std::vector<Failure> failures;
    bool failed = false;
    // In seconds, set when the test finishes; the suite's time is the sum of these.
    float time = 0;
  };
  struct SuiteResult {
    std::string name;
    std::vector<TestResult> tests;
    bool failed = false;
    float time = 0;
  };

  void ReportTestStart(TestDetails const &details) override;
  void ReportFailure(TestDetails const &details, char const *failure) override;
  void ReportTestFinish(TestDetails const &details, float secondsElapsed) override;
  void ReportSummary(int totalTestCount, int failedTestCount, int failureCount,
                     float secondsElapsed) override;

  // Called once per summary, before any suite; suite then runs once per stored entry in start
  // order, and endResults comes last, even when no test ran.
  virtual void beginResults(int totalTestCount, int failedTestCount, int failureCount,
                            float secondsElapsed) = 0;
  virtual void suite(const SuiteResult &suite) = 0;
  virtual void endResults() = 0;

private:
  // Grows for the reporter's whole life and is not cleared after the summary, so a second run on
  // the same object would report the first run's suites again.
  std::vector<SuiteResult> m_Suites;
};

// An NUnit-style XML results document.
class NunitTestReporter : public DeferredSuiteReporter {
public:
  explicit NunitTestReporter(std::ostream &stream) : m_Stream(stream) {}
  void beginResults(int totalTestCount, int failedTestCount, int failureCount,
                    float secondsElapsed) override;
  void suite(const SuiteResult &suite) override;
  void endResults() override;

private:
  // Not owned; it must outlive the reporter's last callback.
  std::ostream &m_Stream;
};

// Failures and a summary as compiler-style lines.
class TestReporterFormat : public TestReporter {
public:
  void ReportTestStart(TestDetails const &) override {}
  void ReportFailure(TestDetails const &details, char const *failure) override;
  void ReportTestFinish(TestDetails const &, float) override {}
  void ReportSummary(int totalTestCount, int failedTestCount, int failureCount,
                     float secondsElapsed) override;
  // Receives a va_list that the caller starts and ends; an implementation may read it through only
  // once.
  virtual void print(const char *format, va_list arguments) = 0;

private:
  void printf(const char *format, ...);
};

// The format reporter on a C stream. (UnitTest++ has a TestReporterStdout of
// its own with another base, hence the name.)
class TestReporterFormatStdout : public TestReporterFormat {
public:
  explicit TestReporterFormatStdout(FILE *stream = stdout) : m_Stream(stream) {}
  void print(const char *format, va_list arguments) override;

private:
  // Borrowed: the reporter neither closes nor flushes it.
  FILE *m_Stream;
};

std::string xmlEscape(const std::string &text);
std::string failureLocationText(const std::string &file, int line, const std::string &message);

} // namespace UnitTest
