/*
 * Hands out the library's prepared token image and can record a fresh one from the library text.
 * The image is a constant assembled from generated tables. Recording builds a complete
 * preprocessing setup of its own from local objects, adds the text as a root buffer and leaves the
 * reading to recordTokenImage.
 */
#include "driver/BuiltinLibrary.h"

#include "diagnostics/ConsolePrinter.h"
#include "diagnostics/DiagnosticEngine.h"
#include "diagnostics/FileSystem.h"
#include "diagnostics/FrontEndCatalogue.h"
#include "diagnostics/LanguageMode.h"
#include "diagnostics/SourceBuffer.h"
#include "diagnostics/SourceManager.h"
#include "preprocessor/LexerRangeResolver.h"
#include "preprocessor/Preprocessor.h"
#include "preprocessor/TokenImage.h"
#include "support/StringList.h"
#include "support/TextBlock.h"
#include "target/TargetDescription.h"

#include <memory>

namespace shadelint {

namespace {

#include "driver/BuiltinLibraryImage.inc"

// The initialisers are positional, so their order has to follow the field order of TokenImage.
constexpr TokenImage kBuiltinLibraryImage = {
    kImageTextLength, kImageTextChecksum,    kImageNames,        kImageNameCount,
    kImageLines,      kImageLineCount,       kImageExpansions,   kImageExpansionCount,
    kImageTokens,     kImageTokenByteCount,  kImageTokenCount,   kImageMacros,
    kImageMacroCount, kImageMacroParameters, kImageMacroTokens,  kImageBodies,
    kImageBodyCount,  kImageBodyNames,       kImageDeclarations, kImageDeclarationCount,
};

} // namespace

const TokenImage &builtinLibraryImage() { return kBuiltinLibraryImage; }

bool prepareBuiltinLibraryImage(RecordedTokenImage &image, std::string &error) {
  // As a compile run sets the library up, with no profile's macros: the
  // image must not depend on them.
  ConsumerList consumers;
  const Language language = LanguageEnglish;
  SourceManager sourceManager;
  std::unique_ptr<TokenRangeResolver> rangeResolver(createTokenRangeResolver());
  DiagnosticEngine engine(&consumers, &language, rangeResolver.get(), &sourceManager);
  // The engine is constructed with the manager's address, so the link back can only be made once
  // both exist.
  sourceManager.setDiagnosticEngine(&engine);
  engine.registerCatalogue(createFrontEndCatalogue());
  LanguageMode languageMode(ModeCg);
  languageMode.extensionKeywords = 0;
  engine.pedanticErrors = true;
  std::unique_ptr<FileSystem> fileSystem = createFileSystem(&engine);
  StringList searchPaths(1, 8);
  PrologueProvider prologue(nullptr);
  std::string_view text = builtinLibraryText();
  // The buffer gets a released copy of the text, not the constant itself.
  int32_t fileId = sourceManager.addRootBuffer(createSourceBuffer(copyText(text).release(),
                                                                  text.size(), kInternalBufferName,
                                                                  true, nullptr, -1, -1, &engine),
                                               false, true);
  // Declared last and so destroyed first, before the file system, search paths, source manager,
  // engine and prologue whose addresses it was given.
  std::unique_ptr<Preprocessor> preprocessor =
      Preprocessor::create(fileSystem.get(), &searchPaths, &sourceManager, &engine, &languageMode,
                           &prologue, false, false);
  return recordTokenImage(*preprocessor, fileId, image, error);
}

} // namespace shadelint
