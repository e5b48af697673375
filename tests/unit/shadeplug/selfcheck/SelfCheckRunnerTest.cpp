/*
 * Drives the runner in process and compares what it prints, or the XML file it writes, with
 * expected text. The console tests go through run, whose filter picks one self-check registered in
 * this program, and they check both the returned count and the captured output. The reporter tests
 * skip the runner: feed plays one fixed series of events into whichever reporter it is given, so
 * the XML and plain text forms are checked against the same input. Elapsed times vary between real
 * runs, so those tests match them by pattern or mask them, while feed supplies fixed ones.
 */
#include "selfcheck/ConsoleTestReporter.h"
#include "selfcheck/NunitTestReporter.h"
#include "selfcheck/TestRunner.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>

namespace {

// Returns the console text and hands back the runner's result through failed. GoogleTest allows
// one stdout capture at a time, so a caller must not have its own open.
std::string run(const char *filter, int32_t &failed) {
  testing::internal::CaptureStdout();
  failed = runUnitTests("", filter);
  return testing::internal::GetCapturedStdout();
}

TEST(SelfCheckRunnerTest, PassingTestPrintsAlignedColumns) {
  // The runner returns a count of failed tests, so starting from -1 keeps a passing 0 distinct
  // from a value that was never set.
  int32_t failed = -1;
  std::string out = run("Base64_EncodeDecode", failed);
  EXPECT_EQ(failed, 0);
  // The columns come from the longest suite and test names registered here:
  // "RunnerProbes" (12) and "ProcessIncludes_Errors_ReportedOnCorrectLines" (45).
  std::string start = "[Base64Tests]   Base64_EncodeDecode";
  // Searching backwards from position 0 can match only at the start, which makes this a prefix
  // test.
  ASSERT_EQ(out.rfind(start, 0), 0u) << out;
  // The 8 is two brackets, a gap of two before the test name and four more columns after it. The
  // name thus starts at 12 + 2 + 2 = 16, as in the prefix above, and the result at 16 + 45 + 4 =
  // 65. Registering a longer suite or test name moves these numbers.
  EXPECT_EQ(out.find("PASS ("), size_t(12 + 45 + 8)) << out;
  EXPECT_TRUE(std::regex_search(out, std::regex("PASS \\([0-9]+ms\\)\n"))) << out;
  // Disabled tests are listed whatever ran.
  EXPECT_TRUE(std::regex_search(out, std::regex("Ran 1 tests with 0 failures in [0-9]+\\.[0-9]{2} "
                                                "seconds\n\n1 test was IGNORED!\n\n"
                                                "DISABLED_ProbeIgnored in \\[RunnerProbes\\]\n$")))
      << out;
  EXPECT_FALSE(isRunningTests());
}

// The probe fails two checks, and both are printed, but the count goes up by one because it counts
// tests.
TEST(SelfCheckRunnerTest, FailedChecksFailTheTestOnce) {
  int32_t failed = -1;
  std::string out = run("ProbeTwoFailingChecks", failed);
  EXPECT_EQ(failed, 1);
  // The expected text stops at the colon after the file name, so the probe may move to another
  // line without breaking this test.
  EXPECT_NE(out.find("FAIL!!!!\n\tCHECK FAILURE: Expected 1 but was 2\n\t\t(Probes/RunnerProbes:"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("\tCHECK FAILURE: false\n"), std::string::npos) << out;
  EXPECT_NE(out.find("Ran 1 tests with 1 failures in "), std::string::npos) << out;
  EXPECT_NE(out.find("\tFAILED: ProbeTwoFailingChecks [RunnerProbes]\n"), std::string::npos);
}

TEST(SelfCheckRunnerTest, LogMessagesDuringATest) {
  // One probe with the count it must return and the text it must print. A null absent means there
  // is no text to rule out.
  struct Case {
    const char *test;
    int32_t failed;
    const char *expected;
    const char *absent;
  } cases[] = {
      {"ProbeUnannouncedError", 1, "FAIL!!!!\n\tUNEXPECTED Error: something broke\n", nullptr},
      {"ProbeAnnouncedWarningComes", 0, "PASS (", "careful"},
      {"ProbeAnnouncedWarningNeverComes", 1, "FAIL!!!!\n\tEXPECTED Warning: careful\n", nullptr},
      {"ProbeDebugOnly", 0, "PASS (", "chatter"},
  };
  // An announcement matches on part of a message: "careful" accepts "be careful now", and the
  // message is then not printed. An announcement that nothing fulfils fails its test, just as an
  // unannounced error does.
  for (const Case &c : cases) {
    int32_t failed = -1;
    std::string out = run(c.test, failed);
    EXPECT_EQ(failed, c.failed) << c.test;
    EXPECT_NE(out.find(c.expected), std::string::npos) << c.test << "\n" << out;
    if (c.absent) {
      EXPECT_EQ(out.find(c.absent), std::string::npos) << c.test << "\n" << out;
    }
  }
}

// Naming a disabled test in the filter runs it and lets it pass, yet it is still listed as
// ignored.
TEST(SelfCheckRunnerTest, DisabledTestsRunAndAreListed) {
  int32_t failed = -1;
  std::string out = run("DISABLED_ProbeIgnored", failed);
  EXPECT_EQ(failed, 0);
  EXPECT_NE(out.find("DISABLED_ProbeIgnored"), std::string::npos);
  EXPECT_NE(out.find("PASS ("), std::string::npos) << out;
  EXPECT_NE(out.find("\n1 test was IGNORED!\n\nDISABLED_ProbeIgnored in [RunnerProbes]\n"),
            std::string::npos)
      << out;
}

TEST(SelfCheckRunnerTest, UnknownFilterRunsNothing) {
  int32_t failed = -1;
  std::string out = run("NoSuchTest", failed);
  EXPECT_EQ(failed, 0);
  EXPECT_NE(out.find("Ran 0 tests with 0 failures"), std::string::npos) << out;
}

// The reporter exists but has been told of no test start, so the message must come out unchanged,
// with no prefix and no failure.
TEST(SelfCheckRunnerTest, LogOutsideATestIsPrintedStraight) {
  ConsoleTestReporter reporter;
  testing::internal::CaptureStdout();
  mirel::printLogTextF(mirel::LogType_Warning, "between tests\n");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "between tests\n");
}

// Replaces the value of each time attribute, so that time="0.013" becomes time="T" and the rest of
// the document can be compared exactly.
std::string masked(std::string xml) {
  return std::regex_replace(xml, std::regex("time=\"[^\"]*\""), "time=\"T\"");
}

TEST(SelfCheckRunnerTest, XmlResultsGoToTheFile) {
  std::string path = testing::TempDir() + "shadeplug-results.xml";
  // Clears a file left by an earlier run, so that what is read below can only come from this one.
  std::remove(path.c_str());
  EXPECT_EQ(runUnitTests(path, "ProbeEscapedFailure"), 1);
  std::ifstream in(path);
  std::stringstream xml;
  xml << in.rdbuf();
  // The 22 is the probe's line counted from the #line directive above its suite, so adding or
  // removing lines before that probe changes it.
  EXPECT_EQ(masked(xml.str()),
            "<?xml version=\"1.0\"?>\n"
            "<test-results total=\"1\" errors=\"0\" failures=\"1\" time=\"T\">\n"
            "\t<test-suite type=\"Namespace\" name=\"RunnerProbes\" executed=\"True\" "
            "result=\"Failure\" success=\"False\" time=\"T\" asserts=\"0\">\n"
            "\t\t<results>\n"
            "\t\t\t<test-case name=\"ProbeEscapedFailure\" executed=\"True\" result=\"Failure\" "
            "success=\"False\" time=\"T\" asserts=\"0\">\n"
            "\t\t\t\t<failure>\n"
            "\t\t\t\t\t<message>Probes/RunnerProbes(22) : Expected &lt;a &amp; &quot;b&quot;&gt; "
            "but was other</message>\n"
            "\t\t\t\t</failure>\n"
            "\t\t\t</test-case>\n"
            "\t\t</results>\n"
            "\t</test-suite>\n"
            "</test-results>\n");
  std::remove(path.c_str());
}

// Alpha comes back after Beta to show what a reporter does when a suite resumes. The times are
// sums of powers of two, which floats hold exactly, so they print without rounding noise. The
// summary's numbers are tests run, tests failed, failures and seconds: the one broken test has two
// failures.
void feed(UnitTest::TestReporter &reporter) {
  UnitTest::TestDetails a1("first", "Alpha", "alpha.cpp", 10);
  UnitTest::TestDetails b1("broken<1>", "Beta", "beta.cpp", 20);
  UnitTest::TestDetails a2("again", "Alpha", "alpha.cpp", 30);
  reporter.ReportTestStart(a1);
  reporter.ReportTestFinish(a1, 0.5f);
  reporter.ReportTestStart(b1);
  reporter.ReportFailure(UnitTest::TestDetails(b1, 21), "x < \"y\" & z");
  reporter.ReportFailure(UnitTest::TestDetails(b1, 22), "second");
  reporter.ReportTestFinish(b1, 0.25f);
  reporter.ReportTestStart(a2);
  reporter.ReportTestFinish(a2, 0.125f);
  reporter.ReportSummary(3, 1, 2, 0.875f);
}

TEST(NunitTestReporterTest, GoldenDocument) {
  std::ostringstream out;
  UnitTest::NunitTestReporter reporter(out);
  feed(reporter);
  // Suites are grouped by consecutive tests, so Alpha appears twice, each time with its own time.
  // The failures attribute is 1 because it counts failed tests, while both messages appear under
  // the one test case.
  EXPECT_EQ(out.str(),
            "<?xml version=\"1.0\"?>\n"
            "<test-results total=\"3\" errors=\"0\" failures=\"1\" time=\"0.875\">\n"
            "\t<test-suite type=\"Namespace\" name=\"Alpha\" executed=\"True\" result=\"Success\" "
            "success=\"True\" time=\"0.5\" asserts=\"0\">\n"
            "\t\t<results>\n"
            "\t\t\t<test-case name=\"first\" executed=\"True\" result=\"Success\" success=\"True\" "
            "time=\"0.5\" asserts=\"0\"/>\n"
            "\t\t</results>\n"
            "\t</test-suite>\n"
            "\t<test-suite type=\"Namespace\" name=\"Beta\" executed=\"True\" result=\"Failure\" "
            "success=\"False\" time=\"0.25\" asserts=\"0\">\n"
            "\t\t<results>\n"
            "\t\t\t<test-case name=\"broken<1>\" executed=\"True\" result=\"Failure\" "
            "success=\"False\" time=\"0.25\" asserts=\"0\">\n"
            "\t\t\t\t<failure>\n"
            "\t\t\t\t\t<message>beta.cpp(21) : x &lt; &quot;y&quot; &amp; z</message>\n"
            "\t\t\t\t</failure>\n"
            "\t\t\t\t<failure>\n"
            "\t\t\t\t\t<message>beta.cpp(22) : second</message>\n"
            "\t\t\t\t</failure>\n"
            "\t\t\t</test-case>\n"
            "\t\t</results>\n"
            "\t</test-suite>\n"
            "\t<test-suite type=\"Namespace\" name=\"Alpha\" executed=\"True\" result=\"Success\" "
            "success=\"True\" time=\"0.125\" asserts=\"0\">\n"
            "\t\t<results>\n"
            "\t\t\t<test-case name=\"again\" executed=\"True\" result=\"Success\" success=\"True\" "
            "time=\"0.125\" asserts=\"0\"/>\n"
            "\t\t</results>\n"
            "\t</test-suite>\n"
            "</test-results>\n");
}

TEST(NunitTestReporterTest, XmlEscapeOrder) {
  // The ampersand has to be replaced before the other characters; done later, it would turn a
  // fresh &apos; into &amp;apos;. An ampersand that already begins an entity is escaped as well.
  EXPECT_EQ(UnitTest::xmlEscape("&lt;'\""), "&amp;lt;&apos;&quot;");
  EXPECT_EQ(UnitTest::failureLocationText("f.cpp", 3, "m"), "f.cpp(3) : m");
}

TEST(TestReporterFormatTest, FailuresAndSummary) {
  std::string path = testing::TempDir() + "shadeplug-format.txt";
  // Mode "w+" lets the same stream be written by the reporter and then read back.
  FILE *file = std::fopen(path.c_str(), "w+");
  ASSERT_NE(file, nullptr);
  {
    UnitTest::TestReporterFormatStdout reporter(file);
    feed(reporter);
    UnitTest::TestDetails ok("fine", "Gamma", "gamma.cpp", 1);
    // A second summary, with no failures, takes the success wording, which gives only the test
    // count and the time.
    reporter.ReportSummary(4, 0, 0, 1.0f);
  }
  // C requires a repositioning call between writing to a stream and reading from it.
  std::rewind(file);
  char buffer[1024] = {};
  size_t length = std::fread(buffer, 1, sizeof buffer - 1, file);
  std::fclose(file);
  std::remove(path.c_str());
  // Starts and finishes print nothing here. The 0.875 seconds show as 0.88 because the time is
  // given to two decimals.
  EXPECT_EQ(std::string(buffer, length),
            "beta.cpp(21): error: Failure in broken<1>: x < \"y\" & z\n"
            "beta.cpp(22): error: Failure in broken<1>: second\n"
            "FAILURE: 1 out of 3 tests failed (2 failures).\n"
            "Test time: 0.88 seconds.\n"
            "Success: 4 tests passed.\n"
            "Test time: 1.00 seconds.\n");
}

} // namespace
