#include "platform/FileAccess.h"

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

void appendUtf8(std::string &out, uint32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

bool isHighSurrogate(char16_t unit) { return unit >= 0xD800 && unit < 0xDC00; }
bool isLowSurrogate(char16_t unit) { return unit >= 0xDC00 && unit < 0xE000; }

// The file system takes UTF-8 bytes and only '/' between directories.
std::string nativePath(const char16_t *path) {
  std::string out;
  for (const char16_t *p = path; *p; ++p) {
    uint32_t c = *p;
    if (isHighSurrogate(p[0]) && isLowSurrogate(p[1])) {
      c = 0x10000 + ((c - 0xD800) << 10) + (p[1] - 0xDC00);
      ++p;
    }
    appendUtf8(out, c == '\\' ? '/' : c);
  }
  return out;
}

// Bytes that are not UTF-8 (a directory name can hold any) become '?'.
std::u16string widePath(const std::string &path) {
  std::u16string out;
  const auto *p = reinterpret_cast<const unsigned char *>(path.c_str());
  while (*p) {
    uint32_t c = *p;
    int trail = c < 0x80                ? 0
                : c >= 0xC2 && c < 0xE0 ? 1
                : c >= 0xE0 && c < 0xF0 ? 2
                : c >= 0xF0 && c < 0xF5 ? 3
                                        : -1;
    bool valid = trail >= 0;
    if (trail > 0)
      c &= 0x3F >> trail;
    for (int i = 1; valid && i <= trail; ++i) {
      valid = (p[i] & 0xC0) == 0x80;
      c = (c << 6) | (p[i] & 0x3F);
    }
    static const uint32_t kSmallest[] = {0, 0x80, 0x800, 0x10000};
    if (!valid || (trail > 0 && c < kSmallest[trail]) || c > 0x10FFFF) {
      out += u'?';
      ++p;
      continue;
    }
    p += trail + 1;
    if (c >= 0x10000) {
      out += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
      out += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
    } else {
      out += static_cast<char16_t>(c);
    }
  }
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

FILE *fileOf(FileStream *stream) { return reinterpret_cast<FILE *>(stream); }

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
  if (fseeko(file, 0, SEEK_END) != 0)
    return false;
  off_t end = ftello(file);
  if (end < 0 || fseeko(file, 0, SEEK_SET) != 0)
    return false;
  size = static_cast<uint64_t>(end);
  return true;
}

size_t fullPathWide(const char16_t *path, char16_t *buffer, size_t capacity) {
  std::string name = nativePath(path);
  if (name.empty())
    return 0;
  std::string absolute = absolutePath(name);
  if (absolute.empty())
    return 0;
  std::u16string wide = widePath(absolute);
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

} // namespace platform
