#include "driver/CompileSession.h"

#include "ast/ASTContext.h"
#include "diagnostics/CoreMessages.h"
#include "diagnostics/DiagnosticEngine.h"
#include "diagnostics/FileSystem.h"
#include "diagnostics/FrontEndCatalogue.h"
#include "diagnostics/MiddleEndCatalogue.h"
#include "diagnostics/SourceBuffer.h"
#include "diagnostics/SourceManager.h"
#include "diagnostics/TargetCatalogue.h"
#include "driver/ModuleObserver.h"
#include "driver/VersionRecord.h"
#include "parse/Parser.h"
#include "preprocessor/Preprocessor.h"
#include "preprocessor/TokenImage.h"
#include "sema/Sema.h"
#include "support/FatalError.h"
#include "support/TextBlock.h"
#include "target/TargetDescription.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace shadelint {

namespace {

constexpr uint32_t kNotEnoughRegisters = 7203;
constexpr uint32_t kDiscardAlwaysExecuted = 8210;
constexpr uint32_t kUnreferencedParameter = 5203;
constexpr uint32_t kUnreferencedLocalVariable = 5206;
constexpr uint32_t kSubscriptImplicitCast = 5207;

// A feature id as the record spells it, read as hexadecimal; 0 when it is
// no id at all. Ids are 32-bit on every system.
uint32_t parseFeatureId(const std::string &text) {
  // strtoull signals overflow through errno but does not clear it on success, so an old value has
  // to be removed first. "1F" gives 31; a text without hexadecimal digits gives 0, as does a value
  // above 32 bits.
  errno = 0;
  char *end = nullptr;
  unsigned long long value = std::strtoull(text.c_str(), &end, 16);
  if (errno == ERANGE || value > 0xFFFFFFFFull)
    return 0;
  return static_cast<uint32_t>(value);
}

} // namespace

CompileSession::CompileSession(DiagnosticEngine &engine, FileSystem &fileSystem,
                               const StringList &searchPaths, SourceManager &sourceManager,
                               const LanguageMode &languageMode, const TargetDescription &target,
                               const VersionRecord &version, const char *inputName,
                               const CompileSettings &settings)
    : engine_(engine), fileSystem_(fileSystem), searchPaths_(searchPaths),
      sourceManager_(sourceManager), languageMode_(languageMode), target_(target),
      version_(version), inputName_(inputName), settings_(settings),
      optimizationLevel_(static_cast<uint32_t>(settings.optimizationLevel)),
      fastMath_(settings.fastMath), fastPrecision_(settings.fastPrecision),
      fastInt_(settings.fastInt), positionInvariant_(settings.positionInvariant) {
  engine_.registerCatalogue(createFrontEndCatalogue());
  engine_.registerCatalogue(createMiddleEndCatalogue());
  engine_.registerCatalogue(createTargetCatalogue());
}

CompileSession::~CompileSession() = default;

// Level 0 turns warnings off, levels 1 and 2 suppress all three numbers below, level 3 still
// suppresses two of them and level 4 none. The promotion to an error and the report-once marks are
// set before the early return, so they are made at every level.
void CompileSession::applyWarningLevel() {
  DiagnosticOverridesRef overrides = engine_.overrides();
  overrides->makeError(kNotEnoughRegisters);
  engine_.addReportOnce(kNotEnoughRegisters);
  engine_.addReportOnce(kDiscardAlwaysExecuted);
  int level = settings_.warningLevel;
  if (level == 0) {
    engine_.warningsOff = true;
    return;
  }
  if (level == 1 || level == 2)
    overrides->suppress(kUnreferencedLocalVariable);
  if (level >= 1 && level <= 3) {
    overrides->suppress(kUnreferencedParameter);
    overrides->suppress(kSubscriptImplicitCast);
  }
}

void CompileSession::addBuiltinLibrary(std::string_view text) {
  if (!preprocessor_)
    internalError(FatalInternal);
  // The built-in text lives as long as the program and has its tokens
  // prepared; any other is copied, so it may come from anywhere, and read.
  const TokenImage &image = builtinLibraryImage();
  // The address is compared, not just the content, because only the program's own constant may be
  // used without a copy. If the image was recorded from a text of another length or checksum, the
  // library is read as ordinary source instead.
  bool builtin = text.data() == builtinLibraryText().data() &&
                 image.matches(text.size(), builtinLibraryChecksum());
  const char *bytes = builtin ? text.data() : copyText(text).release();
  int32_t fileId =
      sourceManager_.addRootBuffer(createSourceBuffer(bytes, text.size(), kInternalBufferName,
                                                      !builtin, nullptr, -1, -1, &engine_),
                                   false, true);
  // The parser keeps the library's bodies unread until something calls
  // them, so the replay hands each out whole.
  if (builtin) {
    // Held by the session, not by this function, because the parser uses the bodies long after
    // this call has returned.
    foldedBodies_ = std::make_unique<FoldedBodies>();
    preprocessor_->enterTokenImage(fileId, image, foldedBodies_.get());
  } else {
    preprocessor_->enterSourceFile(fileId, false);
  }
}

bool CompileSession::checkDisabledFeatures(const std::vector<DisabledFeature> &records) {
  // Four ints of at most 11 characters, three dots and the NUL come to 48 bytes, so the text is
  // not cut off.
  char programVersion[64];
  std::snprintf(programVersion, sizeof programVersion, "%d.%d.%d.%d", version_.versionMajor,
                version_.versionMinor, version_.versionPatch, version_.buildNumber);
  size_t versionLength = std::strlen(programVersion);
  for (const DisabledFeature &record : records) {
    if (record.version.compare(0, versionLength, programVersion) != 0) {
      engine_.reportAt(record.versionLocation, msg::core::VersionStringMismatch)
          .addString(record.version.c_str())
          .addString(programVersion);
      return false;
    }
    uint32_t id = parseFeatureId(record.id);
    // 0 is the parser's failure value, so a record that spells out 0 is refused as well. Ids from
    // the records before it stay in the set.
    if (id == 0) {
      engine_.reportAt(record.idLocation, msg::core::InvalidFeatureId).addString(record.id.c_str());
      return false;
    }
    disabledFeatureIds_.insert(id);
  }
  return true;
}

bool CompileSession::runFrontEnd() {
  if (frontEndStarted_)
    internalError(FatalInternal);
  frontEndStarted_ = true;
  if (moduleObserver_)
    moduleObserver_->frontEndStarting();
  // Done before any source is read, so that the overrides hold for every message about it.
  applyWarningLevel();
  // A test tool that reads the module itself has no shader to parse.
  if (moduleObserver_ && moduleObserver_->readsModule()) {
    frontEndDone_ = true;
    return true;
  }

  const char *errorText = nullptr;
  std::unique_ptr<SourceBuffer> buffer = fileSystem_.readSourceBuffer(inputName_, errorText);
  if (!buffer) {
    engine_.report(msg::core::CouldNotOpen).addString(inputName_).addString(errorText);
    return false;
  }
  mainFileId_ = sourceManager_.addRootBuffer(std::move(buffer), true, false);

  preprocessor_ = Preprocessor::create(&fileSystem_, &searchPaths_, &sourceManager_, &engine_,
                                       &languageMode_, &target_.prologue(), false, false);
  // The stack is read from the top: prologue, library, command-line text,
  // main file.
  preprocessor_->enterSourceFile(mainFileId_, true);
  // A file id of 0 means that there is no command-line text.
  if (settings_.commandLineFileId != 0)
    preprocessor_->enterSourceFile(settings_.commandLineFileId, false);
  if (!settings_.noStandardLibrary)
    addBuiltinLibrary(settings_.libraryText);
  // Entered last and so read first: its macros are already defined when the library and the shader
  // are read.
  preprocessor_->enterPrologue();

  // Created outside the block below, so the tree outlives the semantic analysis that fills it.
  astContext_ = ASTContext::create(true);
  std::vector<DisabledFeature> disabledFeatures;
  {
    std::unique_ptr<Sema> sema =
        Sema::create(engine_, *astContext_, languageMode_, &target_, settings_.noStandardLibrary);
    // Destroyed before the semantic analysis: it runs its queued lines into it.
    auto pragmas = std::make_unique<PragmaState>(*preprocessor_, *sema, engine_, languageMode_);
    pragmas->optimizationLevel = optimizationLevel_;
    pragmas->fastMath = fastMath_;
    pragmas->fastPrecision = fastPrecision_;
    pragmas->fastInt = fastInt_;
    pragmas->positionInvariant = positionInvariant_;
    {
      std::unique_ptr<Parser> parser =
          createParser(*pragmas, *sema, engine_, languageMode_, settings_.pedantic);
      // Without the library there are no bodies to defer. Both calls have to come before parsing
      // starts.
      if (!settings_.noStandardLibrary) {
        parser->deferLibraryBodies();
        sema->setEntryName(settings_.entryName);
      }
      parser->parseTranslationUnit(preprocessor_->identifierTables());
    }
    // Lines still queued at the end of the input take effect before the
    // settings are read back.
    pragmas->runPendingLines();
    optimizationLevel_ = pragmas->optimizationLevel;
    fastMath_ = pragmas->fastMath != 0;
    fastPrecision_ = pragmas->fastPrecision != 0;
    fastInt_ = pragmas->fastInt != 0;
    positionInvariant_ = pragmas->positionInvariant != 0;
    positionInvariantNames_ = pragmas->positionInvariantNames();
    bufferPragmas_ = pragmas->bufferPragmas();
    disabledFeatures = pragmas->disabledFeatures();
    pragmas.reset();
  }

  if (!checkDisabledFeatures(disabledFeatures))
    return false;
  // Says that the front end ran to its end, not that it succeeded: with errors counted, the flag
  // is set and the result is still false.
  frontEndDone_ = true;
  return engine_.errorCount() == 0;
}

void CompileSession::releaseAstContext() { astContext_.reset(); }

std::unique_ptr<CompileSession> createCompileSession(
    DiagnosticEngine &engine, FileSystem &fileSystem, const StringList &searchPaths,
    SourceManager &sourceManager, const LanguageMode &languageMode, const TargetDescription &target,
    const VersionRecord &version, const char *inputName, const CompileSettings &settings) {
  return std::make_unique<CompileSession>(engine, fileSystem, searchPaths, sourceManager,
                                          languageMode, target, version, inputName, settings);
}

} // namespace shadelint
