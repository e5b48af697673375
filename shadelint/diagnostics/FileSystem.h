#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "support/TextBlock.h"

namespace platform {
enum class FileError;
}

namespace shadelint {

class DiagnosticEngine;
class StringList;
struct SourceBuffer;

// A run of bytes that someone else owns.
struct TextRange {
  const char *begin = nullptr;
  const char *end = nullptr;

  size_t length() const { return static_cast<size_t>(end - begin); }
  bool empty() const { return begin == end; }
  // The address of byte `index`; internal error 1 at or beyond the length.
  const char *at(size_t index) const;
  // The directory part of `path` with its last '/' or '\'; the current
  // directory prefix when there is no separator or only a leading one; empty
  // for a null path.
  void setDirectoryOf(const char *path);
};

enum WriteMode : int { WriteBinary = 0, WriteText = 1 };

// The one way the checker reaches files. Paths are UTF-8. Failures come back
// as a reason text in the current language for the caller's own message;
// nothing here reports a diagnostic.
class FileSystem {
public:
  explicit FileSystem(DiagnosticEngine *diagnostics) : diagnostics_(diagnostics) {}
  virtual ~FileSystem();
  FileSystem(const FileSystem &) = delete;
  FileSystem &operator=(const FileSystem &) = delete;

  // True for the implementation over the operating system.
  virtual bool isNative() const = 0;

  // The file as a source buffer named `path`, displayed under its full path.
  virtual std::unique_ptr<SourceBuffer> readSourceBuffer(const char *path, const char *&errorText);

  // The whole file followed by one NUL byte; `size` excludes the NUL.
  virtual TextBlock readFile(const char *path, size_t &size, const char *&errorText) = 0;

  // The path under which an include file is found: through the includer's
  // directory (when not empty), then along the search paths in order.
  virtual std::optional<std::string> locate(const char *path, const StringList &searchPaths,
                                            const TextRange &includerDirectory,
                                            const char *&errorText) = 0;

  // The absolute path, or nothing when none can be made.
  virtual std::optional<std::string> fullPath(const char *path) = 0;

  // Creation and modification time in seconds since 1970.
  virtual bool fileTimes(const char *path, int64_t &created, int64_t &modified) = 0;

  // True when every byte was written. A mode other than WriteBinary or
  // WriteText fails without a reason.
  virtual bool writeFile(const char *path, const void *bytes, size_t length, int mode,
                         const char *&errorText) = 0;

protected:
  DiagnosticEngine *diagnostics_;
};

// The file system of the operating system.
std::unique_ptr<FileSystem> createFileSystem(DiagnosticEngine *diagnostics);

namespace testhooks {
// Makes the next `count` attempts to open a file fail with `error` without
// asking the system. Tests only.
void failNextFileOpens(int count, platform::FileError error);
// Runs `action` once, when the next file read has taken the file's size and
// not yet read it. Tests only.
void beforeNextFileRead(std::function<void()> action);
} // namespace testhooks

} // namespace shadelint
