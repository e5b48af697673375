#include "platform/FileLock.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <io.h>
#include <new>
#include <string>
#include <windows.h>

namespace platform {

struct FileLock {
  HANDLE file;
};

struct FileReplacement {
  FILE *stream;
  std::wstring path;   // the new version
  std::wstring target; // the file it replaces
  DWORD attributes;    // the file's, to give the new version; 0 for a new file
  int error;           // the first write's failure, 0 while none
};

namespace {

std::wstring windowsPathOf(const char16_t *text) {
  std::wstring out;
  for (const char16_t *p = text; *p; ++p)
    out.push_back(static_cast<wchar_t>(*p));
  return out;
}

// The runtime library's words for a system error, as the POSIX build gives them.
std::string reasonOf(DWORD error) {
  switch (error) {
  case ERROR_FILE_NOT_FOUND:
  case ERROR_PATH_NOT_FOUND:
    return std::strerror(ENOENT);
  case ERROR_ACCESS_DENIED:
  case ERROR_SHARING_VIOLATION:
  case ERROR_LOCK_VIOLATION:
  case ERROR_WRITE_PROTECT:
    return std::strerror(EACCES);
  case ERROR_DISK_FULL:
  case ERROR_HANDLE_DISK_FULL:
    return std::strerror(ENOSPC);
  default:
    return "system error " + std::to_string(error);
  }
}

bool flushFileToDisk(const std::wstring &path) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                            nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE)
    return false;
  bool flushed = FlushFileBuffers(file) != FALSE;
  return CloseHandle(file) != FALSE && flushed;
}

// A file's access list, as a self-relative security descriptor; empty when
// it cannot be read.
std::string accessListOf(const std::wstring &path) {
  DWORD size = 0;
  GetFileSecurityW(path.c_str(), DACL_SECURITY_INFORMATION, nullptr, 0, &size);
  std::string descriptor(size, '\0');
  if (size == 0 ||
      !GetFileSecurityW(path.c_str(), DACL_SECURITY_INFORMATION, descriptor.data(), size, &size))
    return std::string();
  return descriptor;
}

// Gives the new version the access list of the file it replaces, which may be
// more private than what the folder gives a new file. Only where the two
// differ: wine turns a list set on a file into a Unix mode that gives the
// group the owner's rights, so an ordinary file would not stay as it was.
bool copyAccessList(const std::wstring &from, const std::wstring &to) {
  std::string wanted = accessListOf(from);
  if (wanted.empty())
    return GetLastError() == ERROR_FILE_NOT_FOUND;
  if (accessListOf(to) == wanted)
    return true;
  return SetFileSecurityW(to.c_str(), DACL_SECURITY_INFORMATION, wanted.data()) != FALSE;
}

// The file a symbolic link leads to; the path itself for a file that cannot
// be opened. Every file is asked, not only reparse points: under wine a Unix
// symbolic link is none.
std::wstring followLinks(const std::wstring &path) {
  HANDLE file = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE)
    return path;
  wchar_t resolved[MAX_PATH * 4];
  DWORD length = GetFinalPathNameByHandleW(file, resolved, MAX_PATH * 4,
                                           FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  CloseHandle(file);
  return length > 0 && length < MAX_PATH * 4 ? std::wstring(resolved, length) : path;
}

} // namespace

FileLock *tryLockFileWide(const char16_t *path, LockAttempt &attempt) {
  attempt = LockAttempt::Failed;
  HANDLE file = CreateFileW(windowsPathOf(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE)
    return nullptr;
  // The first byte stands for the whole file; a lock may lie past its end.
  OVERLAPPED origin = {};
  if (!LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &origin)) {
    DWORD error = GetLastError();
    attempt = error == ERROR_LOCK_VIOLATION || error == ERROR_IO_PENDING ? LockAttempt::Busy
                                                                         : LockAttempt::Failed;
    CloseHandle(file);
    return nullptr;
  }
  FileLock *lock = new (std::nothrow) FileLock{file};
  if (!lock)
    CloseHandle(file);
  else
    attempt = LockAttempt::Held;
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

std::FILE *openRegularFileWide(const char16_t *path, bool &missing, std::string &reason) {
  missing = false;
  std::FILE *stream = _wfopen(windowsPathOf(path).c_str(), L"rb");
  if (!stream) {
    missing = errno == ENOENT;
    reason = std::strerror(errno);
    return nullptr;
  }
  if (GetFileType(reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)))) != FILE_TYPE_DISK) {
    reason = "Not a regular file";
    std::fclose(stream);
    return nullptr;
  }
  return stream;
}

FileReplacement *beginReplacementWide(const char16_t *target, std::string &reason) {
  std::wstring file = followLinks(windowsPathOf(target));
  DWORD attributes = GetFileAttributesW(file.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    DWORD error = GetLastError();
    if (error != ERROR_FILE_NOT_FOUND) {
      reason = reasonOf(error);
      return nullptr;
    }
    attributes = 0;
  } else if (attributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY)) {
    reason = reasonOf(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  std::wstring path = file + L".new";
  // One a crashed run left: it may carry the hidden and system attributes,
  // which make a new file of that name refused for ever.
  if (GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES) {
    SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
    DeleteFileW(path.c_str());
  }
  FILE *stream = _wfopen(path.c_str(), L"wb");
  if (!stream) {
    reason = std::strerror(errno);
    return nullptr;
  }
  // What the user set on the file (hidden, not indexed, ...) stays with it.
  attributes &= FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE |
                FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
  FileReplacement *replacement =
      new (std::nothrow) FileReplacement{stream, path, file, attributes, 0};
  if (!replacement) {
    reason = std::strerror(ENOMEM);
    fclose(stream);
    DeleteFileW(path.c_str());
  }
  return replacement;
}

bool writeReplacement(FileReplacement *replacement, const void *bytes, size_t length) {
  if (replacement->error)
    return false;
  if (fwrite(bytes, 1, length, replacement->stream) == length)
    return true;
  replacement->error = errno ? errno : EIO;
  return false;
}

bool commitReplacement(FileReplacement *replacement, std::string &reason) {
  int error = replacement->error;
  if (fflush(replacement->stream) != 0 && !error)
    error = errno ? errno : EIO;
  if (fclose(replacement->stream) != 0 && !error)
    error = errno ? errno : EIO;
  DWORD systemError = 0;
  if (!error && !flushFileToDisk(replacement->path))
    systemError = GetLastError();
  if (!error && !systemError && !copyAccessList(replacement->target, replacement->path))
    systemError = GetLastError();
  if (!error && !systemError && replacement->attributes)
    SetFileAttributesW(replacement->path.c_str(), replacement->attributes);
  // A program outside the lock (a virus scanner, an editor) may hold the old
  // file open for a moment; the move fails while it does.
  for (int attempt = 0; !error && !systemError; ++attempt) {
    if (MoveFileExW(replacement->path.c_str(), replacement->target.c_str(),
                    MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
      break;
    DWORD moveError = GetLastError();
    if (attempt == 50 || (moveError != ERROR_SHARING_VIOLATION &&
                          moveError != ERROR_ACCESS_DENIED && moveError != ERROR_LOCK_VIOLATION))
      systemError = moveError;
    else
      Sleep(10);
  }
  bool committed = !error && !systemError;
  if (!committed) {
    reason = error ? std::strerror(error) : reasonOf(systemError);
    DeleteFileW(replacement->path.c_str());
  }
  delete replacement;
  return committed;
}

void abandonReplacement(FileReplacement *replacement) {
  if (!replacement)
    return;
  fclose(replacement->stream);
  DeleteFileW(replacement->path.c_str());
  delete replacement;
}

} // namespace platform
