/*
 * Checks the calls that the editor module offers to managed code, using a fake host in place of
 * the editor. Some tests initialise the module with a FakeHost and then read what it left in the
 * shared registrations list and in the host's callbacks; others call the bound functions directly
 * and compare return values, output arguments and captured standard output. The registrations list
 * belongs to no single host, so a test that reads it clears it first. The direct calls to the
 * purchase functions need a process in which no iapdialog is loaded, and those tests assert this
 * before they start.
 */
#include "Bindings.h"
#include "FakeEditor.h"
#include "main.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

namespace {

using edbtest::FakeHost;
using edbtest::registrations;

// Function pointers of different signatures become one plain pointer type, so that a single table
// can hold and compare them.
const void *address(auto *function) { return reinterpret_cast<const void *>(function); }

// The order is part of what is checked: entries are compared by index, the six purchase calls
// first, then the error call, then the seven input calls.
TEST(BindingsTest, RegistersTheFourteenCallsTableByTable) {
  FakeHost host;
  registrations().clear();
  InitializeModule()->initialise(&host);
  const edbtest::Registration expected[] = {
      {"MirelEngine.KLD.Services.InAppPurchaseDialog::NewNative",
       address(&kld::purchaseDialogNewNative)},
      {"MirelEngine.KLD.Services.InAppPurchaseDialog::ReleaseNative",
       address(&kld::purchaseDialogReleaseNative)},
      {"MirelEngine.KLD.Services.InAppPurchaseDialog::OpenNative",
       address(&kld::purchaseDialogOpenNative)},
      {"MirelEngine.KLD.Services.InAppPurchaseDialog::AbortNative",
       address(&kld::purchaseDialogAbortNative)},
      {"MirelEngine.KLD.Services.InAppPurchaseDialog::GetState",
       address(&kld::purchaseDialogGetState)},
      {"MirelEngine.KLD.Services.InAppPurchaseDialog::GetResult",
       address(&kld::purchaseDialogGetResult)},
      {"MirelEngine.KLD.Error::GetExceptionInfo", address(&kld::errorGetExceptionInfo)},
      {"MirelEngine.KLD.KLDInput::get_secondaryTouchIsScreenSpace",
       address(&kld::inputGetSecondaryTouchIsScreenSpace)},
      {"MirelEngine.KLD.KLDInput::set_secondaryTouchIsScreenSpace",
       address(&kld::inputSetSecondaryTouchIsScreenSpace)},
      {"MirelEngine.KLD.KLDInput::GetSecondaryTouch", address(&kld::inputGetSecondaryTouch)},
      {"MirelEngine.KLD.KLDInput::get_touchCountSecondary",
       address(&kld::inputGetTouchCountSecondary)},
      {"MirelEngine.KLD.KLDInput::get_secondaryTouchEnabled",
       address(&kld::inputGetSecondaryTouchEnabled)},
      {"MirelEngine.KLD.KLDInput::get_secondaryTouchWidth",
       address(&kld::inputGetSecondaryTouchWidth)},
      {"MirelEngine.KLD.KLDInput::get_secondaryTouchHeight",
       address(&kld::inputGetSecondaryTouchHeight)},
  };
  // An assertion rather than an expectation, because the loop below would read past the end of a
  // shorter list.
  ASSERT_EQ(registrations().size(), std::size(expected));
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    EXPECT_EQ(registrations()[i].managedName, expected[i].managedName) << i;
    EXPECT_EQ(registrations()[i].function, expected[i].function) << i;
  }
  ASSERT_EQ(host.callbacks.size(), 1u);
  EXPECT_EQ(host.callbacks[0], &kld::moduleCallback);
}

TEST(BindingsTest, EachTableCountsItsEntries) {
  FakeHost host;
  InitializeModule()->initialise(&host);
  // Cleared after initialise, which registers the fourteen calls itself; the size checked at the
  // end must come from the four direct calls alone, 0 + 6 + 1 + 7 = 14.
  registrations().clear();
  EXPECT_EQ(kld::registerEmptyBindings(), 0u);
  EXPECT_EQ(kld::registerPurchaseBindings(), 6u);
  EXPECT_EQ(kld::registerErrorBindings(), 1u);
  EXPECT_EQ(kld::registerInputBindings(), 7u);
  EXPECT_EQ(registrations().size(), 14u);
}

// The lack of the registration function must not stop initialise: it leaves two debug lines,
// registers nothing and still hands over its callback.
TEST(BindingsTest, WithoutAddInternalCallNothingIsRegisteredButTheCallbackIsHandedOver) {
  FakeHost host({"mono_add_internal_call"});
  registrations().clear();
  edbtest::DebugOutputCapture capture;
  InitializeModule()->initialise(&host);
  EXPECT_TRUE(registrations().empty());
  ASSERT_EQ(host.callbacks.size(), 1u);
  host.callbacks[0](); // does nothing
  EXPECT_EQ(edbtest::debugLines().size(), 2u);
}

// Pins the exact text. The log line puts the second argument after the message, then file and
// line, then the last three numbers in brackets, and ends with a newline. The exception text is
// its prefix joined directly to the formatted arguments, with no separator and no newline after
// it.
TEST(BindingsTest, LogLinesHaveTheGeneratedCodesFormats) {
  testing::internal::CaptureStdout();
  kld::LogDebugString("message", 3, "file.gen", 12, 1, 4, 5);
  kld::RaiseArgumentException("%d %s", 42, "text");
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "message: 3 at file.gen:12 (1, 4, 5)\nArgumentException42 text");
}

// The calls that need no iapdialog to be loaded; NewNative's check is covered
// by the host tests, where a library of our own is loaded.
struct ThreadCase {
  // Starts the expected message, so it must match the name the binding reports, without namespace
  // or class.
  const char *shortName;
  const char *source;
  // The line number the binding reports in its log line. It is written out here, so a changed
  // number in the bindings must be changed here as well.
  int line;
  std::function<void()> call;
};

std::vector<ThreadCase> threadCases() {
  using namespace kld;
  // The purchase calls get numbers that belong to no dialog made here, and null for their outputs.
  // That works only while the calls return without using either.
  return {
      {"get_secondaryTouchIsScreenSpace", kInputBindingsSource, 15,
       [] { inputGetSecondaryTouchIsScreenSpace(); }},
      {"set_secondaryTouchIsScreenSpace", kInputBindingsSource, 27,
       [] { inputSetSecondaryTouchIsScreenSpace(true); }},
      {"GetSecondaryTouch", kInputBindingsSource, 40, [] { inputGetSecondaryTouch(0); }},
      {"get_touchCountSecondary", kInputBindingsSource, 59, [] { inputGetTouchCountSecondary(); }},
      {"get_secondaryTouchEnabled", kInputBindingsSource, 71,
       [] { inputGetSecondaryTouchEnabled(); }},
      {"get_secondaryTouchWidth", kInputBindingsSource, 83, [] { inputGetSecondaryTouchWidth(); }},
      {"get_secondaryTouchHeight", kInputBindingsSource, 95,
       [] { inputGetSecondaryTouchHeight(); }},
      {"ReleaseNative", kPurchaseBindingsSource, 206,
       [] { purchaseDialogReleaseNative(0x101, 1); }},
      {"OpenNative", kPurchaseBindingsSource, 251,
       [] { purchaseDialogOpenNative(0x101, 1, nullptr); }},
      {"AbortNative", kPurchaseBindingsSource, 280, [] { purchaseDialogAbortNative(0x101, 1); }},
      {"GetState", kPurchaseBindingsSource, 309, [] { purchaseDialogGetState(0x101, 1, nullptr); }},
      {"GetResult", kPurchaseBindingsSource, 338,
       [] { purchaseDialogGetResult(0x101, 1, nullptr, nullptr); }},
      {"GetExceptionInfo", kErrorBindingsSource, 15,
       [] { errorGetExceptionInfo(nullptr, nullptr); }},
  };
}

// Returns what the call prints on standard output. The thread is joined before the capture is
// read, so its output is complete and the capture does not end while it is still printing.
std::string captureOutputOf(const std::function<void()> &call, bool otherThread) {
  testing::internal::CaptureStdout();
  if (otherThread)
    std::thread(call).join();
  else
    call();
  return testing::internal::GetCapturedStdout();
}

// Each call made off the main thread prints its message twice, first as a log line and then as the
// exception text. For OpenNative the log line ends in ":251 (1, 0, 0)" after the source name. The
// call then returns normally, with no C++ exception leaving the thread.
TEST(BindingsTest, CallsFromAnotherThreadLogAndReportButStillRun) {
  ASSERT_FALSE(kld::iapLibraryLoaded());
  for (const ThreadCase &test : threadCases()) {
    std::string message =
        std::string(test.shortName) +
        " can only be called from the main thread.\nConstructors and field initializers will be "
        "executed from the loading thread when loading a scene.\nDon't use this function in the "
        "constructor or field initializers, instead move initialization code to the Awake or "
        "Start function.";
    EXPECT_EQ(captureOutputOf(test.call, true), message + ": 0 at " + test.source + ":" +
                                                    std::to_string(test.line) + " (1, 0, 0)\n" +
                                                    "ArgumentException" + message)
        << test.shortName;
    // The same call on the test's own thread must print nothing, which shows that the thread alone
    // causes the message.
    EXPECT_EQ(captureOutputOf(test.call, false), "") << test.shortName;
  }
}

TEST(BindingsTest, InputQueriesAnswerNeutralValues) {
  // Negative and huge indexes get the same zero touch as valid-looking ones, with no range error.
  for (std::int32_t index : {0, 1, -1, INT_MAX}) {
    kld::Touch touch = kld::inputGetSecondaryTouch(index);
    unsigned char zero[sizeof touch] = {};
    // Compares the whole object, padding included, so a field added to the touch is covered
    // without a change here.
    EXPECT_EQ(std::memcmp(&touch, zero, sizeof touch), 0) << index;
  }
  EXPECT_FALSE(kld::inputGetSecondaryTouchIsScreenSpace());
  // The setter is accepted but has no effect: the getter still answers false after true was set.
  kld::inputSetSecondaryTouchIsScreenSpace(true);
  EXPECT_FALSE(kld::inputGetSecondaryTouchIsScreenSpace());
  EXPECT_EQ(kld::inputGetTouchCountSecondary(), 0);
  EXPECT_FALSE(kld::inputGetSecondaryTouchEnabled());
  EXPECT_EQ(kld::inputGetSecondaryTouchWidth(), 0);
  EXPECT_EQ(kld::inputGetSecondaryTouchHeight(), 0);
}

TEST(BindingsTest, PurchaseCallsWithoutIapdialogAnswerTheirSentinelsSilently) {
  ASSERT_FALSE(kld::iapLibraryLoaded());
  // Recognisable values that show whether a call wrote to its outputs. The two string pointers are
  // just distinct non-null addresses and are never followed here.
  std::int32_t state = 77, result = 78;
  kld::MonoString *message = reinterpret_cast<kld::MonoString *>(&state);
  kld::MonoString *detail = reinterpret_cast<kld::MonoString *>(&result);
  testing::internal::CaptureStdout();
  EXPECT_EQ(kld::purchaseDialogOpenNative(0x101, 1, nullptr), -1);
  EXPECT_EQ(kld::purchaseDialogAbortNative(0x101, 1), -1);
  EXPECT_EQ(kld::purchaseDialogGetState(0x101, 1, &state), -1);
  EXPECT_EQ(kld::purchaseDialogGetResult(0x101, 1, &result, nullptr), -1);
  EXPECT_EQ(kld::purchaseDialogReleaseNative(0x101, 1), -1);
  // Unlike the purchase calls, which answer -1, this one answers 0 when there is nothing to
  // report.
  EXPECT_EQ(kld::errorGetExceptionInfo(&message, &detail), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  // A failed call must leave its outputs as they were, so a caller has to look at the return value
  // before reading them.
  EXPECT_EQ(state, 77);
  EXPECT_EQ(result, 78);
  EXPECT_EQ(message, reinterpret_cast<kld::MonoString *>(&state));
  EXPECT_EQ(detail, reinterpret_cast<kld::MonoString *>(&result));
}

} // namespace
