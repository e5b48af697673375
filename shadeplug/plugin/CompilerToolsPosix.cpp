// The POSIX half of CompilerTools: temporary files and the system's texts.
#ifndef _WIN32

#include "plugin/CompilerTools.h"
#include "plugin/CompilerToolsSystem.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kld {

// Supplies the POSIX side of the temporary files and folders, plus process and error texts.
// createUniquely proposes names and calls the lambdas here, which create the file or folder and
// report whether to go on. A TempFile then owns both descriptor and name: write, truncate and
// readAll share the descriptor's one position, and the destructor removes the file. The text
// conversions change nothing here.
int currentProcessId() { return int(getpid()); }

int lastSystemError() { return errno; }

std::string systemErrorText(int code) { return std::strerror(code); }

std::string checkerTextAsUtf8(const std::string &text) { return text; }

std::string asCheckerTextReadsBack(const std::string &text) { return text; }

void undoConsoleLineEnds(std::string &) {}

std::string temporaryDirectory() {
  std::string directory;
  // TEMP wins over TMPDIR, and a variable set to nothing counts as unset.
  for (const char *name : {"TEMP", "TMPDIR"}) {
    const char *value = std::getenv(name);
    if (value && *value) {
      directory = value;
      break;
    }
  }
  if (directory.empty())
    directory = "/tmp";
  // "/tmp//" becomes "/tmp", while "/" alone stays.
  while (directory.size() > 1 && directory.back() == '/')
    directory.pop_back();
  return directory;
}

// Goes one level deep: rmdir removes only an empty folder, so one that holds a subfolder stays.
void removeTree(const std::string &path) {
  if (DIR *folder = opendir(path.c_str())) {
    while (dirent *entry = readdir(folder))
      if (entry->d_type != DT_DIR)
        unlinkat(dirfd(folder), entry->d_name, 0);
    closedir(folder);
  }
  rmdir(path.c_str());
}

TempFile::~TempFile() {
  // close() leaves -1 behind, so a descriptor closed early is not closed twice.
  if (m_Handle >= 0)
    ::close(int(m_Handle));
  unlink(m_Name.c_str());
}

std::unique_ptr<TempFile> makeTempFileName(const std::string &directory, std::string *reason) {
  std::unique_ptr<TempFile> file;
  createUniquely(
      directory,
      [&](const std::string &name) {
        // O_EXCL makes an existing name fail with EEXIST, which asks for another name, and
        // O_CLOEXEC keeps the descriptor out of programs started later.
        int fd = open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0) {
          file.reset(new TempFile(name, fd));
          return Creation::Created;
        }
        return errno == EEXIST ? Creation::Taken : Creation::Failed;
      },
      reason);
  return file;
}

std::unique_ptr<TempFolder> makeTempFolder(std::string *reason) {
  std::unique_ptr<TempFolder> folder;
  createUniquely(
      temporaryDirectory(),
      [&](const std::string &name) {
        if (mkdir(name.c_str(), 0700) == 0) {
          folder.reset(new TempFolder(name));
          return Creation::Created;
        }
        return errno == EEXIST ? Creation::Taken : Creation::Failed;
      },
      reason);
  return folder;
}

std::string TempFile::write(const char *bytes, size_t length, size_t &written) {
  written = 0;
  // A full disk or a file-size limit cuts a write short; the next one says
  // why.
  while (written < length) {
    ssize_t done = ::write(int(m_Handle), bytes + written, length - written);
    // A signal that came before any byte was written; the same part is tried again.
    if (done < 0 && errno == EINTR)
      continue;
    if (done < 0)
      return systemErrorText(errno);
    // No progress and no error would loop forever, so it is reported as a full disk.
    if (done == 0)
      return systemErrorText(ENOSPC);
    written += size_t(done);
  }
  return std::string();
}

void TempFile::close() {
  if (m_Handle >= 0)
    ::close(int(m_Handle));
  m_Handle = -1;
}

// ftruncate leaves the position where it was; without the seek the next write would leave a gap of
// zeros at the start.
bool TempFile::truncate() {
  return ftruncate(int(m_Handle), 0) == 0 && lseek(int(m_Handle), 0, SEEK_SET) == 0;
}

// The size comes from seeking to the end, so the position must go back to 0 before reading. An
// empty file gives an empty string, a failure gives nullopt.
std::optional<std::string> TempFile::readAll() {
  int fd = int(m_Handle);
  off_t size = lseek(fd, 0, SEEK_END);
  if (size < 0 || lseek(fd, 0, SEEK_SET) != 0)
    return std::nullopt;
  std::string text(size_t(size), '\0');
  size_t done = 0;
  while (done < text.size()) {
    ssize_t read = ::read(fd, text.data() + done, text.size() - done);
    if (read < 0 && errno == EINTR)
      continue;
    if (read < 0)
      return std::nullopt;
    // The file became shorter since it was measured; the text is cut to what was read.
    if (read == 0)
      break;
    done += size_t(read);
  }
  text.resize(done);
  return text;
}

} // namespace kld

#endif
