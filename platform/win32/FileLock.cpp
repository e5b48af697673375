#include "platform/FileLock.h"
#include "../common/LockTurn.h"
#include "../common/ReplacementPlace.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <io.h>
#include <new>
#include <string>
#include <windows.h>

#include "support/TextConversion.h"

namespace platform {

struct FileLock {
  HANDLE file;
  std::wstring path;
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

const char kFollowedLink[] = "a link that this system can only follow";

// Removal that a read-only attribute does not stop (Windows 10 1809 and
// later); the runtime's headers name neither.
constexpr FILE_INFO_BY_HANDLE_CLASS kFileDispositionInfoEx =
    static_cast<FILE_INFO_BY_HANDLE_CLASS>(21);
constexpr DWORD kDispositionDelete = 0x1;
constexpr DWORD kDispositionIgnoreReadOnly = 0x10;
struct DispositionInfoEx {
  DWORD Flags;
};

bool sameTextIgnoringCase(const std::wstring &a, const std::wstring &b) {
  return CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(),
                              static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

// Where the last component of a path begins.
size_t nameStart(const std::wstring &path) {
  size_t separator = path.find_last_of(L"/\\");
  return separator == std::wstring::npos ? 0 : separator + 1;
}

std::string utf8NameOf(const std::wstring &path) {
  std::wstring name = path.substr(nameStart(path));
  return shadelint::utf16ToUtf8(std::u16string(name.begin(), name.end()));
}

// The name the system keeps for what `file` is open on, where that is a path
// of a drive ("\??\C:\..."), as "\\?\C:\..."; empty otherwise. wine's
// GetFinalPathNameByHandleW gives no path longer than MAX_PATH, whatever the
// buffer, but keeps this one whole (Windows keeps a device's name instead).
std::wstring objectPathOf(HANDLE file) {
  using QueryObject = LONG(WINAPI *)(HANDLE, int, void *, ULONG, ULONG *);
  static const auto query = reinterpret_cast<QueryObject>(
      reinterpret_cast<void *>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQueryObject")));
  constexpr int kObjectNameInformation = 1;
  struct Name {
    USHORT length; // in bytes
    USHORT capacity;
    const wchar_t *text;
  };
  if (!query)
    return std::wstring();
  std::string buffer(sizeof(Name) + MAX_PATH * sizeof(wchar_t), '\0');
  for (int attempt = 0; attempt < 4; ++attempt) {
    ULONG needed = 0;
    LONG status = query(file, kObjectNameInformation, buffer.data(),
                        static_cast<ULONG>(buffer.size()), &needed);
    if (status >= 0) {
      const Name *name = reinterpret_cast<const Name *>(buffer.data());
      std::wstring path(name->text, name->length / sizeof(wchar_t));
      if (path.rfind(L"\\??\\", 0) != 0 || path.size() < 6 || path[5] != L':')
        return std::wstring();
      path[1] = L'\\';
      return path;
    }
    if (needed <= buffer.size())
      return std::wstring();
    buffer.assign(needed, '\0');
  }
  return std::wstring();
}

// The path the system gives for what `file` is open on, however long; empty
// when it gives none.
std::wstring finalPathOf(HANDLE file) {
  const DWORD flags = FILE_NAME_NORMALIZED | VOLUME_NAME_DOS;
  std::wstring path(MAX_PATH, L'\0');
  // Too small a buffer gives the size the path needs; the path may grow meanwhile.
  for (int attempt = 0; attempt < 4; ++attempt) {
    DWORD length =
        GetFinalPathNameByHandleW(file, path.data(), static_cast<DWORD>(path.size()), flags);
    if (length == 0)
      return GetLastError() == ERROR_MORE_DATA ? objectPathOf(file) : std::wstring();
    if (length < path.size()) {
      path.resize(length);
      return path;
    }
    path.assign(length, L'\0');
  }
  return std::wstring();
}

// The path the system gives for what `path` leads to, through any links;
// empty when it cannot be opened.
std::wstring finalPathOf(const std::wstring &path) {
  HANDLE file = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE)
    return std::wstring();
  std::wstring resolved = finalPathOf(file);
  CloseHandle(file);
  return resolved;
}

// The path of the entry that `path` names, its folder as the system gives it;
// empty when the folder cannot be opened.
std::wstring entryPathOf(const std::wstring &path) {
  size_t start = nameStart(path);
  std::wstring entry = finalPathOf(start ? path.substr(0, start) : std::wstring(L"."));
  if (entry.empty())
    return entry;
  if (entry.back() != L'\\')
    entry += L'\\';
  return entry + path.substr(start);
}

// Whether `file`, opened by `path`, is the entry that `path` names rather than
// what a link there leads to: under wine every open of a Unix symbolic link,
// whatever its flags, reaches what the link leads to, and the link shows no
// reparse point. Names are compared as they are spelt: under wine a link may
// lead to a name that differs only in case, which is another file.
bool isEntryItself(HANDLE file, const std::wstring &path) {
  std::wstring entry = entryPathOf(path);
  return !entry.empty() && entry == finalPathOf(file);
}

// The file a symbolic link leads to; the path itself for a file that cannot
// be opened. Every file is asked, not only reparse points: under wine a Unix
// symbolic link is none.
std::wstring followLinks(const std::wstring &path) {
  std::wstring resolved = finalPathOf(path);
  return resolved.empty() ? path : resolved;
}

std::string withReason(const char *what, DWORD error) {
  return std::string(what) + " (" + reasonOf(error) + ")";
}

// What `path` leads to when that is not the entry itself: "another name of
// NAME" where only the case of the name differs, else a followed link.
std::string otherEntryAt(HANDLE file, const std::wstring &path) {
  std::wstring entry = entryPathOf(path);
  std::wstring reached = finalPathOf(file);
  if (!entry.empty() && sameTextIgnoringCase(entry, reached))
    return "another name of " + utf8NameOf(reached);
  return kFollowedLink;
}

// Marks `entry` for removal when its last handle closes. A read-only entry
// refuses to go: where the system cannot be told to ignore that, the
// attribute is cleared for the moment and put back before the entry goes,
// since every hard link of a file shares it. False, with the entry as it
// was, when it cannot be done.
bool removeOnClose(HANDLE entry, DWORD attributes, bool folder, DWORD &error) {
  error = ERROR_SUCCESS;
  DispositionInfoEx ignoringReadOnly = {kDispositionDelete | kDispositionIgnoreReadOnly};
  if (SetFileInformationByHandle(entry, kFileDispositionInfoEx, &ignoringReadOnly,
                                 sizeof ignoringReadOnly))
    return true;
  DWORD exError = GetLastError();
  if (exError != ERROR_INVALID_PARAMETER && exError != ERROR_NOT_SUPPORTED &&
      exError != ERROR_INVALID_FUNCTION) {
    error = exError;
    return false;
  }
  bool readOnly = attributes & FILE_ATTRIBUTE_READONLY;
  FILE_BASIC_INFO basic = {};
  if (readOnly) {
    basic.FileAttributes = folder ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_NORMAL;
    if (!SetFileInformationByHandle(entry, FileBasicInfo, &basic, sizeof basic)) {
      error = GetLastError();
      return false;
    }
  }
  FILE_DISPOSITION_INFO disposition = {TRUE};
  bool marked =
      SetFileInformationByHandle(entry, FileDispositionInfo, &disposition, sizeof disposition);
  if (!marked)
    error = GetLastError();
  if (!readOnly)
    return marked;
  basic.FileAttributes = attributes;
  if (SetFileInformationByHandle(entry, FileBasicInfo, &basic, sizeof basic))
    return marked;
  // The attribute cannot be put back: the entry stays, and so does what the
  // others share with it.
  if (marked) {
    error = GetLastError();
    disposition.DeleteFile = FALSE;
    SetFileInformationByHandle(entry, FileDispositionInfo, &disposition, sizeof disposition);
    SetFileInformationByHandle(entry, FileBasicInfo, &basic, sizeof basic);
  }
  return false;
}

// Frees `path` for a new version: what stands there is removed when it is a
// file, a link (itself, never what it leads to) or an empty folder, each
// through a handle on that entry itself, and `removed` says which. Empty when
// the place is free; else what is left standing there.
std::string clearPlace(const std::wstring &path, std::string &removed) {
  removed.clear();
  HANDLE entry =
      CreateFileW(path.c_str(), DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                  FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (entry == INVALID_HANDLE_VALUE) {
    DWORD error = GetLastError();
    // Taken, yet nothing to open: under wine, a link that leads nowhere.
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)
      return kFollowedLink;
    return withReason("a file that cannot be opened", error);
  }
  FILE_ATTRIBUTE_TAG_INFO tag = {};
  DWORD type = GetFileType(entry);
  std::string standing;
  if (!isEntryItself(entry, path))
    standing = otherEntryAt(entry, path);
  else if (type == FILE_TYPE_PIPE)
    standing = "a FIFO";
  else if (type == FILE_TYPE_CHAR)
    standing = "a device";
  else if (!GetFileInformationByHandleEx(entry, FileAttributeTagInfo, &tag, sizeof tag))
    standing = withReason("a file that cannot be looked at", GetLastError());
  if (!standing.empty()) {
    CloseHandle(entry);
    return standing;
  }
  bool link = tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT;
  bool folder = !link && (tag.FileAttributes & FILE_ATTRIBUTE_DIRECTORY);
  DWORD error;
  // A link goes as itself, whatever the attributes of what it leads to.
  bool marked = removeOnClose(entry, link ? 0 : tag.FileAttributes, folder, error);
  CloseHandle(entry);
  if (marked) {
    removed = link ? "a link" : folder ? "an empty folder" : "a file";
    return std::string();
  }
  if (folder && error == ERROR_DIR_NOT_EMPTY)
    return "a folder that is not empty";
  return withReason(link     ? "a link that cannot be removed"
                    : folder ? "a folder that cannot be removed"
                             : "a file that cannot be removed",
                    error);
}

// Makes a file at `path` that was not there: never one through a link, nor
// one in place of another.
HANDLE createAfresh(const std::wstring &path, DWORD &error) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                            nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  error = file == INVALID_HANDLE_VALUE ? GetLastError() : ERROR_SUCCESS;
  return file;
}

bool isTaken(DWORD error) { return error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS; }

// Opens the lock file at `path`, made when missing, as the entry itself:
// never through a link, nor making a file where one leads (under wine an open
// that may create follows a Unix link, even one that leads nowhere).
HANDLE openLockFile(const std::wstring &path, std::string &reason) {
  const DWORD access = GENERIC_READ | GENERIC_WRITE;
  const DWORD sharing = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  // A file removed between the two opens is made again.
  for (int attempt = 0; attempt < 3; ++attempt) {
    HANDLE file = CreateFileW(path.c_str(), access, sharing, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE)
      return file;
    DWORD error = GetLastError();
    if (!isTaken(error)) {
      reason = reasonOf(error);
      return INVALID_HANDLE_VALUE;
    }
    file = CreateFileW(path.c_str(), access, sharing, nullptr, OPEN_EXISTING,
                       FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
      error = GetLastError();
      if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
        // Taken, yet nothing to open: under wine, a link that leads nowhere.
        reason = kLinkInPlace;
        continue;
      }
      DWORD attributes = error == ERROR_ACCESS_DENIED ? GetFileAttributesW(path.c_str()) : 0;
      bool folder =
          attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
      reason = folder ? kNotRegularFile : reasonOf(error);
      return INVALID_HANDLE_VALUE;
    }
    FILE_ATTRIBUTE_TAG_INFO tag = {};
    bool link = !GetFileInformationByHandleEx(file, FileAttributeTagInfo, &tag, sizeof tag) ||
                (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) || !isEntryItself(file, path);
    if (!link)
      return file;
    CloseHandle(file);
    reason = kLinkInPlace;
    return INVALID_HANDLE_VALUE;
  }
  return INVALID_HANDLE_VALUE;
}

// 0 where the lock file holds no count yet.
uint64_t readTurn(HANDLE file) {
  unsigned char bytes[kLockTurnBytes] = {};
  OVERLAPPED at = {};
  at.Offset = kLockTurnOffset;
  DWORD read = 0;
  if (!ReadFile(file, bytes, sizeof bytes, &read, &at) || read != sizeof bytes)
    return 0;
  return decodeLockTurn(bytes);
}

// A count that cannot be written only makes waiters give up sooner.
void writeTurn(HANDLE file, uint64_t turn) {
  unsigned char bytes[kLockTurnBytes];
  encodeLockTurn(turn, bytes);
  OVERLAPPED at = {};
  at.Offset = kLockTurnOffset;
  DWORD written = 0;
  WriteFile(file, bytes, sizeof bytes, &written, &at);
}

// Whether `path` names the file open at `file`: the same volume and index.
bool namesFile(const std::wstring &path, HANDLE file) {
  HANDLE named = CreateFileW(
      path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (named == INVALID_HANDLE_VALUE)
    return false;
  BY_HANDLE_FILE_INFORMATION a, b;
  bool same = GetFileInformationByHandle(named, &a) && GetFileInformationByHandle(file, &b) &&
              a.dwVolumeSerialNumber == b.dwVolumeSerialNumber &&
              a.nFileIndexHigh == b.nFileIndexHigh && a.nFileIndexLow == b.nFileIndexLow;
  CloseHandle(named);
  return same;
}

// How many times a lock file that goes away under the lock is tried again
// before the attempt counts as busy.
constexpr int kLockFileChanges = 3;

} // namespace

FileLock *tryLockFileWide(const char16_t *path, LockAttempt &attempt, std::string &reason,
                          uint64_t &turn) {
  attempt = LockAttempt::Failed;
  turn = 0;
  std::wstring name = windowsPathOf(path);
  for (int change = 0; change < kLockFileChanges; ++change) {
    HANDLE file = openLockFile(name, reason);
    if (file == INVALID_HANDLE_VALUE)
      return nullptr;
    // The count is written into the file: never into one another name shares.
    BY_HANDLE_FILE_INFORMATION opened;
    std::string refusal = !GetFileInformationByHandle(file, &opened) ? reasonOf(GetLastError())
                          : opened.nNumberOfLinks > 1                ? kOtherNamesInPlace
                                                                     : std::string();
    if (!refusal.empty()) {
      reason = refusal;
      CloseHandle(file);
      return nullptr;
    }
    // The first byte stands for the whole file; a lock may lie past its end.
    OVERLAPPED origin = {};
    if (!LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &origin)) {
      DWORD error = GetLastError();
      attempt = error == ERROR_LOCK_VIOLATION || error == ERROR_IO_PENDING ? LockAttempt::Busy
                                                                           : LockAttempt::Failed;
      reason = reasonOf(error);
      if (attempt == LockAttempt::Busy)
        turn = readTurn(file);
      CloseHandle(file);
      return nullptr;
    }
    // Moved away or replaced between the open and the lock: another process
    // may hold the file there now, and that is the lock to take.
    if (!namesFile(name, file)) {
      CloseHandle(file);
      continue;
    }
    FileLock *lock = new (std::nothrow) FileLock{file, name};
    if (!lock) {
      reason = std::strerror(ENOMEM);
      CloseHandle(file);
      return nullptr;
    }
    turn = readTurn(file) + 1;
    writeTurn(file, turn);
    attempt = LockAttempt::Held;
    return lock;
  }
  attempt = LockAttempt::Busy;
  reason = "the lock file was removed or replaced while it was taken";
  return nullptr;
}

bool lockStillInPlace(const FileLock *lock) { return namesFile(lock->path, lock->file); }

bool followLinksWide(const char16_t *path, FollowedFile &file, std::string &) {
  std::wstring given = windowsPathOf(path);
  std::wstring resolved = given;
  HANDLE opened = CreateFileW(given.c_str(), FILE_READ_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  // What cannot be opened is left for its use to fail on; a file that is no
  // link keeps the name it was given.
  file.notRegular = false;
  if (opened != INVALID_HANDLE_VALUE) {
    std::wstring reached = finalPathOf(opened);
    if (!reached.empty() && !isEntryItself(opened, given))
      resolved = reached;
    BY_HANDLE_FILE_INFORMATION information;
    file.notRegular = GetFileType(opened) != FILE_TYPE_DISK ||
                      (GetFileInformationByHandle(opened, &information) &&
                       (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY));
    CloseHandle(opened);
  }
  file.path.assign(resolved.begin(), resolved.end());
  // Named as a user would write it: "\\?\C:\..." is "C:\...", "\\?\UNC\..." is "\\...".
  std::wstring shown = resolved;
  if (shown.rfind(L"\\\\?\\UNC\\", 0) == 0)
    shown = L"\\\\" + shown.substr(8);
  else if (shown.rfind(L"\\\\?\\", 0) == 0)
    shown = shown.substr(4);
  file.shown = shadelint::utf16ToUtf8(std::u16string(shown.begin(), shown.end()));
  return true;
}

bool followingLinksOpensFiles() { return true; }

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
  std::wstring name = windowsPathOf(path);
  std::FILE *stream = _wfopen(name.c_str(), L"rb");
  if (!stream) {
    int error = errno;
    missing = error == ENOENT;
    // The runtime finds a folder, or a link to one, only not to be read.
    DWORD attributes = error == EACCES ? GetFileAttributesW(name.c_str()) : 0;
    bool folder = attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
    reason = folder ? kNotRegularFile : std::strerror(error);
    return nullptr;
  }
  if (GetFileType(reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)))) != FILE_TYPE_DISK) {
    reason = kNotRegularFile;
    std::fclose(stream);
    return nullptr;
  }
  return stream;
}

FileReplacement *beginReplacementWide(const char16_t *target, std::string &reason,
                                      ReplacementDetour &detour) {
  detour = ReplacementDetour();
  std::wstring file = followLinks(windowsPathOf(target));
  DWORD attributes = GetFileAttributesW(file.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    DWORD error = GetLastError();
    if (error != ERROR_FILE_NOT_FOUND) {
      reason = reasonOf(error);
      return nullptr;
    }
    attributes = 0;
  } else if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
    reason = kNotRegularFile;
    return nullptr;
  } else if (attributes & FILE_ATTRIBUTE_READONLY) {
    reason = reasonOf(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  const std::wstring usual = file + L".new";
  std::wstring path;
  HANDLE made;
  std::string removed;
  for (int detourNumber = 0;; ++detourNumber) {
    path = detourNumber ? usual + L"." + std::to_wstring(detourNumber) : usual;
    DWORD error;
    made = createAfresh(path, error);
    std::string standing;
    if (made == INVALID_HANDLE_VALUE && isTaken(error)) {
      standing = clearPlace(path, removed);
      if (standing.empty()) {
        made = createAfresh(path, error);
        // Another handle on the removed file keeps its name a while.
        if (made == INVALID_HANDLE_VALUE && (isTaken(error) || error == ERROR_ACCESS_DENIED)) {
          standing = "a file still in the way after its removal";
          error = ERROR_FILE_EXISTS;
        }
      }
    }
    if (made != INVALID_HANDLE_VALUE)
      break;
    if (!isTaken(error)) {
      reason = reasonOf(error);
      return nullptr;
    }
    if (detour.what.empty())
      detour.what = standing;
    if (detourNumber == kReplacementDetours) {
      reason = noFreePlaceReason(utf8NameOf(usual), detour.what);
      return nullptr;
    }
  }
  if (path != usual) {
    detour.usual = utf8NameOf(usual);
    detour.used = utf8NameOf(path);
    detour.removed = removed;
  }
  int descriptor = _open_osfhandle(reinterpret_cast<intptr_t>(made), _O_WRONLY | _O_BINARY);
  FILE *stream = descriptor >= 0 ? _fdopen(descriptor, "wb") : nullptr;
  if (!stream) {
    reason = std::strerror(errno ? errno : ENOMEM);
    if (descriptor >= 0)
      _close(descriptor);
    else
      CloseHandle(made);
    DeleteFileW(path.c_str());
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

Commit commitReplacement(FileReplacement *replacement, std::string &reason,
                         const FileLock *heldLock) {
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
  bool lockTakenAway = !error && !systemError && heldLock && !lockStillInPlace(heldLock);
  // A program outside the lock (a virus scanner, an editor) may hold the old
  // file open for a moment; the move fails while it does.
  for (int attempt = 0; !error && !systemError && !lockTakenAway; ++attempt) {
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
  // The move is written through, the folder with it: nothing is left for a
  // power loss to undo.
  bool committed = !error && !systemError && !lockTakenAway;
  if (committed) {
    reason.clear();
  } else {
    reason = lockTakenAway ? "its lock was removed or replaced while it was held"
             : error       ? std::strerror(error)
                           : reasonOf(systemError);
    DeleteFileW(replacement->path.c_str());
  }
  delete replacement;
  return committed ? Commit::Done : lockTakenAway ? Commit::LockTakenAway : Commit::Failed;
}

void abandonReplacement(FileReplacement *replacement) {
  if (!replacement)
    return;
  fclose(replacement->stream);
  DeleteFileW(replacement->path.c_str());
  delete replacement;
}

} // namespace platform
