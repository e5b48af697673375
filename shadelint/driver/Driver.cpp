#include "driver/Driver.h"

#include "preprocessor/LexerRangeResolver.h"

#include "diagnostics/ConsolePrinter.h"
#include "diagnostics/CoreMessages.h"
#include "diagnostics/DiagnosticEngine.h"
#include "diagnostics/FileSystem.h"
#include "diagnostics/LanguageMode.h"
#include "diagnostics/MiscTexts.h"
#include "diagnostics/SourceBuffer.h"
#include "diagnostics/SourceManager.h"
#include "driver/CommandLineOptions.h"
#include "driver/CompileSession.h"
#include "driver/DependencyWriter.h"
#include "driver/Entry.h"
#include "driver/ModuleObserver.h"
#include "driver/PreprocessSession.h"
#include "driver/VersionRecord.h"
#include "platform/Console.h"
#include "support/Allocator.h"
#include "support/FatalError.h"
#include "support/TextBlock.h"
#include "support/ThreadSlots.h"

#include <cstring>
#include <memory>

namespace shadelint {

namespace {

// What the checking paths work with; all of it lives for the whole run.
struct RunContext {
  CommandLineOptions &options;
  DiagnosticEngine &engine;
  SourceManager &sourceManager;
  FileSystem &fileSystem;
  LanguageMode &languageMode;
  const VersionRecord &version;
  // The file id of the "<command-line>" text, 0 when there is none.
  int32_t commandLineFileId;
  // Null in the checker itself.
  ModuleObserver *observer;
};

// Writes the -M family's rules once a path has succeeded; gives the exit code:
// 0, or 1 when the dependency file could not be written.
int writeDependencyRules(RunContext &context) {
  const CommandLineOptions &options = context.options;
  DependencyWriter writer(context.sourceManager, context.fileSystem, context.engine);
  switch (options.dependencyDestination()) {
  case DependenciesToStdout:
    writer.writeToStdout(options.dependencyTargetName(), options.phonyTargets());
    return 0;
  case DependenciesToFile:
    return writer.writeToFile(options.dependencyTargetName(), options.phonyTargets(),
                              options.dependencyFileName())
               ? 0
               : 1;
  default:
    internalError(FatalInternal);
  }
}

// Parses and checks the shader; gives the number of errors reported.
int runCompilePath(RunContext &context) {
  const CommandLineOptions &options = context.options;
  CompileSettings settings(options);
  settings.commandLineFileId = context.commandLineFileId;
  settings.entryName = options.entryFunctionName();
  std::unique_ptr<CompileSession> session = createCompileSession(
      context.engine, context.fileSystem, options.searchPaths(), context.sourceManager,
      context.languageMode, options.target(), context.version, options.inputFileName(), settings);
  session->setModuleObserver(context.observer);
  if (session->runFrontEnd())
    session->runBackEnd(options.profile(), options.passControl(), options.transformControl(),
                        options.featureControl(), options.entryFunctionName(),
                        options.outputFileName());
  return static_cast<int>(context.engine.errorCount());
}

// Runs the preprocess-only path or the compile path, then writes the
// dependency rules, and gives the exit code: the number of errors reported.
int runCheckingPath(RunContext &context) {
  int errors = 0;
  if (context.options.preprocessOnly()) {
    errors = runPreprocessOnlyPath(context.options, context.engine, context.sourceManager,
                                   context.fileSystem, context.options.target(),
                                   context.languageMode, context.commandLineFileId);
  } else {
    errors = runCompilePath(context);
  }
  if (errors != 0)
    return errors;
  if (context.options.emitDependencies())
    return writeDependencyRules(context);
  return 0;
}

// The -D and -include text as a root buffer whose messages carry no location
// prefix and which no dependency rule lists.
int32_t addCommandLineText(const CommandLineOptions &options, SourceManager &sourceManager,
                           DiagnosticEngine &engine) {
  size_t length = options.commandLineTextLength();
  if (length == 0)
    return 0;
  // The buffer owns a copy: the options die before the source manager.
  return sourceManager.addRootBuffer(
      createSourceBuffer(copyText({options.commandLineText(), length}).release(), length,
                         kCommandLineBufferName, true, nullptr, -1, -1, &engine),
      false, true);
}

LanguageModeKind languageModeFor(const CommandLineOptions &options) {
  if (options.preprocessOnly())
    return ModePreprocessOnly;
  return options.cgfx ? ModeCgFx : ModeCg;
}

// Standard output carries the product of -E, -M and -help: when it could not
// all be written, the caller must not take the run for a success.
int finishStandardOutput(DiagnosticEngine &engine, int exitCode) {
  if (platform::consoleFlushOutput())
    return exitCode;
  engine.report(msg::core::CouldNotWrite)
      .addString("standard output")
      .addString(miscText(misc::ErrorWhileWritingFile));
  return static_cast<int>(engine.errorCount());
}

} // namespace

int runDriverObserved(UiLanguage &language, int argc, char **argv, ModuleObserver *observer) {
  // The engine keeps the address of the user's own language for the whole run.
  const Language userLanguage = language.userDefault();
  ConsolePrinter printer;
  ConsumerList consumers;
  consumers.add(&printer);
  SourceManager sourceManager;
  std::unique_ptr<TokenRangeResolver> rangeResolver(createTokenRangeResolver());
  DiagnosticEngine engine(&consumers, &userLanguage, rangeResolver.get(), &sourceManager);
  // Command-line messages are coloured whatever -nocolor says.
  printer.setColour(true);
  sourceManager.setDiagnosticEngine(&engine);

  VersionRecord version;
  CommandLineOptions options(engine, language);
  bool parsed = options.parse(argc, argv);
  if (parsed)
    engine.overrides()->suppressAll(options.suppressedNumbers());
  gFatalColour = options.colour() ? 1 : 0;

  const char *argv0 = argc > 0 ? argv[0] : nullptr;
  if (options.helpRequested()) {
    options.printUsage(argv0, version);
    return finishStandardOutput(engine, 0);
  }
  if (options.versionRequested()) {
    options.printVersion(argv0, version);
    return finishStandardOutput(engine, 0);
  }
  if (!parsed) {
    if (engine.errorCount() == 0)
      options.printUsage(argv0, version);
    return finishStandardOutput(engine, 1);
  }

  LanguageMode languageMode(languageModeFor(options));
  languageMode.extensionKeywords = 0;
  engine.warningsAsErrors = options.warningsAsErrors;
  engine.pedantic = options.pedantic;
  engine.performanceWarnings = options.performanceWarnings;
  engine.pedanticErrors = languageMode.extensionKeywords == 0 || options.pedanticErrors;

  std::unique_ptr<FileSystem> fileSystem = createFileSystem(&engine);
  printer.setColour(options.colour());
  int32_t commandLineFileId = addCommandLineText(options, sourceManager, engine);

  RunContext context{options,      engine,  sourceManager,     *fileSystem,
                     languageMode, version, commandLineFileId, observer};
  return finishStandardOutput(engine, runCheckingPath(context));
}

int runDriver(UiLanguage &language, int argc, char **argv) {
  return runDriverObserved(language, argc, argv, nullptr);
}

} // namespace shadelint
