// libFuzzer target that turns its input into a well-formed Cg program (see
// CgGenerator.h) instead of reading it as text, so that every input reaches
// the pipeline. The program goes through the whole check at every level and
// precision flag, and through translation validation against an oracle that
// no pass computes: the IR interpreter runs the entry as IR generation gave
// it, before any pass, on fixed input sets, and the entry's results after
// the pipeline at -O0, -O1, -O2, -O2 -nofastmath, -O3, -O3 -fastprecision and
// -O3 -bestprecision must match it. The generator names output components
// computed only with operations the target rounds as the language does
// (magnified, frac(x * 4e6), so that a last-bit difference shows): a level
// without fast math must give them exactly. That component is also
// evaluated a second way, from the generator's own record of the program
// and with the language's rules written apart from the checker
// (SecondEvaluation.h): the oracle and every level without fast math must
// give exactly its value, so that a fault of IR generation, which the
// oracle shares, shows too.
//
// Findings: an internal error (a trap, as in the byte-reading target), a run
// past the time bound or a difference in the warnings between levels (see
// LevelWarnings.h), a difference from the oracle, printed with the program
// and the first pass after which the result departs from the oracle's for
// good, a level that refuses what -O0 accepts, and a difference from the
// second evaluation. Differences are counted and the first few printed;
// with GENERATE_DIFFERENCES=fatal in the environment the first one ends the
// run with a trap, so that libFuzzer keeps the input. A program that the front end rejects is a
// fault of the generator; it counts as an input that did not reach the pipeline.
#include "CgGenerator.h"
#include "CheckRun.h"
#include "LevelWarnings.h"
#include "ReachCounter.h"
#include "SecondEvaluation.h"
#include "TranslationCheck.h"

#include "support/Allocator.h"
#include "support/AllocatorCeiling.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <map>
#include <optional>
#include <stdexcept>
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
// Level runs that differ from the oracle (the first few printed), and the
// inputs with at least one.
unsigned gDifferences = 0;
unsigned gDifferingInputs = 0;
// Level runs compared, and those that differ by level.
unsigned gLevelRuns = 0;
std::map<std::string, unsigned> gDifferencesByLevel;
std::map<std::string, unsigned> gRefusedByLevel;
bool gFatalDifferences = false;
// Runs compared with the second evaluation (the oracle's and the levels'
// without fast math), those that differ, and programs it could not
// evaluate.
unsigned gSecondRuns = 0;
unsigned gSecondDifferences = 0;
unsigned gSecondFailures = 0;

// The second evaluation's exact outputs on each input set, where the oracle
// ran to its end.
using SecondValues = std::vector<std::optional<irtest::StatedValues>>;

void printDifferenceCount() {
  std::fprintf(fuzz::ReachCounter::report(),
               "generated-check: %u inputs differ from the oracle after the pipeline, in %u of "
               "%u level runs\n",
               gDifferingInputs, gDifferences, gLevelRuns);
  for (const auto &[level, count] : gDifferencesByLevel)
    std::fprintf(fuzz::ReachCounter::report(), "generated-check:   %s: %u differ\n", level.c_str(),
                 count);
  for (const auto &[level, count] : gRefusedByLevel)
    std::fprintf(fuzz::ReachCounter::report(), "generated-check:   %s: %u refused\n", level.c_str(),
                 count);
  std::fprintf(fuzz::ReachCounter::report(),
               "generated-check: %u of %u runs differ from the second evaluation; %u programs it "
               "could not evaluate\n",
               gSecondDifferences, gSecondRuns, gSecondFailures);
}

void reportDifference(const std::string &program, const std::string &level,
                      const std::string &difference, const std::string &pass) {
  if (++gDifferences > kPrintedDifferences && !gFatalDifferences)
    return;
  std::fprintf(fuzz::ReachCounter::report(),
               "translation validation: %s differs from the oracle: %s; first after '%s'\n%s",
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

// Compares the exact output of a run without fast math (or of the oracle)
// with the second evaluation, exactly; true when it differs (reported).
bool compareWithSecond(const std::string &program, const std::string &level,
                       const std::vector<irtest::IrInterpreter::Outcome> &outcomes,
                       const SecondValues &second) {
  ++gSecondRuns;
  for (uint32_t set = 0; set < outcomes.size() && set < second.size(); ++set) {
    if (!second[set])
      continue;
    std::string difference = irtest::checkStated(outcomes[set], *second[set], 0.0);
    if (difference.empty())
      continue;
    ++gSecondDifferences;
    reportDifference(
        program, level,
        "input set " + std::to_string(set) + ", against the second evaluation: " + difference, "");
    return true;
  }
  return false;
}

// Compares one level's run with the oracle; true when it differs (reported).
bool compare(const char *profile, const std::string &program, const irtest::Run &oracleRun,
             const irtest::Run &run, const std::vector<std::string> &options,
             const irtest::ExactOutputs &exact, const SecondValues &second) {
  bool againstSecond =
      run.exact && compareWithSecond(program, levelOf(options), run.outcomes, second);
  ++gLevelRuns;
  bool half = options.size() > 1 && options[1] == "-fastprecision";
  bool zero = &run == &oracleRun;
  for (uint32_t set = 0; set < irtest::kInputSets; ++set) {
    const auto &before = oracleRun.oracle[set];
    const auto &after = run.outcomes[set];
    using Ending = irtest::IrInterpreter::Ending;
    if (before.ending == Ending::Unsupported || after.ending == Ending::Unsupported)
      continue;
    irtest::SetVerdict verdict = irtest::compareWithOracle(
        before, zero ? nullptr : &oracleRun.outcomes[set], after, run, exact, half);
    if (verdict.difference.empty())
      continue;
    std::string difference =
        verdict.difference + (verdict.againstZero ? " (against -O0: fixed point)" : "");
    irtest::ValidationObserver probe;
    probe.reference = &oracleRun;
    probe.probeReference = verdict.reference;
    probe.probeSet = set;
    probe.probeComparison = verdict.comparison;
    fuzz::runCheck(commandLine(profile, options), program, &probe);
    std::string level = levelOf(options);
    ++gDifferencesByLevel[level];
    reportDifference(program, level, "input set " + std::to_string(set) + ": " + difference,
                     probe.culprit);
    return true;
  }
  return againstSecond;
}

// Runs one level with the interpreter and compares it with the oracle.
bool validate(const char *profile, const std::string &program, const irtest::Run &oracleRun,
              const std::vector<std::string> &options, const irtest::ExactOutputs &exact,
              const SecondValues &second) {
  irtest::ValidationObserver observer;
  observer.reference = &oracleRun;
  bool reached = fuzz::LevelWarnings::instance().run(commandLine(profile, options),
                                                     levelOf(options), &observer);
  if (!observer.run.ran) {
    // A generated program is valid: refused here but not at -O0, it is a
    // finding too.
    if (reached) {
      std::string level = levelOf(options);
      ++gLevelRuns;
      ++gRefusedByLevel[level];
      reportDifference(program, level, "refused at this level only", "");
      return true;
    }
    return false;
  }
  return compare(profile, program, oracleRun, observer.run, options, exact, second);
}

// Whether the pipeline ran to its end without errors.
class PipelineOutcome final : public ModuleObserver {
public:
  bool ran = false;
  void schedulePasses(PassManager &manager, const PipelineSettings &settings,
                      const DataLayout &layout, bool phaseSplit) override {
    buildPipeline(manager, layout, settings, phaseSplit);
  }
  bool passesRan(Module &module, bool result) override {
    ran = result && module.entryFunction();
    return result;
  }
};

// Runs a level that translation validation does not run, recording its
// warnings; true when it refuses the program that -O0 accepted (reported).
bool refusedAt(const char *profile, const std::string &program,
               const std::vector<std::string> &options, bool zeroAccepted) {
  PipelineOutcome outcome;
  std::string level = levelOf(options);
  if (!fuzz::LevelWarnings::instance().run(commandLine(profile, options), level, &outcome) ||
      outcome.ran || !zeroAccepted)
    return false;
  ++gRefusedByLevel[level];
  reportDifference(program, level, "refused at this level only", "");
  return true;
}

// The second evaluation of the generator's record on every input set that
// the oracle ran to its end; a record it cannot evaluate is a fault of the
// generator, reported as a finding.
std::optional<SecondValues>
evaluateSecond(const fuzz::program::Program &record,
               const std::vector<std::pair<std::string, size_t>> &exactOutputs,
               const irtest::Run &oracleRun, const std::string &program) {
  SecondValues values(irtest::kInputSets);
  try {
    for (uint32_t set = 0; set < irtest::kInputSets; ++set) {
      if (oracleRun.oracle[set].ending != irtest::IrInterpreter::Ending::Returned)
        continue;
      auto input = [set](const std::string &name, unsigned within) {
        ElementType element = name == "n" ? ElementInt32 : ElementFp32;
        return float(irtest::inputByName(set, name, within, element));
      };
      auto [value, magnified] = fuzz::program::SecondEvaluation(record, input).run();
      values[set] = irtest::StatedValues{{exactOutputs[0], double(value)},
                                         {exactOutputs[1], double(magnified)}};
    }
  } catch (const std::logic_error &error) {
    ++gSecondFailures;
    reportDifference(program, "the second evaluation", error.what(), "");
    return std::nullopt;
  }
  return values;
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

  irtest::ExactOutputs exact;
  exact.magnified = true;
  for (const auto &[name, component] : generator.exactOutputs())
    exact.components.insert({name, component});
  for (const auto &[name, component] : generator.preciseOutputs())
    exact.precise.insert({name, component});

  // -O0, which takes the oracle too; every run's warnings are compared with
  // its.
  fuzz::LevelWarnings &warnings = fuzz::LevelWarnings::instance();
  warnings.start(program);
  irtest::ValidationObserver reference;
  reference.takeOracle = true;
  bool reached = warnings.run(commandLine(profile, {"-O0"}), "-O0", &reference);
  fuzz::ReachCounter::count(reached);
  if (!reached)
    return 0;
  // The levels and flags that translation validation does not run; they
  // too must accept what -O0 accepts.
  bool refused = refusedAt(profile, program, {"-O4"}, reference.run.ran);
  if (generator.vertex())
    refused = refusedAt(profile, program, {"-invpos"}, reference.run.ran) || refused;
  if (!reference.run.ran || reference.run.oracle.size() != irtest::kInputSets) {
    warnings.finish();
    return 0;
  }
  std::optional<SecondValues> second =
      evaluateSecond(generator.record(), generator.exactOutputs(), reference.run, program);
  if (!second) {
    warnings.finish();
    return 0;
  }
  bool differs = refused;
  differs = compareWithSecond(program, "the oracle", reference.run.oracle, *second) || differs;
  differs =
      compare(profile, program, reference.run, reference.run, {"-O0"}, exact, *second) || differs;
  for (const std::vector<std::string> &options : {std::vector<std::string>{"-O1"},
                                                  {"-O2"},
                                                  {"-O2", "-nofastmath"},
                                                  {"-O3"},
                                                  {"-O3", "-fastprecision"},
                                                  {"-O3", "-bestprecision"}})
    differs = validate(profile, program, reference.run, options, exact, *second) || differs;
  gDifferingInputs += differs ? 1 : 0;
  warnings.finish();
  return 0;
}
