// libFuzzer target that turns its input into a well-formed Cg program (see
// CgGenerator.h) instead of reading it as text, so that every input reaches
// the pipeline. The program goes through the whole check at every level and
// precision flag, and through translation validation: the entry's results
// after the pipeline at -O1, -O3, -O3 -fastprecision and -O3 -bestprecision
// are compared with those at -O0 by the IR interpreter on fixed input sets.
//
// Findings: an internal error (a trap, as in the byte-reading target), and a
// difference between the levels, printed with the program and the first pass
// after which the result departs from -O0's. Differences are counted and the
// first few printed; with GENERATE_DIFFERENCES=fatal in the environment the
// first one ends the run with a trap, so that libFuzzer keeps the input. A
// program that the front end rejects is a fault of the generator; it counts
// as an input that did not reach the pipeline.
#include "CgGenerator.h"
#include "CheckRun.h"
#include "LevelWarnings.h"
#include "ReachCounter.h"
#include "TranslationCheck.h"

#include "support/Allocator.h"
#include "support/AllocatorCeiling.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

using namespace shadelint;

namespace {

// A longer input only makes a longer program of the same kinds.
constexpr size_t kMaxInputSize = 4096;
constexpr uint64_t kAllocationCeiling = uint64_t(256) << 20;

std::vector<std::string> commandLine(const char *profile, std::vector<std::string> options) {
  std::vector<std::string> arguments{"shadelint", "-profile", profile};
  arguments.insert(arguments.end(), options.begin(), options.end());
  arguments.push_back(fuzz::kMainName);
  return arguments;
}

constexpr unsigned kPrintedDifferences = 3;
unsigned gDifferences = 0;
bool gFatalDifferences = false;

void printDifferenceCount() {
  std::fprintf(fuzz::ReachCounter::report(),
               "generated-check: %u inputs whose levels differ after the pipeline\n", gDifferences);
}

void reportDifference(const std::string &program, const std::string &level,
                      const std::string &difference, const std::string &pass) {
  if (++gDifferences > kPrintedDifferences && !gFatalDifferences)
    return;
  std::fprintf(fuzz::ReachCounter::report(),
               "translation validation: %s differs from -O0: %s; first after '%s'\n%s",
               level.c_str(), difference.c_str(), pass.empty() ? "(none found)" : pass.c_str(),
               program.c_str());
  std::fflush(fuzz::ReachCounter::report());
  if (gFatalDifferences)
    __builtin_trap();
}

std::string levelOf(const std::vector<std::string> &options) {
  std::string level;
  for (const std::string &option : options)
    level += (level.empty() ? "" : " ") + option;
  return level;
}

// Runs one level with the interpreter and compares it with -O0's outcomes.
void validate(const char *profile, const std::string &program, const irtest::Run &reference,
              std::vector<std::string> options) {
  irtest::ValidationObserver observer;
  observer.reference = &reference;
  fuzz::LevelWarnings::instance().run(commandLine(profile, options), levelOf(options), &observer);
  if (!observer.run.ran)
    return;
  bool half = options.size() > 1 && options[1] == "-fastprecision";
  for (uint32_t set = 0; set < irtest::kInputSets; ++set) {
    const auto &before = reference.outcomes[set];
    const auto &after = observer.run.outcomes[set];
    using Ending = irtest::IrInterpreter::Ending;
    if (before.ending == Ending::Unsupported || after.ending == Ending::Unsupported)
      continue;
    double tolerance = half || before.lowPrecision || after.lowPrecision ? 1e-2 : 1e-3;
    std::string difference = irtest::ValidationObserver::agree(before, after, tolerance);
    if (difference.empty())
      continue;
    irtest::ValidationObserver probe;
    probe.probeReference = &before;
    probe.probeSet = set;
    probe.probeTolerance = tolerance;
    fuzz::runCheck(commandLine(profile, options), program, &probe);
    reportDifference(program, levelOf(options),
                     "input set " + std::to_string(set) + ": " + difference, probe.culprit);
    return;
  }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  fuzz::fixClockForReplay();
  fuzz::ReachCounter::install("generated-check");
  const char *differences = std::getenv("GENERATE_DIFFERENCES");
  gFatalDifferences = differences && std::string(differences) == "fatal";
  std::atexit(printDifferenceCount);
  std::atexit([] { fuzz::LevelWarnings::instance().printFigures(); });
  setAllocationCeiling(kAllocationCeiling);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > kMaxInputSize)
    return 0;
  AllocatorContext context;
  AllocatorContextScope scope(context);
  fuzz::CgGenerator generator(data, size);
  std::string program = generator.program();
  const char *profile = generator.vertex() ? "orv_vp_hxt4" : "orv_fp_hxt4";

  fuzz::LevelWarnings &warnings = fuzz::LevelWarnings::instance();
  warnings.start(program);
  irtest::ValidationObserver reference;
  bool reached = warnings.run(commandLine(profile, {"-O0"}), "-O0", &reference);
  fuzz::ReachCounter::count(reached);
  if (!reached)
    return 0;
  // The levels and flags that translation validation does not run.
  for (std::vector<std::string> options :
       {std::vector<std::string>{"-O2"}, {"-O4"}, {"-nofastmath"}})
    warnings.run(commandLine(profile, options), levelOf(options));
  if (generator.vertex())
    warnings.run(commandLine(profile, {"-invpos"}), "-invpos");
  if (!reference.run.ran) {
    warnings.finish();
    return 0;
  }
  validate(profile, program, reference.run, {"-O1"});
  validate(profile, program, reference.run, {"-O3"});
  validate(profile, program, reference.run, {"-O3", "-fastprecision"});
  validate(profile, program, reference.run, {"-O3", "-bestprecision"});
  warnings.finish();
  return 0;
}
