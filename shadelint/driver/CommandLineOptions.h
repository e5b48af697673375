#pragma once

#include "passes/FeatureControl.h"
#include "passes/PassControl.h"
#include "support/CharBuffer.h"
#include "support/InlineVector.h"
#include "support/StringList.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

namespace shadelint {

class DiagnosticEngine;
class TargetDescription;
class UiLanguage;
class VersionRecord;
struct ProfileDescriptor;

// The settings a compilation takes from the command line, with their
// defaults.
struct CompileOptions {
  bool cgfx = false;
  bool noStandardLibrary = false;
  int optimizationLevel = 3;
  bool fastMath = true;
  bool fastPrecision = false;
  bool fastInt = true;
  bool positionInvariant = false;
  // No option sets it.
  bool instrumentation = false;
  bool forcePerInstance = false;
  bool warningsAsErrors = false;
  int warningLevel = 1;
  bool performanceWarnings = false;
  bool pedantic = false;
  bool pedanticErrors = false;
};

// Where -E text goes.
enum PreprocessedTextDestination : int {
  TextToStdout = 0,
  TextToOutputFile = 1,
  TextNowhere = 2,
};

// Where the -M family's rules go.
enum DependencyDestination : int {
  DependenciesToStdout = 0,
  DependenciesToFile = 1,
  DependenciesNotChosen = 2,
};

// The settings of one run, read from the UTF-8 argument vector. Strings that
// come from the arguments point into them, so the arguments must outlive the
// options.
class CommandLineOptions : public CompileOptions {
public:
  CommandLineOptions(DiagnosticEngine &engine, UiLanguage &language);
  ~CommandLineOptions();
  CommandLineOptions(const CommandLineOptions &) = delete;
  CommandLineOptions &operator=(const CommandLineOptions &) = delete;

  // True when a run can go ahead. Stops at the first error, which has been
  // reported through the engine (a missing input or profile reports nothing).
  bool parse(int argc, char **argv);
  // `cursor` is on the argument, `remaining` counts it and those after it; an
  // option that takes a value leaves the cursor on the value.
  bool parseOption(char **&cursor, int remaining);

  // Both print to standard output.
  void printUsage(const char *argv0, const VersionRecord &version) const;
  void printVersion(const char *argv0, const VersionRecord &version) const;

  const char *inputFileName() const { return inputFileName_; }
  const char *entryFunctionName() const { return entryFunctionName_; }
  StringList &searchPaths() { return searchPaths_; }
  const StringList &searchPaths() const { return searchPaths_; }
  // Null until -profile names one.
  const ProfileDescriptor *profile() const { return profile_; }
  TargetDescription &target() const { return *target_; }

  std::span<const uint32_t> suppressedNumbers() const {
    return {suppressedNumbers_.data(), suppressedNumbers_.size()};
  }
  bool preprocessOnly() const { return preprocessOnly_; }
  bool noLineDirectives() const { return noLineDirectives_; }
  bool keepComments() const { return keepComments_; }
  // The text that -D and -include make, without the NUL that follows it once
  // parsing has succeeded.
  const char *commandLineText() const { return commandLineText_.data(); }
  size_t commandLineTextLength() const { return commandLineTextLength_; }
  bool emitDependencies() const { return emitDependencies_; }
  bool phonyTargets() const { return phonyTargets_; }
  std::span<const char *const> defines() const { return {defines_.data(), defines_.size()}; }
  std::span<const char *const> forcedIncludes() const {
    return {forcedIncludes_.data(), forcedIncludes_.size()};
  }
  const char *outputFileName() const { return outputFileName_; }
  PreprocessedTextDestination preprocessedTextDestination() const {
    return preprocessedTextDestination_;
  }
  bool quoteDependencyTarget() const { return quoteDependencyTarget_; }
  const char *dependencyFileName() const { return dependencyFileName_; }
  const char *dependencyTargetName() const { return dependencyTargetName_; }
  DependencyDestination dependencyDestination() const { return dependencyDestination_; }

  const PassControlRef &passControl() const { return passControl_; }
  const TransformControlRef &transformControl() const { return transformControl_; }
  const FeatureControlRef &featureControl() const { return featureControl_; }

  bool helpRequested() const { return helpRequested_; }
  bool versionRequested() const { return versionRequested_; }
  bool colour() const { return colour_; }
  bool missingHeadersAllowed() const { return missingHeadersAllowed_; }

private:
  bool takeValue(char **&cursor, int remaining, const char *&value);
  bool selectLanguage(const char *name);
  bool selectProfile(const char *name);
  void addDefine(const char *text);
  void addForcedInclude(const char *file);
  bool parseLevel(const char *argument, int &level);
  bool parseDependencyOption(char **&cursor, int remaining);
  bool parseSuppressList(const char *text);
  bool finishParsing();
  void printRow(const char *option, const char *description) const;

  DiagnosticEngine &engine_;
  const char *inputFileName_ = nullptr;
  const char *entryFunctionName_ = "main";
  StringList searchPaths_;
  const ProfileDescriptor *profile_ = nullptr;
  std::unique_ptr<TargetDescription> target_;
  CharBuffer outputNameBuffer_;
  InlineVector<uint32_t, 32> suppressedNumbers_;
  bool preprocessOnly_ = false;
  bool noLineDirectives_ = false;
  bool keepComments_ = false;
  CharBuffer commandLineText_;
  size_t commandLineTextLength_ = 0;
  bool emitDependencies_ = false;
  bool phonyTargets_ = false;
  InlineVector<const char *, 8> defines_;
  InlineVector<const char *, 8> forcedIncludes_;
  const char *outputFileName_ = nullptr;
  UiLanguage &language_;
  PreprocessedTextDestination preprocessedTextDestination_ = TextNowhere;
  bool quoteDependencyTarget_ = true;
  const char *dependencyFileName_ = nullptr;
  const char *dependencyTargetName_ = nullptr;
  DependencyDestination dependencyDestination_ = DependenciesNotChosen;
  CharBuffer dependencyFileBuffer_;
  CharBuffer quotedTargetBuffer_;
  PassControlRef passControl_;
  TransformControlRef transformControl_;
  FeatureControlRef featureControl_;
  bool helpRequested_ = false;
  bool versionRequested_ = false;
  bool colour_ = true;
  bool missingHeadersAllowed_ = false;
};

// argv[0] after its last '/' or '\', without a final ".exe"; `length` gets
// the number of bytes to print.
const char *programName(const char *argv0, int &length);

} // namespace shadelint
