#pragma once

// The whole check in one call, as the driver's compile path runs it, for the
// fuzz targets: the command line they choose, the text of "main.cg", and
// "h.h" (also found as "inc/h.h" along the search path) a small fixed
// header; every other name is missing.
//
// An internal error is a finding: the run stops with a trap (replay the
// artifact with shadelint, or under a debugger with "catch throw", to see
// where it was raised).
#include "FirstMessagesPrinter.h"
#include "MemoryFileSystem.h"

#include "diagnostics/ConsolePrinter.h"
#include "diagnostics/DiagnosticEngine.h"
#include "diagnostics/LanguageMode.h"
#include "diagnostics/SourceManager.h"
#include "driver/CommandLineOptions.h"
#include "driver/CompileSession.h"
#include "driver/ModuleObserver.h"
#include "driver/VersionRecord.h"
#include "passes/PipelineBuilder.h"
#include "preprocessor/LexerRangeResolver.h"
#include "preprocessor/Preprocessor.h"
#include "support/FatalError.h"
#include "support/ThreadSlots.h"

#include <ctime>
#include <memory>
#include <string>
#include <vector>

namespace shadelint::fuzz {

// __DATE__ and __TIME__ expand the same in every run, so a finding replays.
inline void fixClockForReplay() {
  static std::tm moment = [] {
    std::tm fixed{};
    fixed.tm_year = 112;
    fixed.tm_mon = 2;
    fixed.tm_mday = 2;
    fixed.tm_hour = 12;
    return fixed;
  }();
  testhooks::fixBuiltinClock(&moment);
}

inline constexpr const char kMainName[] = "main.cg";
inline constexpr const char kHeaderName[] = "h.h";
inline constexpr const char kIncludedHeaderName[] = "inc/h.h";
inline constexpr const char kHeaderText[] =
    "#pragma once\n"
    "struct HIn { float4 p : POSITION; float2 t : TEXCOORD0; };\n"
    "float4 hScale(float4 v, uniform float k) { return v * k; }\n";

// Notes whether the pipeline ran, and hands the back-end step to the given
// observer, or runs the checker's own pipeline.
class ReachObserver final : public ModuleObserver {
public:
  explicit ReachObserver(ModuleObserver *inner) : inner_(inner) {}
  bool reached = false;

  void schedulePasses(PassManager &manager, const PipelineSettings &settings,
                      const DataLayout &layout, bool phaseSplit) override {
    reached = true;
    if (inner_)
      inner_->schedulePasses(manager, settings, layout, phaseSplit);
    else
      buildPipeline(manager, layout, settings, phaseSplit);
  }
  bool passesRan(Module &module, bool result) override {
    return inner_ ? inner_->passesRan(module, result) : result;
  }

private:
  ModuleObserver *inner_;
};

inline LanguageModeKind languageModeFor(const CommandLineOptions &options) {
  return options.cgfx ? ModeCgFx : ModeCg;
}

// One checker run, set up as the driver's compile path sets it up, with the
// file system in memory. Every object lives for this run only. True when the
// text got through the front end and IR generation to the pipeline.
inline bool runCheck(std::vector<std::string> texts, const std::string &text,
                     ModuleObserver *observer = nullptr) {
  UiLanguage language;
  language.select(LanguageEnglish);
  const Language userLanguage = language.userDefault();
  ConsolePrinter printer;
  FirstMessagesPrinter firstMessages(printer);
  ConsumerList consumers;
  consumers.add(&firstMessages);
  SourceManager sources;
  std::unique_ptr<TokenRangeResolver> resolver(createTokenRangeResolver());
  DiagnosticEngine engine(&consumers, &userLanguage, resolver.get(), &sources);
  sources.setDiagnosticEngine(&engine);

  std::vector<char *> arguments;
  for (std::string &argument : texts)
    arguments.push_back(argument.data());
  arguments.push_back(nullptr);
  VersionRecord version;
  CommandLineOptions options(engine, language);
  if (!options.parse(static_cast<int>(texts.size()), arguments.data()))
    __builtin_trap(); // the selector only makes valid command lines

  LanguageMode languageMode(languageModeFor(options));
  languageMode.extensionKeywords = 0;
  engine.warningsAsErrors = options.warningsAsErrors;
  engine.pedantic = options.pedantic;
  engine.performanceWarnings = options.performanceWarnings;
  engine.pedanticErrors = true;

  testsupport::MemoryFileSystem fileSystem(&engine);
  fileSystem.add(kMainName, text);
  fileSystem.add(kHeaderName, kHeaderText);
  fileSystem.add(kIncludedHeaderName, kHeaderText);

  CompileSettings settings(options);
  settings.entryName = options.entryFunctionName();
  std::unique_ptr<CompileSession> session =
      createCompileSession(engine, fileSystem, options.searchPaths(), sources, languageMode,
                           options.target(), version, options.inputFileName(), settings);
  ReachObserver reach(observer);
  session->setModuleObserver(&reach);
  try {
    if (session->runFrontEnd())
      session->runBackEnd(options.profile(), options.passControl(), options.transformControl(),
                          options.featureControl(), options.entryFunctionName(),
                          options.outputFileName());
  } catch (const FatalError &error) {
    // Only the ceiling's out-of-memory line is the checker's own answer; an
    // internal error stays a finding.
    if (error.code() != FatalOutOfMemory)
      __builtin_trap();
  }
  return reach.reached;
}

} // namespace shadelint::fuzz
