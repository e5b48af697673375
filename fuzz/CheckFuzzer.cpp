// libFuzzer target over the whole check: the compile path that the checker
// runs (preprocessor, parser, semantic analysis, IR generation and the pass
// manager), set up from a command line as the driver sets it up.
//
// The first two input bytes pick the options, the rest is the text of
// "main.cg". The first byte:
//   bit 0      the vertex profile, else the fragment one
//   bits 1-3   -O0 to -O4; 5 to 7 give no -O (the default level)
//   bit 4      -fx
//   bit 5      -nostdlib
//   bits 6-7   nothing, -nofastmath, -fastprecision or -bestprecision
// The second byte:
//   bits 0-2   the -entry name, from kEntryNames
//   bit 3      -invpos
// The allocator's ceiling is lowered to kAllocationCeiling, so an input that
// unrolls without end ends with the checker's out-of-memory line; that line
// is the checker's own answer, not a finding.
// Files live in memory: "main.cg" is the input and "h.h" (also found as
// "inc/h.h" along the search path) a small fixed header; every other name is
// missing.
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
#include "driver/VersionRecord.h"
#include "preprocessor/LexerRangeResolver.h"
#include "preprocessor/Preprocessor.h"
#include "support/Allocator.h"
#include "support/AllocatorCeiling.h"
#include "support/FatalError.h"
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
// Well below the fuzzer's own memory limits.
constexpr uint64_t kAllocationCeiling = uint64_t(256) << 20;
constexpr const char *kPrecisionOptions[] = {nullptr, "-nofastmath", "-fastprecision",
                                             "-bestprecision"};

// The command line the two selector bytes stand for.
std::vector<std::string> commandLineFor(uint8_t first, uint8_t second) {
  std::vector<std::string> arguments{"shadelint", "-profile",
                                     (first & 1) ? "orv_vp_hxt4" : "orv_fp_hxt4"};
  unsigned level = (first >> 1) & 7;
  if (level <= 4)
    arguments.push_back("-O" + std::to_string(level));
  if (first & 16)
    arguments.push_back("-fx");
  if (first & 32)
    arguments.push_back("-nostdlib");
  if (const char *precision = kPrecisionOptions[first >> 6])
    arguments.push_back(precision);
  arguments.push_back("-entry");
  arguments.push_back(kEntryNames[second & 7]);
  if (second & 8)
    arguments.push_back("-invpos");
  arguments.push_back("-Iinc");
  arguments.push_back(kMainName);
  return arguments;
}

LanguageModeKind languageModeFor(const CommandLineOptions &options) {
  return options.cgfx ? ModeCgFx : ModeCg;
}

// One checker run, set up as the driver's compile path sets it up, with the
// file system in memory. Every object lives for this run only.
void check(uint8_t first, uint8_t second, const uint8_t *text, size_t size) {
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

  std::vector<std::string> texts = commandLineFor(first, second);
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
  setAllocationCeiling(kAllocationCeiling);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 2 || size > kMaxInputSize)
    return 0;
  AllocatorContext context;
  AllocatorContextScope scope(context);
  check(data[0], data[1], data + 2, size - 2);
  return 0;
}
