/*
 * Checks how initialising the module fills the global kld::gMonoFunctions from the host's
 * findFunction, and what it reports for names the host lacks. Each test that resolves builds a
 * FakeHost, with some names withheld or none, initialises the module with it, then inspects the
 * table, the debugger lines or a lookup. The table outlives each test and is filled anew by each
 * initialisation. A DebugOutputCapture has to exist before that call, since it clears the lines
 * and installs the sink.
 */
#include "FakeEditor.h"
#include "main.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using edbtest::debugLines;
using edbtest::DebugOutputCapture;
using edbtest::FakeHost;

void initialiseWith(FakeHost &host) { InitializeModule()->initialise(&host); }

TEST(MonoFunctionTableTest, ListsEachOfTheEditorsFunctionsOnceInResolutionOrder) {
  ASSERT_EQ(kld::kMonoFunctionCount, 216u);
  // The set drops duplicates, so it reaches 216 only if no name occurs twice.
  EXPECT_EQ(edbtest::allMonoFunctionNames().size(), 216u) << "a name is listed twice";
  EXPECT_STREQ(kld::kMonoFunctionNames[0].name, "mono_thread_suspend_all_other_threads");
  EXPECT_STREQ(kld::kMonoFunctionNames[10].name, "mono_add_internal_call");
  EXPECT_STREQ(kld::kMonoFunctionNames[46].name, "mono_array_addr_with_size");
  EXPECT_STREQ(kld::kMonoFunctionNames[213].name, "g_free");
  EXPECT_STREQ(kld::kMonoFunctionNames[215].name, "mono_trace_set_mask_string");
}

TEST(MonoFunctionTableTest, StoresEachAnswerInTheEntryOfItsName) {
  FakeHost host;
  initialiseWith(host);
  // Each entry is a pointer to a member of the table. The comparison goes through findFunction
  // rather than addressOf because mono_add_internal_call is answered with the recording fake, not
  // with a placeholder address.
  for (const kld::MonoFunctionName &function : kld::kMonoFunctionNames)
    EXPECT_EQ(kld::gMonoFunctions.*function.entry, host.findFunction(function.name))
        << function.name;
  // The loop trusts the pairing of name and member in the list, so two swapped members would pass
  // it; naming the members here checks the pairing itself for these two.
  EXPECT_EQ(kld::gMonoFunctions.g_free, host.addressOf("g_free"));
  EXPECT_EQ(kld::gMonoFunctions.mono_domain_get, host.addressOf("mono_domain_get"));
}

// The title becomes part of the test's name, so it must be unique and made of letters and digits.
// An empty expected list means that nothing at all is written, not even the summary.
struct MissingCase {
  const char *title;
  std::set<std::string> withheld;
  std::vector<std::string> expected;
};

class MonoFunctionReportTest : public testing::TestWithParam<MissingCase> {};

TEST_P(MonoFunctionReportTest, WritesOneLinePerMissingNameThenTheSummary) {
  FakeHost host(GetParam().withheld);
  DebugOutputCapture capture;
  initialiseWith(host);
  EXPECT_EQ(debugLines(), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Hosts, MonoFunctionReportTest,
    testing::Values(MissingCase{"complete", {}, {}},
                    MissingCase{"withoutGFree",
                                {"g_free"},
                                {"KLD/mono: function g_free not found\n",
                                 "Unable to load Mono functions!\n"}},
                    // Reported in the list's order, not the host's.
                    MissingCase{"withoutTwo",
                                {"mono_trace_set_mask_string", "mono_add_internal_call"},
                                {"KLD/mono: function mono_add_internal_call not found\n",
                                 "KLD/mono: function mono_trace_set_mask_string not found\n",
                                 "Unable to load Mono functions!\n"}}),
    [](const testing::TestParamInfo<MissingCase> &info) { return info.param.title; });

TEST(MonoFunctionTableTest, AHostWithNothingGivesEveryNameAndTheSummary) {
  FakeHost host(edbtest::allMonoFunctionNames());
  DebugOutputCapture capture;
  initialiseWith(host);
  // One line for each of the 216 names, then the summary: 217.
  ASSERT_EQ(debugLines().size(), 217u);
  for (std::size_t i = 0; i < kld::kMonoFunctionCount; ++i)
    EXPECT_EQ(debugLines()[i], "KLD/mono: function " +
                                   std::string(kld::kMonoFunctionNames[i].name) + " not found\n");
  EXPECT_EQ(debugLines().back(), "Unable to load Mono functions!\n");
  EXPECT_EQ(kld::gMonoFunctions.mono_jit_init, nullptr);
}

TEST(MonoFunctionTableTest, LookupAsksTheKeptHostAndAgreesWithTheTable) {
  FakeHost host;
  initialiseWith(host);
  EXPECT_EQ(kld::LookupMonoFunction("mono_domain_get"), kld::gMonoFunctions.mono_domain_get);
  // Rules out that the equality above held only because both sides were null.
  EXPECT_NE(kld::LookupMonoFunction("mono_domain_get"), nullptr);
  EXPECT_EQ(kld::LookupMonoFunction("mono_no_such_function"), nullptr);
}

TEST(MonoFunctionTableTest, ASecondInitialisationResolvesFromTheNewHost) {
  FakeHost first;
  initialiseWith(first);
  FakeHost second({"mono_domain_get"});
  initialiseWith(second);
  EXPECT_EQ(kld::gMonoFunctions.mono_domain_get, nullptr);
  EXPECT_EQ(kld::gMonoFunctions.mono_jit_init, second.addressOf("mono_jit_init"));
  // Each host hands out addresses inside its own array, so they differ between hosts; without
  // that, the checks around this one could not tell a fresh answer from one left by the first
  // host.
  EXPECT_NE(first.addressOf("mono_jit_init"), second.addressOf("mono_jit_init"));
  EXPECT_EQ(kld::LookupMonoFunction("mono_jit_init"), second.addressOf("mono_jit_init"));
}

} // namespace
