#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace shadelint {

class CharBuffer;
class CommandLineOptions;
class DiagnosticEngine;
class FileSystem;
class LanguageMode;
class PreprocessedText;
class Preprocessor;
class SourceManager;
class StringList;
class TargetDescription;

// A run that only preprocesses (-E, -M, -MM): the main file, the command-line
// text and the target's predefined macros go through the preprocessor, and
// the tokens are written out as text or read to the end for nothing.
class PreprocessSession {
public:
  PreprocessSession(DiagnosticEngine &engine, FileSystem &fileSystem, const StringList &searchPaths,
                    SourceManager &sourceManager, const LanguageMode &languageMode,
                    const TargetDescription &target, const char *inputName,
                    int32_t commandLineFileId, bool missingIncludesAllowed);
  ~PreprocessSession();
  PreprocessSession(const PreprocessSession &) = delete;
  PreprocessSession &operator=(const PreprocessSession &) = delete;

  // Reads the input and stacks the inputs; true when no error has been
  // reported. Runs once.
  bool run();

  // Reads every token to the end, appending the text to `out` when it is
  // given; returns the kind of the last token read.
  unsigned writeTokens(bool emitLineDirectives, bool keepComments, CharBuffer *out);
  // Writes as it reads, so that memory does not grow with the output.
  void writeToStdout(bool emitLineDirectives, bool keepComments);
  // Reads every token to the end for its messages and opened files alone.
  void discard();

private:
  unsigned writeTokens(bool emitLineDirectives, bool keepComments, PreprocessedText &out);
  template <bool kEmitLineDirectives>
  unsigned writeTokensWith(bool keepComments, PreprocessedText &out);
  unsigned readToEnd();

  DiagnosticEngine &engine_;
  FileSystem &fileSystem_;
  const StringList &searchPaths_;
  SourceManager &sourceManager_;
  const LanguageMode &languageMode_;
  const TargetDescription &target_;
  const char *inputName_;
  std::unique_ptr<Preprocessor> preprocessor_;
  int32_t commandLineFileId_;
  bool done_ = false;
  bool missingIncludesAllowed_;
};

// The preprocess-only path of the driver; returns the engine's error count.
int runPreprocessOnlyPath(CommandLineOptions &options, DiagnosticEngine &engine,
                          SourceManager &sourceManager, FileSystem &fileSystem,
                          const TargetDescription &target, const LanguageMode &languageMode,
                          int32_t commandLineFileId);

} // namespace shadelint
