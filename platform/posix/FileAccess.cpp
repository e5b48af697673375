#include "platform/FileAccess.h"
#include "../common/StdioFile.h"

#include "support/TextConversion.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

// The file system takes UTF-8 bytes and only '/' between directories.
std::string nativePath(const char16_t *path) {
  std::string out = shadelint::utf16ToUtf8(path);
  for (char &c : out)
    if (c == '\\')
      c = '/';
  return out;
}

FileError errorOf(int number) {
  switch (number) {
  case ENOENT:
  case ENOTDIR:
  case EINVAL:
    return FileError::NotFound;
  case EACCES:
  case EPERM:
  case EISDIR:
    return FileError::AccessDenied;
  case EBUSY:
  case ETXTBSY:
    return FileError::Busy;
  case EROFS:
    return FileError::ReadOnlyFileSystem;
  case ENAMETOOLONG:
    return FileError::NameTooLong;
  case EMFILE:
  case ENFILE:
    return FileError::TooManyOpenFiles;
  default:
    return FileError::Other;
  }
}

// The stdio modes: r, w or a, then any of b, t and +. Gives the open flags and
// the mode for the stream over the descriptor.
bool parseMode(const std::string &mode, int &flags, const char *&streamMode) {
  if (mode.empty() || mode.find_first_not_of("bt+", 1) != std::string::npos)
    return false;
  bool update = mode.find('+') != std::string::npos;
  int access = update ? O_RDWR : O_WRONLY;
  switch (mode[0]) {
  case 'r':
    flags = update ? O_RDWR : O_RDONLY;
    streamMode = update ? "r+" : "r";
    return true;
  case 'w':
    flags = access | O_CREAT | O_TRUNC;
    streamMode = update ? "w+" : "w";
    return true;
  case 'a':
    flags = access | O_CREAT | O_APPEND;
    streamMode = update ? "a+" : "a";
    return true;
  default:
    return false;
  }
}

bool calendarTimeOf(int64_t seconds, CalendarTime &out) {
  time_t value = static_cast<time_t>(seconds);
  tm parts;
  if (!gmtime_r(&value, &parts))
    return false;
  out = {parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday,
         parts.tm_hour,        parts.tm_min,     parts.tm_sec};
  return true;
}

std::string currentDirectory() {
  std::vector<char> buffer(256);
  while (!getcwd(buffer.data(), buffer.size())) {
    if (errno != ERANGE)
      return std::string();
    buffer.resize(buffer.size() * 2);
  }
  return buffer.data();
}

bool isSeparator(char c) { return c == '/'; }

// Joins a relative path to the current directory and resolves ".", ".." and
// repeated separators as text; symbolic links stay as they are named.
std::string absolutePath(const std::string &path) {
  std::string joined = path;
  if (!isSeparator(path[0])) {
    std::string directory = currentDirectory();
    if (directory.empty() || !isSeparator(directory[0]))
      return std::string();
    joined = directory + "/" + path;
  }
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= joined.size()) {
    size_t stop = joined.find('/', start);
    if (stop == std::string::npos)
      stop = joined.size();
    std::string part = joined.substr(start, stop - start);
    if (part == "..") {
      if (!parts.empty())
        parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    start = stop + 1;
  }
  std::string result;
  for (const std::string &part : parts)
    result += "/" + part;
  if (result.empty() || isSeparator(path.back()))
    result += "/";
  return result;
}

} // namespace

FileStream *openFileWide(const char16_t *path, const char16_t *mode, FileError &error) {
  int flags = 0;
  const char *streamMode = nullptr;
  if (!parseMode(nativePath(mode), flags, streamMode)) {
    error = FileError::NotFound; // what the C runtime makes of an invalid argument
    return nullptr;
  }
  std::string name = nativePath(path);
  int descriptor = open(name.c_str(), flags | O_CLOEXEC | O_NOCTTY, 0666);
  if (descriptor < 0) {
    error = errorOf(errno);
    return nullptr;
  }
  // Windows refuses a directory opened as a file; so do we.
  struct stat status;
  if (fstat(descriptor, &status) != 0) {
    error = errorOf(errno);
    close(descriptor);
    return nullptr;
  }
  if (S_ISDIR(status.st_mode)) {
    error = FileError::AccessDenied;
    close(descriptor);
    return nullptr;
  }
  FILE *file = fdopen(descriptor, streamMode);
  if (!file) {
    error = errorOf(errno);
    close(descriptor);
    return nullptr;
  }
  error = FileError::None;
  return reinterpret_cast<FileStream *>(file);
}

void yieldProcessor() { sched_yield(); }

bool measureFileSize(FileStream *stream, uint64_t &size) {
  FILE *file = fileOf(stream);
  struct stat status;
  // A regular file of size 0 may still hold bytes (those under /proc): those
  // are measured by seeking, as they always were.
  if (fstat(fileno(file), &status) == 0 && S_ISREG(status.st_mode) && status.st_size > 0) {
    size = static_cast<uint64_t>(status.st_size);
    return true;
  }
  if (fseeko(file, 0, SEEK_END) != 0)
    return false;
  off_t end = ftello(file);
  if (end < 0 || fseeko(file, 0, SEEK_SET) != 0)
    return false;
  size = static_cast<uint64_t>(end);
  return true;
}

void prepareReadBuffer(void *block, size_t length) {
#ifdef MADV_POPULATE_WRITE
  // A few pages fault in cheaply enough; the call would cost more.
  constexpr size_t kWorthPopulating = 16 * 1024;
  static const uintptr_t pageMask = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE)) - 1;
  if (length < kWorthPopulating)
    return;
  // The pages holding the first and last byte belong to the block, so the
  // range widened to whole pages is all mapped. Older kernels refuse the
  // advice; the pages then fault in as they are written.
  uintptr_t first = reinterpret_cast<uintptr_t>(block) & ~pageMask;
  uintptr_t last = (reinterpret_cast<uintptr_t>(block) + length + pageMask) & ~pageMask;
  madvise(reinterpret_cast<void *>(first), last - first, MADV_POPULATE_WRITE);
#else
  (void)block;
  (void)length;
#endif
}

size_t readFromFile(FileStream *stream, void *buffer, size_t length, StreamStatus &status) {
  // Linux moves at most this much in one call; larger requests just take more calls.
  constexpr size_t kLargestRead = 0x7ffff000;
  ssize_t count =
      read(fileno(fileOf(stream)), buffer, length < kLargestRead ? length : kLargestRead);
  if (count > 0) {
    status = StreamStatus::Ok;
    return static_cast<size_t>(count);
  }
  if (count == 0)
    status = StreamStatus::EndOfFile;
  else
    status = errno == EINTR ? StreamStatus::Interrupted : StreamStatus::Failed;
  return 0;
}

size_t fullPathWide(const char16_t *path, char16_t *buffer, size_t capacity) {
  std::string name = nativePath(path);
  if (name.empty())
    return 0;
  std::string absolute = absolutePath(name);
  if (absolute.empty())
    return 0;
  std::u16string wide = shadelint::utf8ToUtf16(absolute);
  if (!buffer || capacity <= wide.size())
    return wide.size() + 1;
  wide.copy(buffer, wide.size());
  buffer[wide.size()] = 0;
  return wide.size();
}

bool fileTimesWide(const char16_t *path, CalendarTime &created, CalendarTime &modified) {
  std::string name = nativePath(path);
  // O_NONBLOCK: asking for the times of a FIFO must not wait for a writer.
  int descriptor = open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (descriptor < 0)
    return false;
  struct statx status;
  bool found =
      statx(descriptor, "", AT_EMPTY_PATH, STATX_TYPE | STATX_MTIME | STATX_BTIME, &status) == 0;
  close(descriptor);
  if (!found || S_ISDIR(status.stx_mode))
    return false;
  // Not every file system records a birth time; the last write stands in.
  const statx_timestamp &birth =
      (status.stx_mask & STATX_BTIME) ? status.stx_btime : status.stx_mtime;
  return calendarTimeOf(birth.tv_sec, created) && calendarTimeOf(status.stx_mtime.tv_sec, modified);
}

const char *currentDirectoryPrefix() { return "./"; }

bool isFixedPath(const char *path) { return path[0] == '/' || (path[0] && path[1] == ':'); }

} // namespace platform
