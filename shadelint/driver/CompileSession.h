#pragma once

#include "driver/BuiltinLibrary.h"
#include "driver/CommandLineOptions.h"
#include "passes/FeatureControl.h"
#include "passes/PassControl.h"
#include "preprocessor/PragmaState.h"
#include "support/RefCount.h"

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace shadelint {

class ASTContext;
class DataLayout;
class DiagnosticEngine;
class FileSystem;
class FoldedBodies;
class LanguageMode;
class Module;
class ModuleObserver;
class Preprocessor;
class SourceManager;
class StringList;
class TargetDescription;
class VersionRecord;
struct PipelineSettings;
struct ProfileDescriptor;

using ModuleRef = Ref<Module>;

// What a compilation takes from the command line, beyond the options.
struct CompileSettings : CompileOptions {
  CompileSettings() = default;
  explicit CompileSettings(const CompileOptions &options) : CompileOptions(options) {}

  // The file id of the "<command-line>" text, 0 when there is none.
  int32_t commandLineFileId = 0;
  // No option sets these.
  int verbosity = 0;
  uint8_t instrumentationMode = 0;
  // The Cg standard functions compiled before the shader unless -nostdlib.
  std::string_view libraryText = builtinLibraryText();
  // The entry function's name: library functions of that name are checked
  // whole even when nothing calls them.
  const char *entryName = nullptr;
};

// The compile path: the front-end step reads and parses the shader into an
// AST; the back-end step lowers the entry function and runs the passes.
class CompileSession {
public:
  // Registers the front-end, middle-end and target catalogues.
  CompileSession(DiagnosticEngine &engine, FileSystem &fileSystem, const StringList &searchPaths,
                 SourceManager &sourceManager, const LanguageMode &languageMode,
                 const TargetDescription &target, const VersionRecord &version,
                 const char *inputName, const CompileSettings &settings);
  ~CompileSession();
  CompileSession(const CompileSession &) = delete;
  CompileSession &operator=(const CompileSession &) = delete;

  // True when parsing finished with no error reported. Runs once.
  bool runFrontEnd();
  bool runBackEnd(const ProfileDescriptor *profile, PassControlRef passControl,
                  TransformControlRef transformControl, FeatureControlRef featureControl,
                  const char *entryName, const char *outputName);

  void applyWarningLevel();
  // Enters the text as the no-warnings buffer "<internal>".
  void addBuiltinLibrary(std::string_view text);
  bool checkDisabledFeatures(const std::vector<DisabledFeature> &records);
  // Lowers the entry function into a module; none when lowering failed.
  ModuleRef generateIr(const ProfileDescriptor *profile, const char *entryName,
                       const DataLayout &layout);

  // The settings as the run goes on: #pragma lines override the command line.
  uint32_t optimizationLevel() const { return optimizationLevel_; }
  bool fastMath() const { return fastMath_; }
  bool fastPrecision() const { return fastPrecision_; }
  bool fastInt() const { return fastInt_; }
  bool positionInvariant() const { return positionInvariant_; }
  const std::set<std::string> &positionInvariantNames() const { return positionInvariantNames_; }
  const std::map<int32_t, BufferPragma> &bufferPragmas() const { return bufferPragmas_; }
  const std::set<uint32_t> &disabledFeatureIds() const { return disabledFeatureIds_; }
  bool frontEndDone() const { return frontEndDone_; }
  int32_t mainFileId() const { return mainFileId_; }
  ASTContext *astContext() const { return astContext_.get(); }
  // Chooses the passes run over the generated module in place of the
  // pipeline, and sees the module once they ran.
  void setModuleObserver(ModuleObserver *observer) { moduleObserver_ = observer; }
  // What the pipeline is chosen by, as pragmas left the settings; the
  // session's engine receives the passes' reports.
  PipelineSettings pipelineSettings();

private:
  // The AST is not needed once IR generation has produced a module.
  void releaseAstContext();

  DiagnosticEngine &engine_;
  FileSystem &fileSystem_;
  const StringList &searchPaths_;
  SourceManager &sourceManager_;
  const LanguageMode &languageMode_;
  const TargetDescription &target_;
  const VersionRecord &version_;
  const char *inputName_;
  CompileSettings settings_;
  int32_t mainFileId_ = 0;
  std::unique_ptr<Preprocessor> preprocessor_;
  // The library's bodies the replay folded, kept until they are checked.
  std::unique_ptr<FoldedBodies> foldedBodies_;
  std::unique_ptr<ASTContext> astContext_;

  uint32_t optimizationLevel_;
  bool fastMath_;
  bool fastPrecision_;
  bool fastInt_;
  bool positionInvariant_;
  bool frontEndStarted_ = false;
  bool frontEndDone_ = false;
  std::set<std::string> positionInvariantNames_;
  std::set<uint32_t> disabledFeatureIds_;
  std::map<int32_t, BufferPragma> bufferPragmas_;
  ModuleObserver *moduleObserver_ = nullptr;
};

std::unique_ptr<CompileSession> createCompileSession(
    DiagnosticEngine &engine, FileSystem &fileSystem, const StringList &searchPaths,
    SourceManager &sourceManager, const LanguageMode &languageMode, const TargetDescription &target,
    const VersionRecord &version, const char *inputName, const CompileSettings &settings);

} // namespace shadelint
