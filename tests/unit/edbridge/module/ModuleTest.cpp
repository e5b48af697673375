/*
 * Drives the module object through the interface the editor uses, with a FakeHost in the editor's
 * place. That object, the kept host and the recorded registrations are shared by the whole
 * process, so state carries over from one test to the next. Tests that look at registrations
 * therefore clear the record first, and those that need a host pass in their own.
 */
#include "Bindings.h"
#include "FakeEditor.h"
#include "main.h"

#include <gtest/gtest.h>

namespace {

using edbtest::FakeHost;

TEST(ModuleTest, InitializeModuleAlwaysGivesTheSameObject) {
  IPlatformSupportModule *first = InitializeModule();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(InitializeModule(), first);
}

TEST(ModuleTest, IsNamedKLDBeforeAndAfterInitialisationAndShutdown) {
  IPlatformSupportModule *module = InitializeModule();
  EXPECT_STREQ(module->getPlatformName(), "KLD");
  FakeHost host;
  module->initialise(&host);
  EXPECT_STREQ(module->getPlatformName(), "KLD");
  module->shutdown();
  EXPECT_STREQ(module->getPlatformName(), "KLD");
  // Shutdown does not clear the host: the module and the global pointer both still hold the one
  // given to initialise.
  EXPECT_EQ(static_cast<kld::KLDSupportModule *>(module)->host(), &host);
  EXPECT_EQ(kld::hostInterface, &host);
}

TEST(ModuleTest, AnswersFalseToEveryOptionalOperation) {
  IPlatformSupportModule *module = InitializeModule();
  int value = 7;
  // Run once with null and once with a real address, to show that the answer does not depend on
  // the arguments.
  for (EditorArgument argument :
       {static_cast<EditorArgument>(nullptr), static_cast<EditorArgument>(&value)}) {
    EXPECT_FALSE(module->optionalOperation3(argument, argument));
    EXPECT_FALSE(module->optionalOperation4(argument, argument));
    EXPECT_FALSE(module->optionalOperation5(argument, argument));
    EXPECT_FALSE(module->optionalOperation6(argument, argument));
    EXPECT_FALSE(module->optionalOperation7(argument, argument, argument));
    EXPECT_FALSE(module->optionalOperation8(argument, argument));
    EXPECT_FALSE(module->optionalOperation9(argument, argument));
    EXPECT_FALSE(module->optionalOperation10(argument, argument));
    EXPECT_FALSE(module->optionalOperation11(argument, argument));
    EXPECT_FALSE(module->optionalOperation12(argument, argument));
  }
}

TEST(ModuleTest, AnEmptyHostStillGetsTheCallbackButNoRegistration) {
  FakeHost host(edbtest::allMonoFunctionNames());
  edbtest::registrations().clear();
  edbtest::DebugOutputCapture capture;
  // mono_add_internal_call is among the withheld names, so there is nothing to register through,
  // yet setCallback is still reached.
  InitializeModule()->initialise(&host);
  EXPECT_TRUE(edbtest::registrations().empty());
  ASSERT_EQ(host.callbacks.size(), 1u);
  EXPECT_EQ(host.callbacks[0], &kld::moduleCallback);
  EXPECT_EQ(edbtest::debugLines().back(), "Unable to load Mono functions!\n");
}

TEST(ModuleTest, EachInitialisationRegistersAgainWithItsHost) {
  edbtest::registrations().clear();
  FakeHost first;
  InitializeModule()->initialise(&first);
  FakeHost second;
  InitializeModule()->initialise(&second);
  // Two initialisations of 14 registrations each; a module that registered only the first time
  // would leave 14.
  EXPECT_EQ(edbtest::registrations().size(), 28u);
  EXPECT_EQ(first.callbacks.size(), 1u);
  EXPECT_EQ(second.callbacks.size(), 1u);
}

} // namespace
