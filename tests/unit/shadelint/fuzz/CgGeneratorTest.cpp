// The generating fuzzer's programs: each must get through the front end and
// the pipeline, the oracle must run it on every input set, and its exact
// output component must be named, else the fuzzer compares nothing there.
#include "CgGenerator.h"
#include "CheckRun.h"
#include "TranslationCheck.h"

#include "support/Allocator.h"
#include "support/ThreadSlots.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

using namespace shadelint;

namespace {

TEST(CgGeneratorTest, ProgramsRunAndTheOracleRunsThemOnEveryInputSet) {
  // Every allocation goes through the checker's allocator.
  AllocatorContext context;
  AllocatorContextScope scope(context);
  std::mt19937 random(93);
  for (unsigned seed = 0; seed < 24; ++seed) {
    std::vector<uint8_t> bytes(200 + random() % 600);
    for (uint8_t &byte : bytes)
      byte = uint8_t(random());
    fuzz::CgGenerator generator(bytes.data(), bytes.size());
    std::string program = generator.program();
    SCOPED_TRACE(program);
    ASSERT_FALSE(generator.exactOutputs().empty());
    irtest::ValidationObserver observer;
    observer.takeOracle = true;
    // The check installs its own interface language, as the driver does.
    setCurrentLanguage(LanguageNone);
    // -O1: the -O0 check of some of the shapes is slow until it is mended.
    ASSERT_TRUE(
        fuzz::runCheck({"shadelint", "-profile", generator.vertex() ? "orv_vp_hxt4" : "orv_fp_hxt4",
                        "-O1", fuzz::kMainName},
                       program, &observer));
    setCurrentLanguage(LanguageEnglish);
    EXPECT_TRUE(observer.run.ran);
    ASSERT_EQ(observer.run.oracle.size(), irtest::kInputSets);
    for (const irtest::IrInterpreter::Outcome &outcome : observer.run.oracle)
      EXPECT_NE(outcome.ending, irtest::IrInterpreter::Ending::Unsupported) << outcome.reason;
  }
}

} // namespace
