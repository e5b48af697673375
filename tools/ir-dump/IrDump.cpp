// Runs the checker's front end and IR generation on a shader, with the
// checker's own options, then passes through the pass manager, and prints
// the module, for FileCheck. The checker itself never prints IR.
//
//   ir-dump [-ir] [-passes=NAMES] [-print-before=NAME]... [-print-after=NAME]...
//           CHECKER-OPTIONS... FILE
//   ir-dump -pipeline CHECKER-OPTIONS... FILE
//   ir-dump -time-passes CHECKER-OPTIONS... FILE
//   ir-dump -round-trip=LIST CHECKER-OPTIONS...
//
// -ir reads FILE as IR text, the dump this tool prints, in place of running
// the front end and IR generation on it; the module read is checked as the
// manager checks it after a pass. -passes runs the named passes and
// analyses in order, each pass with the
// arguments of the first pipeline row of its name that the settings select
// (else of its first row); disabled features are skipped as in the pipeline.
// -print-before and -print-after print the module before and after each run
// of that pass. -pipeline
// lists the rows the settings select ("<row> <name>[: <arguments>]") and, as
// "+ <name>", the analyses the manager inserts where they land, and runs
// nothing. -time-passes runs the pipeline the checker builds, as the
// checker runs it, prints no IR, and writes on standard error the elapsed
// milliseconds of the front end and of IR generation ("<ms> ms front end",
// "<ms> ms IR generation"), then each pass's summed over its runs, slowest
// first ("<ms> ms <runs> x <name>"), then the sum of the passes'.
// -round-trip runs the checker's pipeline on every shader that LIST names
// (one path a line) and, after IR generation and after every pass that
// changed it, prints the module, reads the text back and prints that: the
// two texts must be the same. Each difference is reported; shaders that do not compile with
// the options are skipped.
//
// Exit code: the checker's (the number of errors), 1 for IR text that
// cannot be read or a round trip that differs, or 2 for a pass name it
// cannot run.

#include "diagnostics/Console.h"
#include "driver/Driver.h"
#include "driver/Entry.h"
#include "driver/ModuleObserver.h"
#include "ir/BasicBlock.h"
#include "ir/BrokenInvariant.h"
#include "ir/Function.h"
#include "ir/GraphCheck.h"
#include "ir/IrReader.h"
#include "ir/Module.h"
#include "passes/PassManager.h"
#include "passes/PassRegistry.h"
#include "passes/PipelineBuilder.h"
#include "support/Allocator.h"
#include "support/FatalError.h"
#include "support/StringOutputStream.h"
#include "support/TimeStamp.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using namespace shadelint;

namespace {

constexpr const char kPassesOption[] = "-passes=";
constexpr const char kPrintAfterOption[] = "-print-after=";
constexpr const char kPrintBeforeOption[] = "-print-before=";
constexpr const char kIrOption[] = "-ir";
constexpr const char kRoundTripOption[] = "-round-trip=";
constexpr const char kPipelineOption[] = "-pipeline";
constexpr const char kTimePassesOption[] = "-time-passes";

// Passes that only this tool knows, for testing the manager through it.
class IdentityPass final : public ModulePass {
public:
  IdentityPass() : ModulePass("ir-dump identity") {}
  void getAnalysisNeeds(AnalysisNeeds &needs) const override { needs.keepAll = true; }
  PassResult runOnModule(Module &) override { return PassResult::Unchanged; }
};

// Leaves the entry function's last body block without its terminator, so
// that the manager's check fails after it.
class DropTerminatorPass final : public FunctionPass {
public:
  DropTerminatorPass() : FunctionPass("ir-dump drop terminator") {}
  PassResult runOnFunction(Function &function) override {
    for (BasicBlock *block = function.exitBlock()->previous(); block; block = block->previous())
      if (block->terminator()) {
        block->eraseInstruction(block->terminator());
        return PassResult::Changed;
      }
    return PassResult::Changed;
  }
};

// Empties the first operand slot of the entry function's first ST, so that
// the instruction's own check fails after it.
class EmptyOperandPass final : public FunctionPass {
public:
  EmptyOperandPass() : FunctionPass("ir-dump empty operand") {}
  PassResult runOnFunction(Function &function) override {
    for (BasicBlock *block : function.blocks())
      for (Instruction *instruction : block->instructions())
        if (instruction->isStore()) {
          instruction->setOperandValue(0, nullptr);
          return PassResult::Changed;
        }
    return PassResult::Changed;
  }
};

struct ToolPass {
  const char *name;
  PassRef (*create)();
};

const ToolPass kToolPasses[] = {
    {"ir-dump identity", [] { return PassRef(new IdentityPass); }},
    {"ir-dump drop terminator", [] { return PassRef(new DropTerminatorPass); }},
    {"ir-dump empty operand", [] { return PassRef(new EmptyOperandPass); }},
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

// The dump and, after it, the facts it leaves out, so that -ir reads back
// the module that was printed.
std::string moduleText(const Module &module) {
  StringOutputStream text;
  module.print(text, 0, false);
  return std::string(text.text(), text.length()) + writeModuleFacts(module);
}

void printModule(const Module &module) {
  std::string text = moduleText(module);
  writeConsoleText(ConsoleTarget::Stdout, text.data(), text.size());
}

bool readFile(const char *path, std::string &text) {
  std::ifstream file(path, std::ios::binary);
  if (!file)
    return false;
  std::ostringstream contents;
  contents << file.rdbuf();
  text = contents.str();
  return true;
}

// The first broken rule of the module's functions, as the manager words it
// after a pass; empty when the module is sound.
std::string brokenRule(const Module &module) {
  for (const Function *function : module.functions()) {
    const Value *culprit = nullptr;
    if (const char *rule = checkFunctionGraph(function, &culprit)) {
      std::string text = "IR of function '" +
                         std::string(function->name() ? function->name() : "") +
                         "' broken: " + rule;
      if (culprit) {
        StringOutputStream value;
        describeValue(value, culprit);
        text += ": " + std::string(value.text(), value.length());
      }
      return text;
    }
  }
  return {};
}

// Prints the module, reads the text back on a thread of its own (a thread
// holds one module at a time) and prints that; the first line that
// differs, or the reader's error, or empty when the texts agree.
std::string roundTrip(const std::string &printed, const Module &module) {
  std::string reread;
  IrReadError error;
  bool read = false;
  AllocatorContext allocation;
  std::thread worker([&] {
    AllocatorContextScope allocating(allocation);
    IrReadSettings settings{module.target(), module.profile(), module.languageMode(),
                            module.sourceManager(), DiagnosticOverridesRef()};
    try {
      ModuleRef copy = readModuleText(printed, settings, error);
      if (copy) {
        read = true;
        reread = moduleText(*copy);
      }
    } catch (const FatalError &) {
      error.message = "reading it back ended in an internal error";
    }
  });
  worker.join();
  if (!read)
    return "line " + std::to_string(error.line) + ", column " + std::to_string(error.column) +
           ": " + error.message;
  if (printed == reread)
    return {};
  std::istringstream a(printed), b(reread);
  std::string lineA, lineB;
  for (uint32_t line = 1;; ++line) {
    bool moreA = bool(std::getline(a, lineA));
    bool moreB = bool(std::getline(b, lineB));
    if (!moreA && !moreB)
      return "the texts differ in their last line end";
    if (lineA != lineB || moreA != moreB)
      return "line " + std::to_string(line) + " printed as '" + (moreA ? lineA : "") +
             "', read back as '" + (moreB ? lineB : "") + "'";
  }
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

enum class DumpMode { Passes, Pipeline, TimePasses, RoundTrip };

class DumpObserver final : public ModuleObserver {
public:
  DumpObserver(std::vector<std::string> passes, std::set<std::string> printBefore,
               std::set<std::string> printAfter, DumpMode mode, bool readsIr)
      : passes_(std::move(passes)), printBefore_(std::move(printBefore)),
        printAfter_(std::move(printAfter)), mode_(mode), readsIr_(readsIr) {}

  void frontEndStarting() override { frontEndStart_.capture(); }
  void irGenerationStarting() override { irGenerationStart_.capture(); }

  bool readsModule() const override { return readsIr_; }
  ModuleRef readModule(const char *inputName, const IrReadSettings &settings) override {
    std::string text;
    if (!readFile(inputName, text)) {
      printStderr("%s: error: cannot read the file\n", inputName);
      readFailed_ = true;
      return ModuleRef();
    }
    IrReadError error;
    ModuleRef module = readModuleText(text, settings, error);
    if (!module) {
      printStderr("%s:%u:%u: error: %s\n", inputName, error.line, error.column,
                  error.message.c_str());
      readFailed_ = true;
      return ModuleRef();
    }
    std::string broken = brokenRule(*module);
    if (!broken.empty()) {
      printStderr("%s: error: %s\n", inputName, broken.c_str());
      readFailed_ = true;
      return ModuleRef();
    }
    return module;
  }

  bool readFailed() const { return readFailed_; }
  // The round trips that differed, one line each.
  const std::vector<std::string> &roundTripFailures() const { return failures_; }
  void setShader(std::string shader) {
    shader_ = std::move(shader);
    checkedGenerated_ = false;
    lastText_.clear();
  }
  unsigned shadersCompiled() const { return shadersCompiled_; }
  unsigned roundTrips() const { return roundTrips_; }

  void schedulePasses(PassManager &manager, const PipelineSettings &settings,
                      const DataLayout &layout, bool phaseSplit) override {
    if (mode_ == DumpMode::TimePasses) {
      passesStart_.capture();
      // Exactly the checker's schedule and checks, so the times are its own.
      buildPipeline(manager, layout, settings, phaseSplit);
      timed_ = Ref<PassManager>(&manager);
      return;
    }
    if (mode_ == DumpMode::RoundTrip) {
      buildPipeline(manager, layout, settings, phaseSplit);
      manager.setVerifyEachPass(true);
      manager.setBeforePassHook([this](const Pass &, Module &module) {
        if (checkedGenerated_)
          return;
        checkedGenerated_ = true;
        ++shadersCompiled_;
        checkRoundTrip(module, "IR generation");
      });
      manager.setAfterPassHook(
          [this](const Pass &pass, Module &module) { checkRoundTrip(module, pass.name()); });
      return;
    }
    if (mode_ == DumpMode::Pipeline)
      listPipeline(settings, layout, phaseSplit);
    else
      addPasses(manager, settings, layout, phaseSplit);
    registerAnalyses(manager);
    manager.setVerifyEachPass(true);
    manager.setBeforePassHook([this](const Pass &pass, Module &module) {
      if (!printBefore_.count(pass.name()))
        return;
      printStdout("; IR before '%s'\n", pass.name());
      printModule(module);
    });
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
  void checkRoundTrip(const Module &module, const char *step) {
    // A pass that left the text as it was has nothing new to read.
    std::string printed = moduleText(module);
    if (printed == lastText_)
      return;
    lastText_ = printed;
    ++roundTrips_;
    std::string difference = roundTrip(printed, module);
    if (!difference.empty())
      failures_.push_back(shader_ + " after " + step + ": " + difference);
  }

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
  std::set<std::string> printBefore_;
  std::set<std::string> printAfter_;
  DumpMode mode_;
  bool readsIr_;
  bool readFailed_ = false;
  std::string shader_;
  bool checkedGenerated_ = false;
  unsigned shadersCompiled_ = 0;
  unsigned roundTrips_ = 0;
  std::string lastText_;
  std::vector<std::string> failures_;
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

bool isHelp(const char *argument) {
  return std::strcmp(argument, "-h") == 0 || std::strcmp(argument, "-help") == 0 ||
         std::strcmp(argument, "--help") == 0 || std::strcmp(argument, "--h") == 0;
}

void printToolUsage() {
  printStdout("\nir-dump flags (before or among the checker's):\n"
              "   -ir                     Reads the input as IR text, the dump this tool "
              "prints.\n"
              "   -passes=<a,b,...>       Runs the named passes and analyses in order and "
              "prints the IR.\n"
              "   -print-before=<pass>    Prints the IR before each run of the pass.\n"
              "   -print-after=<pass>     Prints the IR after each run of the pass.\n"
              "   -pipeline               Lists the pipeline the options select; runs "
              "nothing.\n"
              "   -time-passes            Runs the checker's pipeline and times its steps.\n"
              "   -round-trip=<list>      Prints, reads back and compares the IR of every "
              "shader listed.\n");
}

// Runs the checker's pipeline on each shader the list names, checking the
// round trip of the IR after every step.
int roundTripShaders(UiLanguage &language, const char *list, std::vector<char *> arguments) {
  std::string text;
  if (!readFile(list, text)) {
    printStderr("ir-dump: cannot read '%s'\n", list);
    return 2;
  }
  DumpObserver observer({}, {}, {}, DumpMode::RoundTrip, false);
  std::istringstream lines(text);
  std::string shader;
  while (std::getline(lines, shader)) {
    if (shader.empty())
      continue;
    std::vector<char *> run = arguments;
    run.push_back(shader.data());
    run.push_back(nullptr);
    observer.setShader(shader);
    try {
      runDriverObserved(language, int(run.size() - 1), run.data(), &observer);
    } catch (const FatalError &) {
      // The checker's own internal errors are other tests' business; the
      // round trips before it count.
    }
  }
  for (const std::string &failure : observer.roundTripFailures())
    printStdout("round trip differs: %s\n", failure.c_str());
  printStdout("%u shaders compiled, %u round trips\n", observer.shadersCompiled(),
              observer.roundTrips());
  return observer.roundTripFailures().empty() ? 0 : 1;
}

int dumpDriver(UiLanguage &language, int argc, char **argv) {
  std::vector<char *> checkerArguments;
  std::vector<std::string> passes;
  std::set<std::string> printBefore;
  std::set<std::string> printAfter;
  bool pipeline = false;
  bool timePasses = false;
  bool readsIr = false;
  bool help = false;
  const char *roundTripList = nullptr;
  for (int i = 0; i < argc; ++i) {
    if (i > 0 && startsWith(argv[i], kPassesOption)) {
      for (std::string &name : splitNames(argv[i] + std::strlen(kPassesOption)))
        passes.push_back(std::move(name));
    } else if (i > 0 && startsWith(argv[i], kPrintAfterOption)) {
      printAfter.insert(argv[i] + std::strlen(kPrintAfterOption));
    } else if (i > 0 && startsWith(argv[i], kPrintBeforeOption)) {
      printBefore.insert(argv[i] + std::strlen(kPrintBeforeOption));
    } else if (i > 0 && std::strcmp(argv[i], kPipelineOption) == 0) {
      pipeline = true;
    } else if (i > 0 && std::strcmp(argv[i], kTimePassesOption) == 0) {
      timePasses = true;
    } else if (i > 0 && std::strcmp(argv[i], kIrOption) == 0) {
      readsIr = true;
    } else if (i > 0 && startsWith(argv[i], kRoundTripOption)) {
      roundTripList = argv[i] + std::strlen(kRoundTripOption);
    } else {
      help = help || (i > 0 && isHelp(argv[i]));
      checkerArguments.push_back(argv[i]);
    }
  }
  if (help) {
    checkerArguments.push_back(nullptr);
    int result = runDriverObserved(language, int(checkerArguments.size() - 1),
                                   checkerArguments.data(), nullptr);
    printToolUsage();
    return result;
  }
  for (const std::string &name : passes)
    if (!canRun(name))
      return 2;
  if (pipeline && !passes.empty()) {
    printStderr("ir-dump: -pipeline runs no pass; drop -passes\n");
    return 2;
  }
  if (timePasses && (pipeline || !passes.empty() || !printAfter.empty() || !printBefore.empty())) {
    printStderr("ir-dump: -time-passes runs the checker's pipeline alone\n");
    return 2;
  }
  if (readsIr && (pipeline || timePasses)) {
    printStderr("ir-dump: -ir goes with -passes only\n");
    return 2;
  }
  if (roundTripList) {
    if (pipeline || timePasses || readsIr || !passes.empty() || !printAfter.empty() ||
        !printBefore.empty()) {
      printStderr("ir-dump: -round-trip runs the checker's pipeline alone\n");
      return 2;
    }
    return roundTripShaders(language, roundTripList, checkerArguments);
  }
  checkerArguments.push_back(nullptr);
  DumpMode mode = pipeline     ? DumpMode::Pipeline
                  : timePasses ? DumpMode::TimePasses
                               : DumpMode::Passes;
  DumpObserver observer(std::move(passes), std::move(printBefore), std::move(printAfter), mode,
                        readsIr);
  int result = runDriverObserved(language, int(checkerArguments.size() - 1),
                                 checkerArguments.data(), &observer);
  return observer.readFailed() && result == 0 ? 1 : result;
}

} // namespace

#ifdef _WIN32
int wmain(int argc, wchar_t **argv) { return runEntryWide(argc, argv, dumpDriver); }
#else
int main(int argc, char **argv) { return runEntry(argc, argv, dumpDriver); }
#endif
