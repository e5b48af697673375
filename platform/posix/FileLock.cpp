#include "platform/FileLock.h"

#include "support/TextConversion.h"

#include <cerrno>
#include <cstdio>
#include <new>
#include <string>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace platform {

struct FileLock {
  int descriptor;
};

namespace {

std::string utf8PathOf(const char16_t *path) {
  std::string out = shadelint::utf16ToUtf8(path);
  for (char &c : out)
    if (c == '\\')
      c = '/';
  return out;
}

// fsync on a descriptor of its own: the writer has closed its stream by now.
bool syncFileToDisk(const std::string &path) {
  int descriptor = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (descriptor < 0)
    return false;
  bool synced = fsync(descriptor) == 0;
  return close(descriptor) == 0 && synced;
}

} // namespace

FileLock *lockFileWide(const char16_t *path) {
  // flock rather than fcntl: an fcntl lock is dropped when the process closes
  // any descriptor of the file, a reader's included.
  int descriptor =
      open(utf8PathOf(path).c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW, 0666);
  if (descriptor < 0)
    return nullptr;
  int locked;
  while ((locked = flock(descriptor, LOCK_EX)) != 0 && errno == EINTR) {
  }
  if (locked != 0) {
    close(descriptor);
    return nullptr;
  }
  FileLock *lock = new (std::nothrow) FileLock{descriptor};
  if (!lock)
    close(descriptor);
  return lock;
}

void unlockFile(FileLock *lock) {
  if (!lock)
    return;
  flock(lock->descriptor, LOCK_UN);
  close(lock->descriptor);
  delete lock;
}

bool replaceFileWide(const char16_t *replacement, const char16_t *target) {
  std::string from = utf8PathOf(replacement);
  return syncFileToDisk(from) && std::rename(from.c_str(), utf8PathOf(target).c_str()) == 0;
}

} // namespace platform
