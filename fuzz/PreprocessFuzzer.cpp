// libFuzzer target over the preprocess-only path: the input is the text of
// the main file, run through the session that -E uses, with the target's
// predefined macros, a -D and -include text, the -E text written to a buffer
// and the dependency rules formatted at the end.
//
// Files live in memory: "main.cg" is the input and "h.h" (also found as
// "inc/h.h" along the search path) a small fixed header; every other name is
// missing. Including "main.cg" re-enters the input, so include recursion is
// reached too.
#include "FirstMessagesPrinter.h"
#include "MemoryFileSystem.h"

#include "diagnostics/ConsolePrinter.h"
#include "diagnostics/DiagnosticEngine.h"
#include "diagnostics/FileSystem.h"
#include "diagnostics/LanguageMode.h"
#include "diagnostics/SourceBuffer.h"
#include "diagnostics/SourceManager.h"
#include "driver/DependencyWriter.h"
#include "driver/PreprocessSession.h"
#include "preprocessor/LexerRangeResolver.h"
#include "support/Allocator.h"
#include "support/CharBuffer.h"
#include "support/StringList.h"
#include "support/TextBlock.h"
#include "support/ThreadSlots.h"
#include "target/TargetDescription.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

using namespace shadelint;

namespace {

constexpr const char kMainName[] = "main.cg";
constexpr const char kHeaderName[] = "h.h";
constexpr const char kIncludedHeaderName[] = "inc/h.h";
constexpr const char kHeaderText[] = "#define H_VALUE float4(1, 2, 3, 4)\n"
                                     "#define H_CALL(x, ...) H_VALUE * (x) __VA_ARGS__\n"
                                     "#if defined(FUZZ) && FUZZ > 0\n"
                                     "float h = H_CALL(2, + 1);\n"
                                     "#endif\n";
// Larger inputs find nothing new and only slow the run down, whatever
// -max_len the fuzzer was given.
constexpr size_t kMaxInputSize = 16384;
constexpr const char kCommandLineText[] = "#define FUZZ 1\n#include \"h.h\"\n";

// One -E run, set up as the driver sets it up.
void preprocess(const uint8_t *data, size_t size) {
  const Language userLanguage = LanguageEnglish;
  ConsolePrinter printer;
  fuzz::FirstMessagesPrinter firstMessages(printer);
  ConsumerList consumers;
  consumers.add(&firstMessages);
  SourceManager sources;
  std::unique_ptr<TokenRangeResolver> resolver(createTokenRangeResolver());
  DiagnosticEngine engine(&consumers, &userLanguage, resolver.get(), &sources);
  sources.setDiagnosticEngine(&engine);
  engine.pedanticErrors = true;

  LanguageMode languageMode(ModePreprocessOnly);
  languageMode.extensionKeywords = 0;
  std::unique_ptr<TargetDescription> target = createTarget(0);
  testsupport::MemoryFileSystem fileSystem(&engine);
  fileSystem.add(kMainName, std::string(reinterpret_cast<const char *>(data), size));
  fileSystem.add(kHeaderName, kHeaderText);
  fileSystem.add(kIncludedHeaderName, kHeaderText);
  StringList searchPaths(4, 64);
  searchPaths.addPath("inc");

  int32_t commandLineId = sources.addRootBuffer(
      createSourceBuffer(copyText(kCommandLineText).release(), sizeof kCommandLineText - 1,
                         kCommandLineBufferName, true, nullptr, -1, -1, &engine),
      false, true);

  // The input's size picks the output options, so every input meets all four.
  bool emitLineDirectives = (size & 1) == 0;
  bool keepComments = (size & 2) != 0;
  PreprocessSession session(engine, fileSystem, searchPaths, sources, languageMode, *target,
                            kMainName, commandLineId, false);
  if (session.run()) {
    CharBuffer text;
    session.writeTokens(emitLineDirectives, keepComments, &text);
  }
  CharBuffer rules;
  DependencyWriter(sources, fileSystem, engine).formatRules("main_cg.hbn", true, rules);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  // The per-thread context that the program's entry point installs.
  static UiLanguage *language = [] {
    auto *created = new UiLanguage;
    created->select(LanguageEnglish);
    return created;
  }();
  (void)language;
  if (size > kMaxInputSize)
    return 0;
  AllocatorContext context;
  AllocatorContextScope scope(context);
  preprocess(data, size);
  return 0;
}
