// libFuzzer target over the preprocess-only path: the input is the text of
// the main file, run through the session that -E uses, with the target's
// predefined macros, a -D and -include text, the -E text written to a buffer
// and the dependency rules formatted at the end.
//
// Files live in memory: "main.cg" is the input and "h.h" a small fixed
// header; every other name is missing. Including "main.cg" re-enters the
// input, so include recursion is reached too.
#include "diagnostics/ConsolePrinter.h"
#include "diagnostics/DiagnosticEngine.h"
#include "diagnostics/FileSystem.h"
#include "diagnostics/LanguageMode.h"
#include "diagnostics/MiscTexts.h"
#include "diagnostics/SourceBuffer.h"
#include "diagnostics/SourceManager.h"
#include "driver/DependencyWriter.h"
#include "driver/PreprocessSession.h"
#include "preprocessor/LexerRangeResolver.h"
#include "support/Allocator.h"
#include "support/CharBuffer.h"
#include "support/StringList.h"
#include "support/ThreadSlots.h"
#include "target/TargetDescription.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>

using namespace shadelint;

namespace {

constexpr const char kMainName[] = "main.cg";
constexpr const char kHeaderName[] = "h.h";
constexpr const char kHeaderText[] = "#define H_VALUE float4(1, 2, 3, 4)\n"
                                     "#define H_CALL(x, ...) H_VALUE * (x) __VA_ARGS__\n"
                                     "#if defined(FUZZ) && FUZZ > 0\n"
                                     "float h = H_CALL(2, + 1);\n"
                                     "#endif\n";
// Larger inputs find nothing new and only slow the run down, whatever
// -max_len the fuzzer was given.
constexpr size_t kMaxInputSize = 16384;
constexpr const char kCommandLineText[] = "#define FUZZ 1\n#include \"h.h\"\n";

char *copyOf(std::string_view text) {
  char *copy = static_cast<char *>(allocate(text.size() + 1));
  std::memcpy(copy, text.data(), text.size());
  copy[text.size()] = '\0';
  return copy;
}

// The name without the includer's "./" or the "/fuzz/" of a full path.
std::string_view bareName(std::string_view path) {
  for (std::string_view prefix : {"./", "/fuzz/", ".\\"})
    if (path.substr(0, prefix.size()) == prefix)
      return path.substr(prefix.size());
  return path;
}

class MemoryFileSystem : public FileSystem {
public:
  MemoryFileSystem(DiagnosticEngine *engine, const uint8_t *data, size_t size)
      : FileSystem(engine), main_(reinterpret_cast<const char *>(data), size) {}

  bool isNative() const override { return false; }

  char *readFile(const char *path, size_t &size, const char *&errorText) override {
    std::string_view name = bareName(path);
    if (name == kMainName) {
      size = main_.size();
      return copyOf(main_);
    }
    if (name == kHeaderName) {
      size = sizeof kHeaderText - 1;
      return copyOf(kHeaderText);
    }
    errorText = miscText(misc::NoSuchFile);
    return nullptr;
  }

  char *locate(const char *path, const StringList &, const TextRange &includerDirectory,
               const char *&errorText) override {
    std::string_view name = bareName(path);
    if (name == kMainName || name == kHeaderName) {
      std::string_view directory(includerDirectory.begin, includerDirectory.length());
      char *found = static_cast<char *>(allocate(directory.size() + name.size() + 1));
      std::memcpy(found, directory.data(), directory.size());
      std::memcpy(found + directory.size(), name.data(), name.size());
      found[directory.size() + name.size()] = '\0';
      return found;
    }
    errorText = miscText(misc::FileNotFound);
    return nullptr;
  }

  char *fullPath(const char *path) override {
    std::string_view name = bareName(path);
    char *full = static_cast<char *>(allocate(name.size() + 7));
    std::memcpy(full, "/fuzz/", 6);
    std::memcpy(full + 6, name.data(), name.size());
    full[name.size() + 6] = '\0';
    return full;
  }

  bool fileTimes(const char *, int64_t &created, int64_t &modified) override {
    created = modified = 1330646400;
    return true;
  }

  bool writeFile(const char *, const void *, size_t, int, const char *&errorText) override {
    errorText = miscText(misc::ErrorWhileWritingFile);
    return false;
  }

private:
  std::string_view main_;
};

template <auto Destroy> struct DestroyWith {
  template <typename T> void operator()(T *object) const { Destroy(object); }
};
template <typename T> using Owned = std::unique_ptr<T, DestroyWith<releaseObject<T>>>;

// One -E run, set up as the driver sets it up.
void preprocess(const uint8_t *data, size_t size) {
  const int userLanguage = LanguageEnglish;
  Owned<ConsolePrinter> printer(createConsolePrinter());
  Owned<ConsumerList> consumers(createConsumerList());
  consumers->add(printer.get());
  std::unique_ptr<SourceManager, DestroyWith<destroySourceManager>> sources(createSourceManager());
  std::unique_ptr<TokenRangeResolver> resolver(createTokenRangeResolver());
  std::unique_ptr<DiagnosticEngine, DestroyWith<destroyDiagnosticEngine>> engine(
      createDiagnosticEngine(consumers.get(), &userLanguage, resolver.get(), sources.get()));
  sources->setDiagnosticEngine(engine.get());
  engine->pedanticErrors = true;

  LanguageMode languageMode(ModePreprocessOnly);
  languageMode.extensionKeywords = 0;
  std::unique_ptr<TargetDescription> target = createTarget(0);
  MemoryFileSystem fileSystem(engine.get(), data, size);
  StringList searchPaths(4, 64);
  searchPaths.addPath("inc");

  SourceBuffer *commandLine =
      createSourceBuffer(copyOf(kCommandLineText), sizeof kCommandLineText - 1,
                         kCommandLineBufferName, true, nullptr, -1, -1, engine.get());
  int32_t commandLineId = sources->addRootBuffer(commandLine, false, true);

  // The input's size picks the output options, so every input meets all four.
  bool emitLineDirectives = (size & 1) == 0;
  bool keepComments = (size & 2) != 0;
  Owned<PreprocessSession> session(createPreprocessSession(*engine, fileSystem, searchPaths,
                                                           *sources, languageMode, *target,
                                                           kMainName, commandLineId, false));
  if (session->run()) {
    CharBuffer text;
    session->writeTokens(emitLineDirectives, keepComments, &text);
  }
  CharBuffer rules;
  DependencyWriter(*sources, fileSystem, *engine).formatRules("main_cg.hbn", true, rules);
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
