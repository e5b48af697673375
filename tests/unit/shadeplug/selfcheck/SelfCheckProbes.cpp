// Self-checks registered only in this test program, to drive the runner and
// the console reporter through every outcome. UnitTest++'s macros clash with
// GoogleTest's, so they live in a file of their own.
#include "runtime/LogAssert.h"
#include "selfcheck/ConsoleTestReporter.h"

#include <UnitTest++/UnitTest++.h>

#line 1 "Probes/RunnerProbes"
SUITE(RunnerProbes) {
  TEST(ProbeTwoFailingChecks) {
    CHECK_EQUAL(1, 2);
    CHECK(false);
  }

  TEST(ProbeUnannouncedError) { mirel::printLogTextF(mirel::LogType_Error, "something broke\n"); }

  TEST(ProbeAnnouncedWarningComes) {
    ConsoleTestReporter::expectLogMessage(mirel::LogType_Warning, "careful");
    mirel::printLogTextF(mirel::LogType_Warning, "be careful now\n");
  }

  TEST(ProbeAnnouncedWarningNeverComes) {
    ConsoleTestReporter::expectLogMessage(mirel::LogType_Warning, "careful");
  }

  TEST(ProbeDebugOnly) { mirel::logDebugPrintf("chatter\n"); }

  TEST(DISABLED_ProbeIgnored) { CHECK(true); }

  TEST(ProbeEscapedFailure) { CHECK_EQUAL("<a & \"b\">", "other"); }
}
