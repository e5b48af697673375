/*
 * Runs the tests registered with UnitTest++ in a repeatable order and returns a failure count. The
 * registered list is sorted and relinked once, then each run walks that chain through a name
 * filter. The choice of results file decides the reporter: a console one, or an NUnit one whose
 * text is built in memory and saved afterwards. A process-wide flag is up for the length of a run.
 */
#include "selfcheck/TestRunner.h"

#include "selfcheck/ConsoleTestReporter.h"
#include "selfcheck/NunitTestReporter.h"

#include <UnitTest++/MemoryOutStream.h>
#include <UnitTest++/Test.h>
#include <UnitTest++/TestList.h>
#include <UnitTest++/TestRunner.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

// Atomic so that isRunningTests can be asked from another thread during a run.
std::atomic<bool> gRunningTests{false};

// The registered tests in a fixed order: by source file, then line. The
// framework lists them in the order of static initialisation, which the
// link decides.
std::vector<UnitTest::Test *> &sortedTests() {
  // The initialiser runs once, on first use; tests registered after that would not be in the
  // vector.
  static std::vector<UnitTest::Test *> tests = [] {
    std::vector<UnitTest::Test *> all;
    for (UnitTest::Test *test = UnitTest::Test::GetTestList().GetHead(); test;
         test = test->m_nextTest)
      all.push_back(test);
    // Tests with the same file and line keep their list order, as the sort is stable.
    std::stable_sort(all.begin(), all.end(), [](const UnitTest::Test *a, const UnitTest::Test *b) {
      int byFile = std::strcmp(a->m_details.filename, b->m_details.filename);
      return byFile != 0 ? byFile < 0 : a->m_details.lineNumber < b->m_details.lineNumber;
    });
    // The framework walks m_nextTest, so sorting the vector alone would not change the run order.
    // The links can be overwritten because the loop above has finished reading them.
    for (size_t i = 0; i < all.size(); ++i)
      all[i]->m_nextTest = i + 1 < all.size() ? all[i + 1] : nullptr;
    return all;
  }();
  return tests;
}

// A null name accepts every test; otherwise the whole name must match, case included.
struct NameFilter {
  const char *name;
  bool operator()(const UnitTest::Test *test) const {
    return !name || std::strcmp(test->m_details.testName, name) == 0;
  }
};

bool isDisabled(const UnitTest::Test *test) {
  return std::strncmp(test->m_details.testName, "DISABLED_", 9) == 0;
}

} // namespace

int32_t runUnitTests(const std::string &resultsFile, const char *filter) {
  gRunningTests.store(true);
  std::vector<UnitTest::Test *> &tests = sortedTests();
  UnitTest::TestList list;
  // Adding the first test is enough: the rest hang on it through m_nextTest.
  if (!tests.empty())
    list.Add(tests.front());
  NameFilter predicate{filter};
  int32_t failed = 0;

  if (resultsFile.empty()) {
    // Widths come from all tests, not just the filtered ones. With a longest suite name of 10 and
    // test name of 20, the columns are 14 and 38.
    size_t longestSuite = 0, longestName = 0;
    for (const UnitTest::Test *test : tests) {
      longestSuite = std::max(longestSuite, std::strlen(test->m_details.suiteName));
      longestName = std::max(longestName, std::strlen(test->m_details.testName));
    }
    auto *reporter =
        new ConsoleTestReporter(false, int(longestSuite + 4), int(longestSuite + longestName + 8));
    {
      // The inner scope ends the runner before the reporter it refers to is deleted. The null
      // suite selects every suite, and 0 sets no time limit.
      UnitTest::TestRunner runner(*reporter);
      runner.RunTestsIf(list, nullptr, predicate, 0);
    }
    std::vector<ConsoleTestReporter::Details> ignored;
    for (const UnitTest::Test *test : tests)
      if (isDisabled(test))
        ignored.push_back(ConsoleTestReporter::detailsOf(test->m_details));
    // Must be read before the delete below, since the list belongs to the reporter.
    failed = int32_t(reporter->failedTests().size());
    reporter->reportIgnoredTests(ignored);
    delete reporter;
  } else {
    UnitTest::MemoryOutStream stream;
    UnitTest::NunitTestReporter reporter(stream);
    UnitTest::TestRunner runner(reporter);
    failed = runner.RunTestsIf(list, nullptr, predicate, 0);
    // The summary was written during RunTestsIf, so the document is complete here. Binary mode
    // keeps its line ends as they are. If the file cannot be opened, the count is still returned.
    if (FILE *file = std::fopen(resultsFile.c_str(), "wb")) {
      std::string text = stream.str();
      std::fwrite(text.data(), 1, text.size(), file);
      std::fclose(file);
    }
  }
  gRunningTests.store(false);
  return failed;
}

int32_t runAllUnitTests() { return runUnitTests(std::string(), nullptr); }

bool isRunningTests() { return gRunningTests.load(); }
