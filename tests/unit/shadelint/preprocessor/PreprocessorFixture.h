#pragma once

#include "diagnostics/DiagnosticEngine.h"
#include "diagnostics/FileSystem.h"
#include "diagnostics/FrontEndCatalogue.h"
#include "diagnostics/LanguageMode.h"
#include "diagnostics/SourceBuffer.h"
#include "diagnostics/SourceManager.h"
#include "preprocessor/IdentifierTable.h"
#include "preprocessor/LexerRangeResolver.h"
#include "preprocessor/Preprocessor.h"
#include "support/Allocator.h"
#include "support/StringList.h"
#include "target/TargetDescription.h"

#include "EngineFixture.h"
#include "PreprocessorTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace shadelint::testsupport {

// A preprocessor over texts registered with a fresh source manager.
class PreprocessorFixture : public EngineFixture {
protected:
  explicit PreprocessorFixture(LanguageModeKind mode = ModeCg) : mode_(mode) {
    mode_.extensionKeywords = 0;
  }

  void SetUp() override {
    EngineFixture::SetUp();
    engine_->registerCatalogue(createFrontEndCatalogue());
    // As the driver sets it: extensions are errors.
    engine_->pedanticErrors = true;
    fs_ = createFileSystem(engine_);
  }

  void TearDown() override {
    pp_.reset();
    fs_.reset();
    EngineFixture::TearDown();
  }

  std::unique_ptr<TokenRangeResolver> makeResolver() override { return createTokenRangeResolver(); }

  Preprocessor &makePreprocessor(bool preprocessOnly = false) {
    pp_ = Preprocessor::create(fs_.get(), &searchPaths_, sm_, engine_, &mode_, &prologue_,
                               preprocessOnly, false);
    return *pp_;
  }

  // Registers `text` as a buffer: the main file, or one included from
  // nowhere in particular.
  int32_t addText(const char *text, bool isMain, const char *name = "test.cg",
                  bool noWarnings = false) {
    std::unique_ptr<SourceBuffer> buffer = makeBuffer(text, name, engine_, -1);
    if (isMain)
      return sm_->addRootBuffer(std::move(buffer), true, false);
    return sm_->addBuffer(std::move(buffer), false, noWarnings, SourceLocation{});
  }

  // The main file entered alone.
  Preprocessor &preprocess(const char *text, bool preprocessOnly = false) {
    makePreprocessor(preprocessOnly);
    pp_->enterSourceFile(addText(text, true), true);
    return *pp_;
  }

  std::string spell(const Token &token) {
    if (token.length == 0)
      return "<" + std::to_string(token.kind) + ">";
    std::vector<char> storage(token.length + 1);
    const char *spelling = nullptr;
    uint32_t length = token.getSpelling(storage.data(), spelling, *sm_);
    return std::string(spelling, length);
  }

  // The spellings of `count` tokens, or of every token to the end of input;
  // kept white space and comments are left out.
  std::vector<std::string> lexSpellings(size_t count = SIZE_MAX) {
    std::vector<std::string> result;
    Token token;
    while (result.size() < count) {
      pp_->lex(token);
      if (token.kind == TokenEndOfFile)
        break;
      if (token.kind == TokenWhiteSpace || token.kind == TokenComment)
        continue;
      result.push_back(spell(token));
    }
    return result;
  }

  IdentifierInfo *record(const char *name) {
    return findIdentifier(pp_->identifierTables().main, name, name + std::strlen(name));
  }

  // The body of the name's macro as spellings, kept blanks written as "_".
  std::vector<std::string> bodyOf(const char *name) {
    std::vector<std::string> body;
    const MacroInfo &macro = *record(name)->macro;
    for (uint32_t i = 0; i < macro.tokenCount; ++i) {
      const Token &token = macro.tokens[i];
      body.push_back(token.kind == TokenWhiteSpace ? "_" : spell(token));
    }
    return body;
  }

  void enableUnusedMacroWarnings() { engine_->overrides()->unsuppress(3202); }

  LanguageMode mode_;
  std::unique_ptr<FileSystem> fs_;
  StringList searchPaths_{4, 32};
  PrologueProvider prologue_{nullptr};
  std::unique_ptr<Preprocessor> pp_;
};

} // namespace shadelint::testsupport
