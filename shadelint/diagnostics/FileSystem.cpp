/*
 * Reaches the operating system's files through the platform layer and turns its error codes into
 * reason texts. Reading, writing and existence tests share one open routine that retries, and each
 * closes its own stream before returning. Building a source buffer chains three virtual calls:
 * read the bytes, make the full path, fetch the times. The test hooks leave thread-local state
 * that the open and read paths consume, so they affect just the thread that set them.
 */
#include "diagnostics/FileSystem.h"

#include "diagnostics/MiscTexts.h"
#include "diagnostics/SourceBuffer.h"
#include "platform/FileAccess.h"
#include "support/Allocator.h"
#include "support/FatalError.h"
#include "support/StringList.h"
#include "support/TextBlock.h"
#include "support/TextConversion.h"

#include <cstring>
#include <ctime>
#include <string>
#include <utility>

namespace shadelint {

namespace {

constexpr int kOpenAttempts = 4;

thread_local int gFailingOpens = 0;
thread_local platform::FileError gFailingOpenError = platform::FileError::Other;
thread_local std::function<void()> gBeforeNextRead;

// A missing file cannot be the complaint when writing, since writing would create it, so NotFound
// then blames the target path. fileExists relies on NoSuchFile standing for NotFound alone.
int reasonOf(platform::FileError error, bool writing) {
  switch (error) {
  case platform::FileError::NotFound:
    return writing ? misc::InvalidTargetPath : misc::NoSuchFile;
  case platform::FileError::AccessDenied:
    return misc::PermissionDenied;
  case platform::FileError::Busy:
    return misc::DeviceOrResourceBusy;
  case platform::FileError::ReadOnlyFileSystem:
    return misc::ReadOnlyFileSystem;
  case platform::FileError::NameTooLong:
    return misc::FileNameTooLong;
  case platform::FileError::TooManyOpenFiles:
    return misc::TooManyOpenFiles;
  default:
    return misc::UnknownError;
  }
}

// The system calls take UTF-16.
std::u16string wideOf(const char *text) {
  if (!text)
    internalError(FatalInternal);
  return utf8ToUtf16(text);
}

// Another process may hold the file for a moment; the last attempt's error
// gives the reason.
platform::FileStream *openWithRetries(const char *path, const char *mode, int &reason) {
  if (!path || !mode || !*mode)
    internalError(FatalInternal);
  platform::FileError error = platform::FileError::Other;
  // Errors of all kinds are retried, so a missing file costs four attempts. A simulated failure
  // uses up one attempt, not a whole open.
  for (int attempt = 0; attempt < kOpenAttempts; ++attempt) {
    platform::FileStream *stream = nullptr;
    if (gFailingOpens > 0) {
      --gFailingOpens;
      error = gFailingOpenError;
    } else {
      stream = platform::openFileWide(wideOf(path).c_str(), wideOf(mode).c_str(), error);
    }
    if (stream)
      return stream;
    platform::yieldProcessor();
  }
  reason = reasonOf(error, mode[0] == 'w');
  return nullptr;
}

// A file that exists but cannot be read still counts as existing.
bool fileExists(const char *path) {
  int reason = misc::UnknownError;
  platform::FileStream *stream = openWithRetries(path, "rb", reason);
  // Any reason but NoSuchFile counts as existing. With access denied, locate settles on this path,
  // and reading it can then report the real reason instead of the search moving on.
  if (!stream)
    return reason != misc::NoSuchFile;
  platform::closeFile(stream);
  return true;
}

// The file system keeps UTC; the times are read back as local standard time.
int64_t secondsSince1970(const platform::CalendarTime &time) {
  std::tm parts{};
  // std::tm counts years from 1900 and months from 0: March 2024 becomes 124 and 2.
  parts.tm_year = time.year - 1900;
  parts.tm_mon = time.month - 1;
  parts.tm_mday = time.day;
  parts.tm_hour = time.hour;
  parts.tm_min = time.minute;
  parts.tm_sec = time.second;
  parts.tm_isdst = 0;
  return static_cast<int64_t>(std::mktime(&parts));
}

class NativeFileSystem final : public FileSystem {
public:
  using FileSystem::FileSystem;

  bool isNative() const override { return true; }

  TextBlock readFile(const char *path, size_t &size, const char *&errorText) override {
    int reason = misc::UnknownError;
    platform::FileStream *stream = openWithRetries(path, "rb", reason);
    if (!stream) {
      errorText = miscText(reason);
      return nullptr;
    }
    uint64_t fileSize = 0;
    if (!platform::measureFileSize(stream, fileSize)) {
      platform::closeFile(stream);
      errorText = miscText(misc::CouldNotDetermineFileSize);
      return nullptr;
    }
    // A size with no room for the NUL asks for the impossible: out of memory.
    TextBlock block(static_cast<char *>(
        allocate(fileSize < SIZE_MAX ? static_cast<size_t>(fileSize) + 1 : SIZE_MAX)));
    platform::prepareReadBuffer(block.get(), static_cast<size_t>(fileSize) + 1);
    // The hook is emptied before it runs, so an action that itself reads a file does not trigger
    // it again.
    if (gBeforeNextRead)
      std::exchange(gBeforeNextRead, nullptr)();
    // The loop below stores at most fileSize bytes, so this NUL stays in place. An empty file
    // skips the loop and yields a block holding just the NUL, which is not null and so still
    // counts as success.
    block[fileSize] = 0;
    size_t remaining = static_cast<size_t>(fileSize);
    char *cursor = block.get();
    // A read may deliver less than asked, so the loop goes on until the measured size is reached
    // or the stream ends.
    while (remaining > 0) {
      platform::StreamStatus status = platform::StreamStatus::Ok;
      size_t count = platform::readFromFile(stream, cursor, remaining, status);
      cursor += count;
      remaining -= count;
      if (status == platform::StreamStatus::EndOfFile || status == platform::StreamStatus::Failed)
        break;
    }
    platform::closeFile(stream);
    // Success depends on the byte count, not on the last status. If 100 bytes were measured and
    // the file has shrunk to 60, 40 remain and the read fails; bytes added after measuring are
    // ignored.
    if (remaining > 0) {
      errorText = miscText(misc::ErrorWhileReadingFile);
      return nullptr;
    }
    size = static_cast<size_t>(fileSize);
    return block;
  }

  std::optional<std::string> locate(const char *path, const StringList &searchPaths,
                                    const TextRange &includerDirectory,
                                    const char *&errorText) override {
    if (!path)
      internalError(FatalInternal);
    // A fixed path is tried exactly as given; the includer's directory and the search paths play
    // no part.
    if (platform::isFixedPath(path)) {
      if (fileExists(path))
        return path;
      errorText = miscText(misc::NoSuchFile);
      return std::nullopt;
    }
    if (!includerDirectory.empty()) {
      std::string candidate =
          std::string(includerDirectory.begin, includerDirectory.length()) + path;
      if (fileExists(candidate.c_str()))
        return candidate;
    }
    for (uint32_t i = 0; i < searchPaths.count(); ++i) {
      // No separator is inserted, so a search path must end with its own: "inc/" and "a.h" give
      // "inc/a.h". The includer's directory is joined the same way.
      std::string candidate = std::string(searchPaths.string(i)) + path;
      if (fileExists(candidate.c_str()))
        return candidate;
    }
    errorText = miscText(misc::FileNotFound);
    return std::nullopt;
  }

  std::optional<std::string> fullPath(const char *path) override {
    std::u16string widePath = wideOf(path);
    // The first call, without a buffer, asks for the room needed. The second must return a length
    // below it, which leaves space for the terminator.
    size_t needed = platform::fullPathWide(widePath.c_str(), nullptr, 0);
    if (needed == 0)
      return std::nullopt;
    std::u16string buffer(needed, u'\0');
    size_t length = platform::fullPathWide(widePath.c_str(), buffer.data(), needed);
    if (length == 0 || length >= needed)
      internalError(FatalInternal);
    return utf16ToUtf8({buffer.data(), length});
  }

  bool fileTimes(const char *path, int64_t &created, int64_t &modified) override {
    platform::CalendarTime creation{}, modification{};
    bool found = platform::fileTimesWide(wideOf(path).c_str(), creation, modification);
    if (!found)
      return false;
    created = secondsSince1970(creation);
    modified = secondsSince1970(modification);
    return true;
  }

  bool writeFile(const char *path, const void *bytes, size_t length, int mode,
                 const char *&errorText) override {
    // Checked before opening, so a bad mode leaves an existing file untouched.
    if (mode != WriteBinary && mode != WriteText)
      return false;
    // Null bytes with length 0 are allowed and produce an empty file.
    if (!bytes && length > 0)
      internalError(FatalInternal);
    int reason = misc::UnknownError;
    platform::FileStream *stream = openWithRetries(path, mode == WriteBinary ? "wb" : "w", reason);
    if (!stream) {
      errorText = miscText(reason);
      return false;
    }
    const char *cursor = static_cast<const char *>(bytes);
    size_t remaining = length;
    while (remaining > 0) {
      platform::StreamStatus status = platform::StreamStatus::Ok;
      size_t count = platform::writeToFile(stream, cursor, remaining, status);
      cursor += count;
      remaining -= count;
      // Unlike in readFile, a bad status fails the call even when no bytes remain. What was
      // already written is not removed.
      if (status == platform::StreamStatus::Failed || status == platform::StreamStatus::EndOfFile) {
        platform::closeFile(stream);
        errorText = miscText(misc::ErrorWhileWritingFile);
        return false;
      }
    }
    // The last buffered bytes reach the file only here; a full disk shows now.
    if (!platform::closeFile(stream)) {
      errorText = miscText(misc::ErrorWhileWritingFile);
      return false;
    }
    return true;
  }
};

} // namespace

const char *TextRange::at(size_t index) const {
  if (index >= length())
    internalError(FatalInternal);
  return begin + index;
}

// The range points into `path` or into the platform's prefix and owns nothing, so `path` must
// outlive it. For "src/a/b.fx" the last separator is at index 5 and the range covers the six bytes
// "src/a/".
void TextRange::setDirectoryOf(const char *path) {
  if (!path) {
    begin = end = nullptr;
    return;
  }
  const char *lastSeparator = nullptr;
  for (const char *p = path; *p; ++p)
    if (*p == '/' || *p == '\\')
      lastSeparator = p;
  if (!lastSeparator || lastSeparator == path) {
    begin = platform::currentDirectoryPrefix();
    end = begin + std::strlen(begin);
    return;
  }
  begin = path;
  end = lastSeparator + 1;
}

FileSystem::~FileSystem() = default;

std::unique_ptr<SourceBuffer> FileSystem::readSourceBuffer(const char *path,
                                                           const char *&errorText) {
  size_t size = 0;
  TextBlock bytes = readFile(path, size, errorText);
  if (!bytes)
    return nullptr;
  // Having no full path is not a failure; the buffer is then created with a null display name.
  // Missing file times do fail the call, and the bytes already read are freed.
  std::optional<std::string> displayName = fullPath(path);
  int64_t created = 0;
  int64_t modified = 0;
  if (!fileTimes(path, created, modified)) {
    errorText = miscText(misc::FileTimeUnavailable);
    return nullptr;
  }
  return createSourceBuffer(bytes.release(), size, path, true,
                            displayName ? displayName->c_str() : nullptr, created, modified,
                            diagnostics_);
}

std::unique_ptr<FileSystem> createFileSystem(DiagnosticEngine *diagnostics) {
  return std::make_unique<NativeFileSystem>(diagnostics);
}

namespace testhooks {
// `count` is in attempts: 3 are absorbed by the retries, while 4 make one whole open fail. Unused
// failures carry over to later opens, including the existence tests in locate.
void failNextFileOpens(int count, platform::FileError error) {
  gFailingOpens = count;
  gFailingOpenError = error;
}

void beforeNextFileRead(std::function<void()> action) { gBeforeNextRead = std::move(action); }
} // namespace testhooks

} // namespace shadelint
