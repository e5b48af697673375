// libFuzzer target over the whole check: the compile path that the checker
// runs (preprocessor, parser, semantic analysis, IR generation and the pass
// manager), set up from a command line as the driver sets it up.
//
// The first input byte picks the options, the rest is the text of "main.cg":
//   bit 0      the vertex profile, else the fragment one
//   bit 1      -fx
//   bits 2-4   the -entry name, from kEntryNames
//   bit 5      -nostdlib
// Files live in memory: "main.cg" is the input and "h.h" (also found as
// "inc/h.h" along the search path) a small fixed header; every other name is
// missing.
//
// An internal error is a finding: nothing here catches it, so the run stops
// where it was raised, with that stack in the report.
#include "FirstMessagesPrinter.h"
#include "MemoryFileSystem.h"

#include "diagnostics/ConsolePrinter.h"
#include "diagnostics/DiagnosticEngine.h"
#include "diagnostics/LanguageMode.h"
#include "diagnostics/SourceManager.h"
#include "driver/CommandLineOptions.h"
#include "driver/CompileSession.h"
#include "driver/VersionRecord.h"
#include "preprocessor/LexerRangeResolver.h"
#include "preprocessor/Preprocessor.h"
#include "support/Allocator.h"
#include "support/ThreadSlots.h"

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

using namespace shadelint;

namespace {

constexpr const char kMainName[] = "main.cg";
constexpr const char kHeaderName[] = "h.h";
constexpr const char kIncludedHeaderName[] = "inc/h.h";
constexpr const char kHeaderText[] = "#pragma once\n"
                                     "struct HIn { float4 p : POSITION; float2 t : TEXCOORD0; };\n"
                                     "float4 hScale(float4 v, uniform float k) { return v * k; }\n";
// Names an input can define; "saturate" is also a built-in function and the
// last one is not ASCII.
constexpr const char *kEntryNames[] = {"main",   "f",        "m",        "g",
                                       "vertex", "fragment", "saturate", "m\xc3\xa4in"};
// Larger inputs find nothing new and only slow the run down, whatever
// -max_len the fuzzer was given.
constexpr size_t kMaxInputSize = 16384;

// The command line the selector byte stands for.
std::vector<std::string> commandLineFor(uint8_t selector) {
  std::vector<std::string> arguments{"shadelint", "-profile",
                                     (selector & 1) ? "orv_vp_hxt4" : "orv_fp_hxt4"};
  if (selector & 2)
    arguments.push_back("-fx");
  arguments.push_back("-entry");
  arguments.push_back(kEntryNames[(selector >> 2) & 7]);
  if (selector & 32)
    arguments.push_back("-nostdlib");
  arguments.push_back("-Iinc");
  arguments.push_back(kMainName);
  return arguments;
}

LanguageModeKind languageModeFor(const CommandLineOptions &options) {
  return options.cgfx ? ModeCgFx : ModeCg;
}

// One checker run, set up as the driver's compile path sets it up, with the
// file system in memory. Every object lives for this run only.
void check(uint8_t selector, const uint8_t *text, size_t size) {
  UiLanguage language;
  language.select(LanguageEnglish);
  const Language userLanguage = language.userDefault();
  ConsolePrinter printer;
  fuzz::FirstMessagesPrinter firstMessages(printer);
  ConsumerList consumers;
  consumers.add(&firstMessages);
  SourceManager sources;
  std::unique_ptr<TokenRangeResolver> resolver(createTokenRangeResolver());
  DiagnosticEngine engine(&consumers, &userLanguage, resolver.get(), &sources);
  sources.setDiagnosticEngine(&engine);

  std::vector<std::string> texts = commandLineFor(selector);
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
  fileSystem.add(kMainName, std::string(reinterpret_cast<const char *>(text), size));
  fileSystem.add(kHeaderName, kHeaderText);
  fileSystem.add(kIncludedHeaderName, kHeaderText);

  CompileSettings settings(options);
  settings.entryName = options.entryFunctionName();
  std::unique_ptr<CompileSession> session =
      createCompileSession(engine, fileSystem, options.searchPaths(), sources, languageMode,
                           options.target(), version, options.inputFileName(), settings);
  if (session->runFrontEnd())
    session->runBackEnd(options.profile(), options.passControl(), options.transformControl(),
                        options.featureControl(), options.entryFunctionName(),
                        options.outputFileName());
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  // __DATE__ and __TIME__ expand the same in every run, so a finding replays.
  static std::tm moment = [] {
    std::tm fixed{};
    fixed.tm_year = 112;
    fixed.tm_mon = 2;
    fixed.tm_mday = 2;
    fixed.tm_hour = 12;
    return fixed;
  }();
  testhooks::fixBuiltinClock(&moment);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0 || size > kMaxInputSize)
    return 0;
  AllocatorContext context;
  AllocatorContextScope scope(context);
  check(data[0], data + 1, size - 1);
  return 0;
}
