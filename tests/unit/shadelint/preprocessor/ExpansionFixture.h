#pragma once

#include "diagnostics/FileSystem.h"
#include "diagnostics/LanguageMode.h"
#include "diagnostics/SourceManager.h"
#include "preprocessor/Preprocessor.h"
#include "preprocessor/Token.h"
#include "support/Allocator.h"
#include "support/StringList.h"
#include "target/TargetDescription.h"

#include "MessageRecorder.h"

#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace shadelint::testsupport {

// Files held in memory under '/'-separated names; "./" and '\' in a path
// mean what they mean on disk. Counts how often each file is read.
class MemoryFileSystem : public FileSystem {
public:
  MemoryFileSystem() : FileSystem(nullptr) {}

  void add(const std::string &path, const std::string &text) { files_[normalize(path)] = text; }
  // Found by locate, but reading it fails.
  void addUnreadable(const std::string &path) { unreadable_[normalize(path)] = true; }
  void clear() {
    files_.clear();
    reads_.clear();
    unreadable_.clear();
  }
  int readsOf(const std::string &path) const {
    auto found = reads_.find(normalize(path));
    return found == reads_.end() ? 0 : found->second;
  }

  bool isNative() const override { return false; }

  char *readFile(const char *path, size_t &size, const char *&errorText) override {
    if (unreadable_.count(normalize(path))) {
      errorText = "permission denied";
      return nullptr;
    }
    auto found = files_.find(normalize(path));
    if (found == files_.end()) {
      errorText = "no such file exists";
      return nullptr;
    }
    ++reads_[found->first];
    size = found->second.size();
    char *block = static_cast<char *>(allocate(size + 1));
    std::memcpy(block, found->second.data(), size);
    block[size] = 0;
    return block;
  }

  char *locate(const char *path, const StringList &searchPaths, const TextRange &includerDirectory,
               const char *&errorText) override {
    if (!includerDirectory.empty()) {
      std::string candidate(includerDirectory.begin, includerDirectory.length());
      candidate += path;
      if (exists(candidate))
        return copy(candidate);
    }
    for (uint32_t i = 0; i < searchPaths.count(); ++i) {
      std::string candidate = std::string(searchPaths.string(i)) + path;
      if (exists(candidate))
        return copy(candidate);
    }
    errorText = "file could not be found";
    return nullptr;
  }

  char *fullPath(const char *path) override { return copy("/memory/" + normalize(path)); }

  bool fileTimes(const char *, int64_t &created, int64_t &modified) override {
    created = modified = 1;
    return true;
  }

  bool writeFile(const char *, const void *, size_t, int, const char *&) override { return false; }

private:
  bool exists(const std::string &path) const {
    return files_.count(normalize(path)) || unreadable_.count(normalize(path));
  }
  static std::string normalize(std::string path) {
    for (char &c : path)
      if (c == '\\')
        c = '/';
    while (path.compare(0, 2, "./") == 0)
      path.erase(0, 2);
    for (size_t at; (at = path.find("/./")) != std::string::npos;)
      path.erase(at, 2);
    return path;
  }
  static char *copy(const std::string &text) {
    char *block = static_cast<char *>(allocate(text.size() + 1));
    std::memcpy(block, text.c_str(), text.size() + 1);
    return block;
  }

  std::map<std::string, std::string> files_;
  std::map<std::string, int> reads_;
  std::map<std::string, bool> unreadable_;
};

// A preprocessor over "main.cg" and whatever other files a test adds, read
// to the end token by token.
class ExpansionFixture : public MessageFixture {
protected:
  void TearDown() override {
    delete preprocessor_;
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

  void start(const std::string &main, int mode = ModeCg, bool emptyForMissingIncludes = false) {
    mode_.mode = mode;
    files_.add("main.cg", main);
    const char *errorText = nullptr;
    SourceBuffer *buffer = files_.readSourceBuffer("main.cg", errorText);
    ASSERT_NE(buffer, nullptr);
    mainFileId_ = sm_->addRootBuffer(buffer, true, false);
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

  std::string preprocess(const std::string &main, int mode = ModeCg) {
    start(main, mode);
    return mode == ModePreprocessOnly ? concatenate(readAll()) : render(readAll());
  }

  MemoryFileSystem files_;
  std::optional<StringList> searchPaths_{std::in_place, 16, 256};
  LanguageMode mode_{ModeCg};
  PrologueProvider prologue_{nullptr};
  Preprocessor *preprocessor_ = nullptr;
  int32_t mainFileId_ = 0;
};

} // namespace shadelint::testsupport
