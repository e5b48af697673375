#include "platform/FileLock.h"

#include <new>
#include <string>
#include <windows.h>

namespace platform {

struct FileLock {
  HANDLE file;
};

namespace {

std::wstring windowsPathOf(const char16_t *text) {
  std::wstring out;
  for (const char16_t *p = text; *p; ++p)
    out.push_back(static_cast<wchar_t>(*p));
  return out;
}

bool flushFileToDisk(const std::wstring &path) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                            nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE)
    return false;
  bool flushed = FlushFileBuffers(file) != FALSE;
  return CloseHandle(file) != FALSE && flushed;
}

} // namespace

FileLock *lockFileWide(const char16_t *path) {
  HANDLE file = CreateFileW(windowsPathOf(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE)
    return nullptr;
  // The first byte stands for the whole file; a lock may lie past its end.
  OVERLAPPED origin = {};
  if (!LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &origin)) {
    CloseHandle(file);
    return nullptr;
  }
  FileLock *lock = new (std::nothrow) FileLock{file};
  if (!lock)
    CloseHandle(file);
  return lock;
}

void unlockFile(FileLock *lock) {
  if (!lock)
    return;
  OVERLAPPED origin = {};
  UnlockFileEx(lock->file, 0, 1, 0, &origin);
  CloseHandle(lock->file);
  delete lock;
}

bool replaceFileWide(const char16_t *replacement, const char16_t *target) {
  std::wstring from = windowsPathOf(replacement);
  std::wstring to = windowsPathOf(target);
  if (!flushFileToDisk(from))
    return false;
  // A program outside the lock (a virus scanner, an editor) may hold the old
  // file open for a moment; the move fails while it does.
  for (int attempt = 0; attempt < 50; ++attempt) {
    if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
      return true;
    DWORD error = GetLastError();
    if (error != ERROR_SHARING_VIOLATION && error != ERROR_ACCESS_DENIED &&
        error != ERROR_LOCK_VIOLATION)
      return false;
    Sleep(10);
  }
  return false;
}

} // namespace platform
