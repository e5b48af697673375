// libFuzzer target over the preprocess-only path: the input is the text of
// the main file, run through the session that -E uses, with the target's
// predefined macros, a -D and -include text, the -E text written to a buffer
// and the dependency rules formatted at the end.
//
// Files live in memory: "main.cg" is the input and "h.h" (also found as
// "inc/h.h" along the search path) a small fixed header; every other name is
// missing. Including "main.cg" re-enters the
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
    if (isHeader(name)) {
      size = sizeof kHeaderText - 1;
      return copyOf(kHeaderText);
    }
    errorText = miscText(misc::NoSuchFile);
    return nullptr;
  }

  // Quoted names are tried beside the includer, then along the search paths;
  // "inc/h.h" is the header too, so angled names find it.
  char *locate(const char *path, const StringList &searchPaths, const TextRange &includerDirectory,
               const char *&errorText) override {
    if (!includerDirectory.empty())
      if (char *found =
              existing(std::string_view(includerDirectory.begin, includerDirectory.length()), path))
        return found;
    for (uint32_t i = 0; i < searchPaths.count(); ++i)
      if (char *found = existing(searchPaths.string(i), path))
        return found;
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
  static bool isHeader(std::string_view name) {
    return name == kHeaderName || name == kIncludedHeaderName;
  }

  // The directory and the name joined, when that names a file.
  static char *existing(std::string_view directory, std::string_view name) {
    size_t length = directory.size() + name.size();
    char *joined = static_cast<char *>(allocate(length + 1));
    std::memcpy(joined, directory.data(), directory.size());
    std::memcpy(joined + directory.size(), name.data(), name.size());
    joined[length] = '\0';
    std::string_view bare = bareName(joined);
    if (bare == kMainName || isHeader(bare))
      return joined;
    release(joined);
    return nullptr;
  }

  std::string_view main_;
};

// Lays out the first messages of a run and drops the rest: a file that
// includes itself 256 levels deep prints every level's include line with
// each message, which would make one input take seconds.
class FirstMessagesPrinter : public DiagnosticConsumer {
public:
  explicit FirstMessagesPrinter(ConsolePrinter &printer) : printer_(printer) {}
  void handle(int severity, uint32_t number, const char *text,
              const MessageRecord &record) override {
    if (left_ == 0)
      return;
    --left_;
    printer_.handle(severity, number, text, record);
  }

private:
  ConsolePrinter &printer_;
  int left_ = 16;
};

template <auto Destroy> struct DestroyWith {
  template <typename T> void operator()(T *object) const { Destroy(object); }
};
template <typename T> using Owned = std::unique_ptr<T, DestroyWith<releaseObject<T>>>;

// One -E run, set up as the driver sets it up.
void preprocess(const uint8_t *data, size_t size) {
  const int userLanguage = LanguageEnglish;
  Owned<ConsolePrinter> printer(createConsolePrinter());
  FirstMessagesPrinter firstMessages(*printer);
  Owned<ConsumerList> consumers(createConsumerList());
  consumers->add(&firstMessages);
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
