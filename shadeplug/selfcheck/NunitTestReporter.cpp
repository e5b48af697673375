/*
 * Turns UnitTest++ callbacks into reports of two kinds. The deferred reporter only collects while
 * tests run: each start appends a test to the latest suite, and failures and times go to the last
 * test of that suite. The summary callback then replays everything through beginResults, suite and
 * endResults, which the NUnit reporter implements as XML written piece by piece to its stream. The
 * format reporter keeps nothing and prints each failure as it arrives.
 */
#include "selfcheck/NunitTestReporter.h"

#include <sstream>

namespace UnitTest {

// Only the latest suite is compared, so a suite whose tests are not adjacent gets several entries:
// suites A, B, A in run order make three. The comparison is by content, since one side is a
// std::string.
void DeferredSuiteReporter::ReportTestStart(TestDetails const &details) {
  if (m_Suites.empty() || m_Suites.back().name != details.suiteName)
    m_Suites.push_back(SuiteResult{details.suiteName, {}, false, 0});
  TestResult test;
  test.suiteName = details.suiteName;
  test.testName = details.testName;
  m_Suites.back().tests.push_back(test);
}

// Needs a preceding ReportTestStart, because back() on an empty vector is undefined. One test may
// fail several times; each call appends a failure with its own line.
void DeferredSuiteReporter::ReportFailure(TestDetails const &details, char const *failure) {
  SuiteResult &suite = m_Suites.back();
  TestResult &test = suite.tests.back();
  suite.failed = true;
  test.failed = true;
  test.failures.push_back({details.lineNumber, failure});
  // A test that passes never gets here and keeps an empty file name.
  test.fileName = details.filename ? details.filename : "";
}

void DeferredSuiteReporter::ReportTestFinish(TestDetails const &, float secondsElapsed) {
  m_Suites.back().tests.back().time = secondsElapsed;
  m_Suites.back().time += secondsElapsed;
}

// The order of these calls fixes the document's order: the header with the totals comes first,
// which is why nothing could be written while tests were still running.
void DeferredSuiteReporter::ReportSummary(int totalTestCount, int failedTestCount, int failureCount,
                                          float secondsElapsed) {
  beginResults(totalTestCount, failedTestCount, failureCount, secondsElapsed);
  for (const SuiteResult &result : m_Suites)
    suite(result);
  endResults();
}

namespace {

struct Attribute {
  const char *name;
  const std::string value;
};

// Formats through a default stream, so floats get at most six significant digits: 0.25f becomes
// "0.25".
template <typename Value> std::string text(const Value &value) {
  std::ostringstream out;
  out << value;
  return out.str();
}

// Puts a blank before each attribute, so callers write the element name without a trailing one and
// close the tag themselves.
void writeAttributes(std::ostream &out, std::initializer_list<Attribute> attributes) {
  for (const Attribute &attribute : attributes)
    out << ' ' << attribute.name << "=\"" << attribute.value << '"';
}

const char *result(bool failed) { return failed ? "Failure" : "Success"; }
const char *success(bool failed) { return failed ? "False" : "True"; }

} // namespace

// The unnamed parameter is the number of failed checks. The "failures" attribute takes the failed
// tests instead, so one test with three failed checks counts as 1. The root element stays open
// until endResults.
void NunitTestReporter::beginResults(int totalTestCount, int failedTestCount, int,
                                     float secondsElapsed) {
  m_Stream << "<?xml";
  writeAttributes(m_Stream, {{"version", "1.0"}});
  m_Stream << "?>\n";
  m_Stream << "<test-results";
  writeAttributes(m_Stream, {{"total", text(totalTestCount)},
                             {"errors", "0"},
                             {"failures", text(failedTestCount)},
                             {"time", text(secondsElapsed)}});
  m_Stream << ">\n";
}

void NunitTestReporter::suite(const SuiteResult &suite) {
  m_Stream << "\t<test-suite";
  writeAttributes(m_Stream, {{"type", "Namespace"},
                             {"name", suite.name},
                             {"executed", "True"},
                             {"result", result(suite.failed)},
                             {"success", success(suite.failed)},
                             {"time", text(suite.time)},
                             {"asserts", "0"}});
  m_Stream << ">\n\t\t<results>\n";
  for (const TestResult &test : suite.tests) {
    m_Stream << "\t\t\t<test-case";
    writeAttributes(m_Stream, {{"name", test.testName},
                               {"executed", "True"},
                               {"result", result(test.failed)},
                               {"success", success(test.failed)},
                               {"time", text(test.time)},
                               {"asserts", "0"}});
    // A passing test becomes a self-closing element; a failing one needs a body for its failure
    // elements and a closing tag.
    if (!test.failed) {
      m_Stream << "/>\n";
      continue;
    }
    m_Stream << ">\n";
    for (const Failure &failure : test.failures) {
      m_Stream << "\t\t\t\t<failure>\n";
      m_Stream << "\t\t\t\t\t<message>"
               << failureLocationText(test.fileName, failure.line, xmlEscape(failure.text))
               << "</message>\n";
      m_Stream << "\t\t\t\t</failure>\n";
    }
    m_Stream << "\t\t\t</test-case>\n";
  }
  m_Stream << "\t\t</results>\n\t</test-suite>\n";
}

void NunitTestReporter::endResults() { m_Stream << "</test-results>\n"; }

// Works in one pass over the input, so the ampersands it adds are not escaped again: "a<b" gives
// "a&lt;b". Other bytes, including those of multi-byte UTF-8 characters, are copied as they are.
std::string xmlEscape(const std::string &text) {
  std::string escaped;
  for (char c : text) {
    switch (c) {
    case '&':
      escaped += "&amp;";
      break;
    case '<':
      escaped += "&lt;";
      break;
    case '>':
      escaped += "&gt;";
      break;
    case '\'':
      escaped += "&apos;";
      break;
    case '"':
      escaped += "&quot;";
      break;
    default:
      escaped += c;
    }
  }
  return escaped;
}

std::string failureLocationText(const std::string &file, int line, const std::string &message) {
  return file + "(" + std::to_string(line) + ") : " + message;
}

// Packs the variable arguments for the virtual print, so a derived class supplies a single output
// function. Inside the class this name hides the C library's printf.
void TestReporterFormat::printf(const char *format, ...) {
  va_list arguments;
  va_start(arguments, format);
  print(format, arguments);
  va_end(arguments);
}

void TestReporterFormat::ReportFailure(TestDetails const &details, char const *failure) {
  printf("%s(%d): error: Failure in %s: %s\n", details.filename, details.lineNumber,
         details.testName, failure);
}

void TestReporterFormat::ReportSummary(int totalTestCount, int failedTestCount, int failureCount,
                                       float secondsElapsed) {
  // Decides by failed checks, not failed tests; the failure line then gives both numbers.
  if (failureCount < 1)
    printf("Success: %d tests passed.\n", totalTestCount);
  else
    printf("FAILURE: %d out of %d tests failed (%d failures).\n", failedTestCount, totalTestCount,
           failureCount);
  printf("Test time: %.2f seconds.\n", double(secondsElapsed));
}

void TestReporterFormatStdout::print(const char *format, va_list arguments) {
  std::vfprintf(m_Stream, format, arguments);
}

} // namespace UnitTest
