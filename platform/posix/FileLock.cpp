#include "platform/FileLock.h"
#include "../common/LockTurn.h"
#include "../common/ReplacementPlace.h"

#include "support/TextConversion.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

struct FileLock {
  int descriptor;
  std::string path;
};

struct FileReplacement {
  std::FILE *stream;
  std::string path;   // the new version
  std::string target; // the file it replaces
  int error;          // the first write's failure, 0 while none
};

namespace {

std::string utf8PathOf(const char16_t *path) {
  std::string out = shadelint::utf16ToUtf8(path);
  for (char &c : out)
    if (c == '\\')
      c = '/';
  return out;
}

// Follows `path`'s symbolic links to the file they lead to, which need not
// exist yet; false, with errno set, when they cannot be followed.
bool followLinks(std::string &path) {
  for (int hop = 0; hop < 40; ++hop) {
    struct stat status;
    if (lstat(path.c_str(), &status) != 0)
      return errno == ENOENT;
    if (!S_ISLNK(status.st_mode))
      return true;
    char next[4096];
    ssize_t length = readlink(path.c_str(), next, sizeof next);
    if (length < 0)
      return false;
    if (static_cast<size_t>(length) == sizeof next) {
      errno = ENAMETOOLONG;
      return false;
    }
    std::string followed(next, static_cast<size_t>(length));
    size_t slash = path.rfind('/');
    if (followed[0] != '/' && slash != std::string::npos)
      followed = path.substr(0, slash + 1) + followed;
    path = followed;
  }
  errno = ELOOP;
  return false;
}

// fsync on a descriptor of its own: the writer has closed its stream by now.
bool syncFileToDisk(const std::string &path) {
  int descriptor = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (descriptor < 0)
    return false;
  bool synced = fsync(descriptor) == 0;
  return close(descriptor) == 0 && synced;
}

// A rename lives in the folder: until the folder reaches the disk, a power
// loss can bring the old file back. File systems that cannot sync a folder
// (EINVAL) keep their renames by other means.
bool syncFolderOf(const std::string &path, int &error) {
  size_t slash = path.rfind('/');
  std::string folder =
      slash == std::string::npos ? std::string(".") : path.substr(0, slash ? slash : 1);
  int descriptor = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOCTTY);
  if (descriptor < 0) {
    error = errno;
    return false;
  }
  bool synced = fsync(descriptor) == 0 || errno == EINVAL;
  error = errno;
  close(descriptor);
  return synced;
}

// The reason a file that exists cannot be used as a regular file, or null.
const char *refusalOf(const struct stat &status) {
  return S_ISREG(status.st_mode) ? nullptr : kNotRegularFile;
}

// The last component of a path.
std::string nameOf(const std::string &path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string withReason(const char *what, int error) {
  return std::string(what) + " (" + std::strerror(error) + ")";
}

// Frees `path` for a new version: what stands there is removed when it is a
// file, a link (itself, never what it leads to) or an empty folder, and
// `removed` says which. Empty when the place is free; else what is left
// standing there.
std::string clearPlace(const std::string &path, std::string &removed) {
  removed.clear();
  // A place that cannot be looked at is left for the making to fail on.
  struct stat status;
  if (lstat(path.c_str(), &status) != 0)
    return std::string();
  if (S_ISREG(status.st_mode) || S_ISLNK(status.st_mode)) {
    bool link = S_ISLNK(status.st_mode);
    if (unlink(path.c_str()) == 0) {
      removed = link ? "a link" : "a file";
      return std::string();
    }
    if (errno == ENOENT)
      return std::string();
    return withReason(link ? "a link that cannot be removed" : "a file that cannot be removed",
                      errno);
  }
  if (S_ISDIR(status.st_mode)) {
    if (rmdir(path.c_str()) == 0) {
      removed = "an empty folder";
      return std::string();
    }
    if (errno == ENOENT)
      return std::string();
    if (errno == ENOTEMPTY || errno == EEXIST)
      return "a folder that is not empty";
    return withReason("a folder that cannot be removed", errno);
  }
  if (S_ISFIFO(status.st_mode))
    return "a FIFO";
  if (S_ISSOCK(status.st_mode))
    return "a socket";
  return "a device";
}

// 0 where the lock file holds no count yet.
uint64_t readTurn(int descriptor) {
  unsigned char bytes[kLockTurnBytes] = {};
  if (pread(descriptor, bytes, sizeof bytes, kLockTurnOffset) != sizeof bytes)
    return 0;
  return decodeLockTurn(bytes);
}

// A count that cannot be written only makes waiters give up sooner.
void writeTurn(int descriptor, uint64_t turn) {
  unsigned char bytes[kLockTurnBytes];
  encodeLockTurn(turn, bytes);
  ssize_t written = pwrite(descriptor, bytes, sizeof bytes, kLockTurnOffset);
  (void)written;
}

bool isSameFile(const struct stat &a, const struct stat &b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Whether `path` names the file open at `descriptor`.
bool namesFile(const std::string &path, int descriptor) {
  struct stat named, open;
  return lstat(path.c_str(), &named) == 0 && fstat(descriptor, &open) == 0 &&
         isSameFile(named, open);
}

// Takes both locks of the lock file without waiting: 0, or the error of the
// one that was refused (EWOULDBLOCK when held by another).
int lockWithoutWaiting(int descriptor) {
  int locked;
  while ((locked = flock(descriptor, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
  }
  if (locked != 0)
    return errno;
  // The record lock belongs to the open file, as the flock does: closing
  // another descriptor of the file never drops it. A kernel without such
  // locks (before Linux 3.15) still has the flock.
  struct flock firstByte = {};
  firstByte.l_type = F_WRLCK;
  firstByte.l_whence = SEEK_SET;
  firstByte.l_start = 0;
  firstByte.l_len = 1;
  while ((locked = fcntl(descriptor, F_OFD_SETLK, &firstByte)) != 0 && errno == EINTR) {
  }
  if (locked == 0 || errno == EINVAL)
    return 0;
  int error = errno == EACCES || errno == EAGAIN ? EWOULDBLOCK : errno;
  flock(descriptor, LOCK_UN);
  return error;
}

// How many times a lock file that goes away under the lock is tried again
// before the attempt counts as busy.
constexpr int kLockFileChanges = 3;

} // namespace

FileLock *tryLockFileWide(const char16_t *path, LockAttempt &attempt, std::string &reason,
                          uint64_t &turn) {
  attempt = LockAttempt::Failed;
  turn = 0;
  // flock rather than fcntl's process-wide record locks: such a lock is
  // dropped when the process closes any descriptor of the file, a reader's
  // included.
  std::string name = utf8PathOf(path);
  for (int change = 0; change < kLockFileChanges; ++change) {
    int descriptor = open(name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW, 0666);
    if (descriptor < 0) {
      int error = errno;
      struct stat status;
      if (error == ELOOP && lstat(name.c_str(), &status) == 0 && S_ISLNK(status.st_mode))
        reason = kLinkInPlace;
      else
        reason = error == EISDIR ? kNotRegularFile : std::strerror(error);
      return nullptr;
    }
    // The count is written into the file: never into one another name shares.
    struct stat status;
    const char *refusal = fstat(descriptor, &status) != 0 ? std::strerror(errno)
                          : status.st_nlink > 1           ? kOtherNamesInPlace
                                                          : nullptr;
    if (refusal) {
      reason = refusal;
      close(descriptor);
      return nullptr;
    }
    if (int error = lockWithoutWaiting(descriptor)) {
      attempt = error == EWOULDBLOCK ? LockAttempt::Busy : LockAttempt::Failed;
      reason = std::strerror(error);
      if (attempt == LockAttempt::Busy)
        turn = readTurn(descriptor);
      close(descriptor);
      return nullptr;
    }
    // Removed or replaced between the open and the lock: another process may
    // hold the file there now, and that is the lock to take.
    if (!namesFile(name, descriptor)) {
      close(descriptor);
      continue;
    }
    FileLock *lock = new (std::nothrow) FileLock{descriptor, name};
    if (!lock) {
      reason = std::strerror(ENOMEM);
      close(descriptor);
      return nullptr;
    }
    turn = readTurn(descriptor) + 1;
    writeTurn(descriptor, turn);
    attempt = LockAttempt::Held;
    return lock;
  }
  attempt = LockAttempt::Busy;
  reason = "the lock file was removed or replaced while it was taken";
  return nullptr;
}

bool lockStillInPlace(const FileLock *lock) { return namesFile(lock->path, lock->descriptor); }

void unlockFile(FileLock *lock) {
  if (!lock)
    return;
  flock(lock->descriptor, LOCK_UN);
  close(lock->descriptor);
  delete lock;
}

bool followLinksWide(const char16_t *path, FollowedFile &file, std::string &reason) {
  std::string followed = utf8PathOf(path);
  if (!followLinks(followed)) {
    reason = std::strerror(errno);
    return false;
  }
  file.path = shadelint::utf8ToUtf16(followed);
  file.shown = followed;
  struct stat status;
  file.notRegular = lstat(followed.c_str(), &status) == 0 && refusalOf(status);
  return true;
}

bool followingLinksOpensFiles() { return false; }

std::FILE *openRegularFileWide(const char16_t *path, bool &missing, std::string &reason) {
  std::string name = utf8PathOf(path);
  missing = false;
  // Looked at before it is opened: opening a device can itself act on it.
  struct stat status;
  if (stat(name.c_str(), &status) != 0) {
    missing = errno == ENOENT;
    reason = std::strerror(errno);
    return nullptr;
  }
  if (const char *refusal = refusalOf(status)) {
    reason = refusal;
    return nullptr;
  }
  // Without waiting, and looked at again: the name may lead elsewhere by now.
  int descriptor = open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (descriptor < 0) {
    missing = errno == ENOENT;
    reason = std::strerror(errno);
    return nullptr;
  }
  const char *refusal = fstat(descriptor, &status) != 0 ? std::strerror(errno) : refusalOf(status);
  int flags = refusal ? 0 : fcntl(descriptor, F_GETFL);
  if (!refusal && (flags < 0 || fcntl(descriptor, F_SETFL, flags & ~O_NONBLOCK) != 0))
    refusal = std::strerror(errno);
  std::FILE *stream = refusal ? nullptr : fdopen(descriptor, "rb");
  if (!stream) {
    reason = refusal ? refusal : std::strerror(errno);
    close(descriptor);
  }
  return stream;
}

FileReplacement *beginReplacementWide(const char16_t *target, std::string &reason,
                                      ReplacementDetour &detour) {
  detour = ReplacementDetour();
  std::string file = utf8PathOf(target);
  if (!followLinks(file)) {
    reason = std::strerror(errno);
    return nullptr;
  }
  // As Windows refuses a read-only file, whoever may write it: a file with no
  // write permission for anyone is kept as its owner made it. A device or a
  // FIFO is no file to replace.
  struct stat status;
  bool exists = stat(file.c_str(), &status) == 0;
  if (exists) {
    const char *refusal = refusalOf(status);
    if (!refusal && ((status.st_mode & 0222) == 0 || access(file.c_str(), W_OK) != 0))
      refusal = std::strerror(EACCES);
    if (refusal) {
      reason = refusal;
      return nullptr;
    }
  }
  const std::string usual = file + ".new";
  std::string path;
  std::string removed;
  for (int detourNumber = 0;; ++detourNumber) {
    path = detourNumber ? usual + "." + std::to_string(detourNumber) : usual;
    std::string standing = clearPlace(path, removed);
    if (standing.empty())
      break;
    if (detour.what.empty())
      detour.what = standing;
    if (detourNumber == kReplacementDetours) {
      reason = noFreePlaceReason(nameOf(usual), detour.what);
      return nullptr;
    }
  }
  if (path != usual) {
    detour.usual = nameOf(usual);
    detour.used = nameOf(path);
    detour.removed = removed;
  }
  // Made afresh, never through a link nor over what appeared meanwhile, with
  // the mode chosen here.
  int descriptor =
      open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, exists ? 0600 : 0666);
  // The new version is as private as the old one, never more open.
  if (descriptor >= 0 && exists && fchmod(descriptor, status.st_mode & 07777) != 0) {
    int error = errno;
    close(descriptor);
    unlink(path.c_str());
    errno = error;
    descriptor = -1;
  }
  std::FILE *stream = descriptor >= 0 ? fdopen(descriptor, "wb") : nullptr;
  if (!stream) {
    reason = std::strerror(errno);
    if (descriptor >= 0) {
      close(descriptor);
      unlink(path.c_str());
    }
    return nullptr;
  }
  FileReplacement *replacement = new (std::nothrow) FileReplacement{stream, path, file, 0};
  if (!replacement) {
    reason = std::strerror(ENOMEM);
    std::fclose(stream);
    unlink(path.c_str());
  }
  return replacement;
}

bool writeReplacement(FileReplacement *replacement, const void *bytes, size_t length) {
  if (replacement->error)
    return false;
  if (std::fwrite(bytes, 1, length, replacement->stream) == length)
    return true;
  replacement->error = errno ? errno : EIO;
  return false;
}

Commit commitReplacement(FileReplacement *replacement, std::string &reason,
                         const FileLock *heldLock) {
  int error = replacement->error;
  if (std::fflush(replacement->stream) != 0 && !error)
    error = errno;
  if (std::fclose(replacement->stream) != 0 && !error)
    error = errno;
  if (!error && !syncFileToDisk(replacement->path))
    error = errno;
  bool lockTakenAway = !error && heldLock && !lockStillInPlace(heldLock);
  if (!error && !lockTakenAway &&
      std::rename(replacement->path.c_str(), replacement->target.c_str()) != 0)
    error = errno;
  if (error || lockTakenAway) {
    reason =
        lockTakenAway ? "its lock was removed or replaced while it was held" : std::strerror(error);
    unlink(replacement->path.c_str());
  } else {
    int folderError = 0;
    reason.clear();
    if (!syncFolderOf(replacement->target, folderError))
      reason = std::strerror(folderError);
  }
  delete replacement;
  return lockTakenAway ? Commit::LockTakenAway : error ? Commit::Failed : Commit::Done;
}

void abandonReplacement(FileReplacement *replacement) {
  if (!replacement)
    return;
  std::fclose(replacement->stream);
  unlink(replacement->path.c_str());
  delete replacement;
}

} // namespace platform
