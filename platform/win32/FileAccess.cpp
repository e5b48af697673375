#include "platform/FileAccess.h"
#include "../common/StdioFile.h"

#include <cerrno>
#include <cstdio>
#include <io.h>
#include <string>
#include <windows.h>

namespace platform {

namespace {

// The Windows calls take wchar_t, which is 16 bits here but another type than
// char16_t: copy rather than read one through the other.
std::wstring wideOf(const char16_t *text) {
  std::wstring out;
  for (const char16_t *p = text; *p; ++p)
    out.push_back(static_cast<wchar_t>(*p));
  return out;
}

// The runtime library's error numbers, as the checker reports them.
FileError errorOf(int number) {
  switch (number) {
  case ENOENT:
  case EINVAL:
    return FileError::NotFound;
  case EACCES:
    return FileError::AccessDenied;
  case EBUSY:
    return FileError::Busy;
  case EROFS:
    return FileError::ReadOnlyFileSystem;
  case ENAMETOOLONG:
    return FileError::NameTooLong;
  // wine's runtime says ENFILE where Windows' says EMFILE.
  case EMFILE:
  case ENFILE:
    return FileError::TooManyOpenFiles;
  default:
    return FileError::Other;
  }
}

CalendarTime calendarTimeOf(const SYSTEMTIME &time) {
  return {time.wYear, time.wMonth, time.wDay, time.wHour, time.wMinute, time.wSecond};
}

} // namespace

FileStream *openFileWide(const char16_t *path, const char16_t *mode, FileError &error) {
  errno = 0;
  FILE *file = _wfopen(wideOf(path).c_str(), wideOf(mode).c_str());
  if (!file) {
    error = errorOf(errno);
    return nullptr;
  }
  error = FileError::None;
  return reinterpret_cast<FileStream *>(file);
}

void yieldProcessor() { Sleep(0); }

bool measureFileSize(FileStream *stream, uint64_t &size) {
  FILE *file = fileOf(stream);
  if (_fseeki64(file, 0, SEEK_END) != 0)
    return false;
  __int64 end = _ftelli64(file);
  if (end < 0 || _fseeki64(file, 0, SEEK_SET) != 0)
    return false;
  size = static_cast<uint64_t>(end);
  return true;
}

// Nothing cheap makes fresh heap pages present ahead of time here; they
// fault in as the read writes them.
void prepareReadBuffer(void *, size_t) {}

size_t readFromFile(FileStream *stream, void *buffer, size_t length, StreamStatus &status) {
  // Straight from the handle: the stream was opened in binary mode, so the
  // runtime would translate nothing.
  HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(fileOf(stream))));
  constexpr size_t kLargestRead = 0x40000000;
  DWORD count = 0;
  if (!ReadFile(handle, buffer, static_cast<DWORD>(length < kLargestRead ? length : kLargestRead),
                &count, nullptr)) {
    status = StreamStatus::Failed;
    return 0;
  }
  status = count > 0 ? StreamStatus::Ok : StreamStatus::EndOfFile;
  return count;
}

size_t fullPathWide(const char16_t *path, char16_t *buffer, size_t capacity) {
  std::wstring name = wideOf(path);
  // No Windows path is longer than 32767 units.
  constexpr size_t kLongestPath = 32768;
  DWORD room = static_cast<DWORD>(capacity < kLongestPath ? capacity : kLongestPath);
  std::wstring result(buffer ? room : 0, L'\0');
  DWORD length =
      GetFullPathNameW(name.c_str(), buffer ? room : 0, buffer ? result.data() : nullptr, nullptr);
  // Too little room: the answer is the room needed, terminator included.
  if (length == 0 || !buffer || length >= room)
    return length;
  for (DWORD i = 0; i <= length; ++i)
    buffer[i] = static_cast<char16_t>(result[i]);
  return length;
}

bool fileTimesWide(const char16_t *path, CalendarTime &created, CalendarTime &modified) {
  HANDLE file = CreateFileW(wideOf(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE)
    return false;
  FILETIME creation, lastWrite;
  bool found = GetFileTime(file, &creation, nullptr, &lastWrite) != FALSE;
  CloseHandle(file);
  SYSTEMTIME creationTime, lastWriteTime;
  if (!found || !FileTimeToSystemTime(&creation, &creationTime) ||
      !FileTimeToSystemTime(&lastWrite, &lastWriteTime))
    return false;
  created = calendarTimeOf(creationTime);
  modified = calendarTimeOf(lastWriteTime);
  return true;
}

const char *currentDirectoryPrefix() { return ".\\"; }

bool isFixedPath(const char *path) { return path[0] && path[1] == ':'; }

} // namespace platform
