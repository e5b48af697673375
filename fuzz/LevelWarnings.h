#pragma once

// The generating fuzzer's comparison of warnings between levels, and its
// time bound on one run of the check.
//
// Every level and flag the fuzzer runs a program at must give the same
// middle-end warnings (D8200 to D8208 and D8210, "find undefined variable
// usage"): a difference is a finding unless docs/checker.md names it (its
// section on the reads of unwritten variables). Named: D8209, which only
// -O3 and -O4 report (only they unroll loops). Each run's messages from the
// passes are recorded by standing in for the session's diagnostic engine in
// the pipeline's settings (the passes report to the engine they are given),
// so the runner is left as it is.
//
// A difference stops the run with a trap after printing the program and the
// two lists, so that libFuzzer keeps the input; with
// GENERATE_WARNING_DIFFERENCES=count in the environment differences are only
// counted and the first few printed, for a survey. The counts (programs,
// level runs, differing programs) and the slowest run are printed at exit.
//
// One run of the check (front end, IR generation, pipeline) may take
// kRunTimeBound seconds of processor time: a run past it is a finding,
// stopped with a trap that names the level, so that a check that does not
// settle is caught at the level it hangs at.
#include "CheckRun.h"
#include "ReachCounter.h"
#include "RunTimeBound.h"

#include "diagnostics/FrontEndCatalogue.h"
#include "diagnostics/MiddleEndCatalogue.h"
#include "diagnostics/SourceManager.h"
#include "diagnostics/TargetCatalogue.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

namespace shadelint::fuzz {

class LevelWarnings {
public:
  static constexpr unsigned kRunTimeBound = 10;

  // One message of the undefined-variable check.
  struct Warning {
    uint32_t number = 0;
    uint32_t line = 0;
    uint32_t column = 0;
    std::string text;
    auto key() const { return std::tie(line, column, number, text); }
    bool operator<(const Warning &other) const { return key() < other.key(); }
    bool operator==(const Warning &other) const { return key() == other.key(); }
  };

  // Never destroyed: the figures are printed by a handler run at exit,
  // which may come after the destructors of statics made later.
  static LevelWarnings &instance() {
    static LevelWarnings *warnings = new LevelWarnings;
    return *warnings;
  }

  // A new program: the runs that follow are compared with its first.
  void start(const std::string &program) {
    program_ = program;
    runs_.clear();
    ++programs_;
  }

  // Runs the check of the program at `level` (its options, as a label) with
  // `inner` as the runner's observer, recording its warnings, under the time
  // bound. As fuzz::runCheck.
  bool run(std::vector<std::string> commandLine, const std::string &level,
           ModuleObserver *inner = nullptr) {
    Recorder recorder(inner);
    ++levelRuns_;
    std::clock_t begin = std::clock();
    bool reached = false;
    {
      testsupport::RunTimeBound bound(kRunTimeBound, "level warnings: the check at " + level,
                                      fileno(ReachCounter::report()));
      reached = fuzz::runCheck(std::move(commandLine), program_, &recorder);
    }
    double seconds = double(std::clock() - begin) / CLOCKS_PER_SEC;
    if (seconds > slowestSeconds_) {
      slowestSeconds_ = seconds;
      slowestLevel_ = level;
      slowestProgram_ = program_;
    }
    if (recorder.ran)
      runs_.push_back({level, recorder.warnings()});
    return reached;
  }

  // Compares every run of the program with its first.
  void finish() {
    if (runs_.size() < 2)
      return;
    const Run &reference = runs_.front();
    for (const Run &other : runs_) {
      if (other.warnings == reference.warnings)
        continue;
      ++differences_;
      if (!countOnly_ || differences_ <= kPrinted) {
        std::fprintf(ReachCounter::report(),
                     "level warnings: %s and %s warn differently\n--- %s:\n%s--- %s:\n%s"
                     "--- program:\n%s",
                     reference.level.c_str(), other.level.c_str(), reference.level.c_str(),
                     listed(reference.warnings).c_str(), other.level.c_str(),
                     listed(other.warnings).c_str(), program_.c_str());
        std::fflush(ReachCounter::report());
      }
      if (!countOnly_)
        __builtin_trap();
      return;
    }
  }

  void printFigures() const {
    std::fprintf(ReachCounter::report(),
                 "level warnings: %u programs, %u level runs, %u programs whose levels warn "
                 "differently; slowest run %.3f s (%s)\n",
                 programs_, levelRuns_, differences_, slowestSeconds_, slowestLevel_.c_str());
    if (std::getenv("GENERATE_SLOWEST"))
      std::fprintf(ReachCounter::report(), "level warnings: the slowest run's program:\n%s",
                   slowestProgram_.c_str());
  }

private:
  static constexpr unsigned kPrinted = 3;

  struct Run {
    std::string level;
    std::vector<Warning> warnings;
  };

  // Records the messages of the warnings compared; the rest go nowhere (the
  // session's own engine still prints the front end's).
  class Consumer final : public DiagnosticConsumer {
  public:
    void handle(int, uint32_t number, const char *text, const MessageRecord &record) override {
      if (number < 8200 || number > 8210 || number == 8209)
        return;
      Warning warning{number, 0, 0, text};
      if (SourceManager *sources = record.sourceManager()) {
        warning.line = sources->lineOf(record.location());
        warning.column = sources->columnOf(record.location());
      }
      warnings.push_back(warning);
    }
    std::vector<Warning> warnings;
  };

  // Hands the passes an engine of its own, set as the session's is.
  class Recorder final : public ModuleObserver {
  public:
    explicit Recorder(ModuleObserver *inner) : inner_(inner) {}
    bool ran = false;

    std::vector<Warning> warnings() const {
      std::vector<Warning> sorted = consumer_.warnings;
      std::sort(sorted.begin(), sorted.end());
      return sorted;
    }

    void schedulePasses(PassManager &manager, const PipelineSettings &settings,
                        const DataLayout &layout, bool phaseSplit) override {
      ran = true;
      DiagnosticEngine &session = *settings.engine;
      engine_ = std::make_unique<DiagnosticEngine>(
          &consumer_, session.uiLanguage(), &session.rangeResolver(), &session.sourceManager());
      engine_->registerCatalogue(createFrontEndCatalogue());
      engine_->registerCatalogue(createMiddleEndCatalogue());
      engine_->registerCatalogue(createTargetCatalogue());
      engine_->warningsOff = session.warningsOff;
      engine_->warningsAsErrors = session.warningsAsErrors;
      engine_->pedantic = session.pedantic;
      engine_->pedanticErrors = session.pedanticErrors;
      engine_->performanceWarnings = session.performanceWarnings;
      engine_->showSourceLines = false;
      engine_->setOverrides(session.overrides());
      PipelineSettings mine = settings;
      mine.engine = engine_.get();
      if (inner_)
        inner_->schedulePasses(manager, mine, layout, phaseSplit);
      else
        buildPipeline(manager, layout, mine, phaseSplit);
    }
    bool passesRan(Module &module, bool result) override {
      return inner_ ? inner_->passesRan(module, result) : result;
    }

  private:
    ModuleObserver *inner_;
    Consumer consumer_;
    std::unique_ptr<DiagnosticEngine> engine_;
  };

  LevelWarnings() {
    const char *mode = std::getenv("GENERATE_WARNING_DIFFERENCES");
    countOnly_ = mode && std::string(mode) == "count";
  }

  static std::string listed(const std::vector<Warning> &warnings) {
    std::string text;
    for (const Warning &warning : warnings)
      text += "main.cg(" + std::to_string(warning.line) + "," + std::to_string(warning.column) +
              ") : warning D" + std::to_string(warning.number) + ": " + warning.text + "\n";
    return text.empty() ? "(none)\n" : text;
  }

  std::string program_;
  std::vector<Run> runs_;
  bool countOnly_ = false;
  unsigned programs_ = 0;
  unsigned levelRuns_ = 0;
  unsigned differences_ = 0;
  double slowestSeconds_ = 0;
  std::string slowestLevel_;
  std::string slowestProgram_;
};

} // namespace shadelint::fuzz
