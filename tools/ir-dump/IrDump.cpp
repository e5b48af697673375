// Runs the checker's front end and IR generation on a shader, with the
// checker's own options, then passes through the pass manager, and prints
// the module, for FileCheck. The checker itself never prints IR.
//
//   ir-dump [-passes=NAMES] [-print-after=NAME]... CHECKER-OPTIONS... FILE
//   ir-dump -pipeline CHECKER-OPTIONS... FILE
//   ir-dump -time-passes CHECKER-OPTIONS... FILE
//
// -passes runs the named passes and analyses in order, each pass with the
// arguments of the first pipeline row of its name that the settings select
// (else of its first row); disabled features are skipped as in the pipeline.
// -print-after prints the module after each run of that pass. -pipeline
// lists the rows the settings select ("<row> <name>[: <arguments>]") and, as
// "+ <name>", the analyses the manager inserts where they land, and runs
// nothing. -time-passes runs the pipeline the checker builds, as the
// checker runs it, prints no IR, and writes on standard error the elapsed
// milliseconds of the front end and of IR generation ("<ms> ms front end",
// "<ms> ms IR generation"), then each pass's summed over its runs, slowest
// first ("<ms> ms <runs> x <name>"), then the sum of the passes'.
//
// Exit code: the checker's (the number of errors), or 2 for a pass name it
// cannot run.

#include "diagnostics/Console.h"
#include "driver/Driver.h"
#include "driver/Entry.h"
#include "driver/ModuleObserver.h"
#include "ir/BasicBlock.h"
#include "ir/Function.h"
#include "ir/Module.h"
#include "passes/PassManager.h"
#include "passes/PassRegistry.h"
#include "passes/PipelineBuilder.h"
#include "support/StringOutputStream.h"
#include "support/TimeStamp.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

using namespace shadelint;

namespace {

constexpr const char kPassesOption[] = "-passes=";
constexpr const char kPrintAfterOption[] = "-print-after=";
constexpr const char kPipelineOption[] = "-pipeline";
constexpr const char kTimePassesOption[] = "-time-passes";

// Passes that only this tool knows, for testing the manager through it.
class IdentityPass final : public ModulePass {
public:
  IdentityPass() : ModulePass("ir-dump identity") {}
  void getAnalysisNeeds(AnalysisNeeds &needs) const override { needs.keepAll = true; }
  bool runOnModule(Module &) override { return true; }
};

// Leaves the entry function's last body block without its terminator, so
// that the manager's check fails after it.
class DropTerminatorPass final : public FunctionPass {
public:
  DropTerminatorPass() : FunctionPass("ir-dump drop terminator") {}
  bool runOnFunction(Function &function) override {
    for (BasicBlock *block = function.exitBlock()->previous(); block; block = block->previous())
      if (block->terminator()) {
        block->eraseInstruction(block->terminator());
        return true;
      }
    return true;
  }
};

struct ToolPass {
  const char *name;
  PassRef (*create)();
};

const ToolPass kToolPasses[] = {
    {"ir-dump identity", [] { return PassRef(new IdentityPass); }},
    {"ir-dump drop terminator", [] { return PassRef(new DropTerminatorPass); }},
};

const ToolPass *findToolPass(const std::string &name) {
  for (const ToolPass &pass : kToolPasses)
    if (name == pass.name)
      return &pass;
  return nullptr;
}

const PipelineRow *firstRowNamed(const std::string &name) {
  for (const PipelineRow &row : pipelineRows())
    if (name == row.name)
      return &row;
  return nullptr;
}

// Reports why a name cannot be run; false when it cannot.
bool canRun(const std::string &name) {
  if (findToolPass(name) || findAnalysis(name))
    return true;
  if (!firstRowNamed(name)) {
    printStderr("ir-dump: unknown pass '%s'\n", name.c_str());
    return false;
  }
  return true;
}

void printModule(const Module &module) {
  StringOutputStream text;
  module.print(text, 0, false);
  writeConsoleText(ConsoleTarget::Stdout, text.text(), text.length());
}

std::string argumentText(const SelectedRow &selected) {
  std::string text;
  size_t number = 0;
  for (uint8_t i = 0; i < selected.row->argumentCount; ++i) {
    ArgumentSource source = selected.row->arguments[i].source;
    text += i == 0 ? ": " : ", ";
    if (source == ArgumentSource::Engine)
      text += "engine";
    else if (source == ArgumentSource::Layout)
      text += "layout";
    else
      text += std::to_string(selected.numbers.at(number++));
  }
  return text;
}

void printRow(const PipelineEntry &entry) {
  printStdout("%u %s%s\n", unsigned(entry.selected.row->number), entry.selected.row->name,
              argumentText(entry.selected).c_str());
}

// Lists the pipeline the settings build: its rows in order and the analyses
// that finalize put between them.
void listPipeline(const PipelineSettings &settings, const DataLayout &layout, bool phaseSplit) {
  Ref<PassManager> scratch = PassManager::create(PassControlRef(new PassControl), settings.engine);
  std::vector<PipelineEntry> entries = buildPipeline(*scratch, layout, settings, phaseSplit);
  auto next = entries.begin();
  for (const PassRef &pass : scratch->passes()) {
    auto row = std::find_if(next, entries.end(),
                            [&](const PipelineEntry &entry) { return entry.pass == pass.get(); });
    if (row == entries.end()) {
      printStdout("+ %s\n", pass->name());
      continue;
    }
    for (; next != row; ++next)
      printRow(*next);
    printRow(*next++);
  }
  for (; next != entries.end(); ++next)
    printRow(*next);
}

struct PassTime {
  std::string name;
  double milliseconds = 0;
  unsigned runs = 0;
};

// The passes' times by name, slowest first, equal times by name. A pass the
// control disabled has run no time and is left out.
std::vector<PassTime> sumPassTimes(const std::vector<PassRef> &passes, const PassControl &control) {
  std::map<std::string, PassTime> byName;
  for (const PassRef &pass : passes) {
    if (!pass->isAnalysis() && control.isDisabled(pass->id()))
      continue;
    PassTime &time = byName[pass->name()];
    time.name = pass->name();
    time.milliseconds += pass->elapsedMilliseconds();
    ++time.runs;
  }
  std::vector<PassTime> times;
  for (auto &entry : byName)
    times.push_back(std::move(entry.second));
  std::stable_sort(times.begin(), times.end(), [](const PassTime &a, const PassTime &b) {
    return a.milliseconds > b.milliseconds;
  });
  return times;
}

void printPassTimes(double frontEnd, double irGeneration, const std::vector<PassTime> &times) {
  printStderr("%10.3f ms front end\n", frontEnd);
  printStderr("%10.3f ms IR generation\n", irGeneration);
  double total = 0;
  for (const PassTime &time : times) {
    printStderr("%10.3f ms %3u x %s\n", time.milliseconds, time.runs, time.name.c_str());
    total += time.milliseconds;
  }
  printStderr("%10.3f ms total\n", total);
}

enum class DumpMode { Passes, Pipeline, TimePasses };

class DumpObserver final : public ModuleObserver {
public:
  DumpObserver(std::vector<std::string> passes, std::set<std::string> printAfter, DumpMode mode)
      : passes_(std::move(passes)), printAfter_(std::move(printAfter)), mode_(mode) {}

  void frontEndStarting() override { frontEndStart_.capture(); }
  void irGenerationStarting() override { irGenerationStart_.capture(); }

  void schedulePasses(PassManager &manager, const PipelineSettings &settings,
                      const DataLayout &layout, bool phaseSplit) override {
    if (mode_ == DumpMode::TimePasses) {
      passesStart_.capture();
      // Exactly the checker's schedule and checks, so the times are its own.
      buildPipeline(manager, layout, settings, phaseSplit);
      timed_ = Ref<PassManager>(&manager);
      return;
    }
    if (mode_ == DumpMode::Pipeline)
      listPipeline(settings, layout, phaseSplit);
    else
      addPasses(manager, settings, layout, phaseSplit);
    registerAnalyses(manager);
    manager.setVerifyEachPass(true);
    manager.setAfterPassHook([this](const Pass &pass, Module &module) {
      if (!printAfter_.count(pass.name()))
        return;
      printStdout("; IR after '%s'\n", pass.name());
      printModule(module);
    });
    manager.finalize();
  }

  bool passesRan(Module &module, bool result) override {
    if (mode_ == DumpMode::Passes)
      printModule(module);
    else if (mode_ == DumpMode::TimePasses)
      printPassTimes(irGenerationStart_.millisecondsSince(frontEndStart_),
                     passesStart_.millisecondsSince(irGenerationStart_),
                     sumPassTimes(timed_->passes(), *timed_->passControl()));
    return result;
  }

private:
  void addPasses(PassManager &manager, const PipelineSettings &settings, const DataLayout &layout,
                 bool phaseSplit) {
    std::vector<SelectedRow> selected = selectPipelineRows(settings, phaseSplit);
    for (const std::string &name : passes_) {
      if (const ToolPass *tool = findToolPass(name)) {
        manager.addPass(tool->create());
      } else if (const AnalysisRegistryEntry *analysis = findAnalysis(name)) {
        manager.addPass(analysis->factory());
      } else {
        auto row = std::find_if(selected.begin(), selected.end(),
                                [&](const SelectedRow &row) { return name == row.row->name; });
        std::vector<int32_t> numbers =
            row != selected.end() ? row->numbers : rowNumbers(*firstRowNamed(name), settings);
        manager.addPass(findPassFactory(name)({settings.engine, &layout, numbers}));
      }
    }
  }

  std::vector<std::string> passes_;
  std::set<std::string> printAfter_;
  DumpMode mode_;
  // The manager runs between schedulePasses and passesRan, which hold it.
  Ref<PassManager> timed_;
  TimeStamp frontEndStart_;
  TimeStamp irGenerationStart_;
  TimeStamp passesStart_;
};

std::vector<std::string> splitNames(const std::string &list) {
  std::vector<std::string> names;
  for (size_t start = 0; start < list.size();) {
    size_t comma = list.find(',', start);
    if (comma == std::string::npos)
      comma = list.size();
    if (comma > start)
      names.push_back(list.substr(start, comma - start));
    start = comma + 1;
  }
  return names;
}

bool startsWith(const char *argument, const char *prefix) {
  return std::strncmp(argument, prefix, std::strlen(prefix)) == 0;
}

int dumpDriver(UiLanguage &language, int argc, char **argv) {
  std::vector<char *> checkerArguments;
  std::vector<std::string> passes;
  std::set<std::string> printAfter;
  bool pipeline = false;
  bool timePasses = false;
  for (int i = 0; i < argc; ++i) {
    if (i > 0 && startsWith(argv[i], kPassesOption)) {
      for (std::string &name : splitNames(argv[i] + std::strlen(kPassesOption)))
        passes.push_back(std::move(name));
    } else if (i > 0 && startsWith(argv[i], kPrintAfterOption)) {
      printAfter.insert(argv[i] + std::strlen(kPrintAfterOption));
    } else if (i > 0 && std::strcmp(argv[i], kPipelineOption) == 0) {
      pipeline = true;
    } else if (i > 0 && std::strcmp(argv[i], kTimePassesOption) == 0) {
      timePasses = true;
    } else {
      checkerArguments.push_back(argv[i]);
    }
  }
  for (const std::string &name : passes)
    if (!canRun(name))
      return 2;
  if (pipeline && !passes.empty()) {
    printStderr("ir-dump: -pipeline runs no pass; drop -passes\n");
    return 2;
  }
  if (timePasses && (pipeline || !passes.empty() || !printAfter.empty())) {
    printStderr("ir-dump: -time-passes runs the checker's pipeline alone\n");
    return 2;
  }
  checkerArguments.push_back(nullptr);
  DumpMode mode = pipeline     ? DumpMode::Pipeline
                  : timePasses ? DumpMode::TimePasses
                               : DumpMode::Passes;
  DumpObserver observer(std::move(passes), std::move(printAfter), mode);
  return runDriverObserved(language, int(checkerArguments.size() - 1), checkerArguments.data(),
                           &observer);
}

} // namespace

#ifdef _WIN32
int wmain(int argc, wchar_t **argv) { return runEntryWide(argc, argv, dumpDriver); }
#else
int main(int argc, char **argv) { return runEntry(argc, argv, dumpDriver); }
#endif
