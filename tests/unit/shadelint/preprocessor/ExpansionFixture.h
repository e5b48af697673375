#pragma once

#include "diagnostics/FileSystem.h"
#include "diagnostics/LanguageMode.h"
#include "diagnostics/SourceManager.h"
#include "preprocessor/Preprocessor.h"
#include "preprocessor/Token.h"
#include "support/Allocator.h"
#include "support/StringList.h"
#include "target/TargetDescription.h"

#include "MemoryFileSystem.h"
#include "MessageRecorder.h"

#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace shadelint::testsupport {

// A preprocessor over "main.cg" and whatever other files a test adds, read
// to the end token by token.
class ExpansionFixture : public MessageFixture {
protected:
  void TearDown() override {
    preprocessor_.reset();
    preprocessor_ = nullptr;
    MessageFixture::TearDown();
  }

  // A fresh run over new files, for the next case of a table.
  void restart() {
    TearDown();
    clearMessages();
    files_.clear();
    searchPaths_.emplace(16, 256);
    mode_ = LanguageMode(ModeCg);
    SetUp();
  }

  void addFile(const std::string &path, const std::string &text) { files_.add(path, text); }
  void addSearchPath(const char *path) { searchPaths_->addPath(path); }

  void start(const std::string &main, LanguageModeKind mode = ModeCg,
             bool emptyForMissingIncludes = false) {
    mode_.mode = mode;
    files_.add("main.cg", main);
    const char *errorText = nullptr;
    std::unique_ptr<SourceBuffer> buffer = files_.readSourceBuffer("main.cg", errorText);
    ASSERT_NE(buffer, nullptr);
    mainFileId_ = sm_->addRootBuffer(std::move(buffer), true, false);
    preprocessor_ = Preprocessor::create(&files_, &*searchPaths_, sm_, engine_, &mode_, &prologue_,
                                         mode == ModePreprocessOnly, emptyForMissingIncludes);
    preprocessor_->enterSourceFile(mainFileId_, true);
  }

  Token next() {
    Token token;
    preprocessor_->lex(token);
    return token;
  }

  // Every token up to the end of input.
  std::vector<Token> readAll() {
    std::vector<Token> tokens;
    for (Token token = next(); token.kind != TokenEndOfFile; token = next())
      tokens.push_back(token);
    return tokens;
  }

  std::string spell(const Token &token) {
    std::vector<char> storage(token.length + 1);
    const char *spelling = nullptr;
    uint32_t length = token.getSpelling(storage.data(), spelling, *sm_);
    return std::string(spelling, length);
  }

  // The tokens' spellings, with one blank before each token that follows
  // white space or starts a line.
  std::string render(const std::vector<Token> &tokens) {
    std::string text;
    for (const Token &token : tokens) {
      if (!text.empty() && (token.hasFlag(LeadingSpace) || token.hasFlag(StartOfLine)))
        text += ' ';
      text += spell(token);
    }
    return text;
  }

  // The text as preprocessed output writes it: the spellings alone, kept
  // white space and comments included.
  std::string concatenate(const std::vector<Token> &tokens) {
    std::string text;
    for (const Token &token : tokens)
      text += spell(token);
    return text;
  }

  std::string preprocess(const std::string &main, LanguageModeKind mode = ModeCg) {
    start(main, mode);
    return mode == ModePreprocessOnly ? concatenate(readAll()) : render(readAll());
  }

  MemoryFileSystem files_;
  std::optional<StringList> searchPaths_{std::in_place, 16, 256};
  LanguageMode mode_{ModeCg};
  PrologueProvider prologue_{nullptr};
  std::unique_ptr<Preprocessor> preprocessor_;
  int32_t mainFileId_ = 0;
};

} // namespace shadelint::testsupport
