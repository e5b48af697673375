/*
 * Serves file reads and include lookups from maps in memory. The maps are keyed by normalized
 * path, so different spellings of one name reach the same entry. locate returns the candidate as
 * it was joined, not normalized, and readFile accepts that spelling. Returned buffers are released
 * to the caller, who then owns them.
 */
#pragma once

#include "diagnostics/FileSystem.h"
#include "support/StringList.h"
#include "support/TextBlock.h"

#include <map>
#include <string>

namespace shadelint::testsupport {

// Files held in memory under '/'-separated names; "./" and '\' in a path
// mean what they mean on disk. Counts how often each file is read.
class MemoryFileSystem : public FileSystem {
public:
  explicit MemoryFileSystem(DiagnosticEngine *engine = nullptr) : FileSystem(engine) {}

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
    // Tested first, so a path added both ways fails to read. A failed read leaves size untouched
    // and is not counted.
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
    return copyText(found->second).release();
  }

  char *locate(const char *path, const StringList &searchPaths, const TextRange &includerDirectory,
               const char *&errorText) override {
    // The includer's directory wins over the search paths. No separator is inserted, so each
    // directory must end in one: "inc/" and "a.h" give "inc/a.h".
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

  // Succeeds with the same times even for a path that was never added.
  bool fileTimes(const char *, int64_t &created, int64_t &modified) override {
    created = modified = 1;
    return true;
  }

  bool writeFile(const char *, const void *, size_t, int, const char *&) override { return false; }

private:
  bool exists(const std::string &path) const {
    return files_.count(normalize(path)) || unreadable_.count(normalize(path));
  }
  // Backslashes are converted first, so ".\a\.\b.h" becomes "./a/./b.h", then "a/./b.h", then
  // "a/b.h". A ".." is kept and case matters.
  static std::string normalize(std::string path) {
    for (char &c : path)
      if (c == '\\')
        c = '/';
    while (path.compare(0, 2, "./") == 0)
      path.erase(0, 2);
    // Erasing two characters leaves the second slash to match again, so "a/././b" also shrinks to
    // "a/b".
    for (size_t at; (at = path.find("/./")) != std::string::npos;)
      path.erase(at, 2);
    return path;
  }
  static char *copy(const std::string &text) { return copyText(text).release(); }

  std::map<std::string, std::string> files_;
  std::map<std::string, int> reads_;
  std::map<std::string, bool> unreadable_;
};

} // namespace shadelint::testsupport
