#include "plugin/CompilerTools.h"

#include "plugin/CompilerCgKLD.h"
#include "plugin/PluginState.h"
#include "runtime/FileUtilities.h"
#include "runtime/PathNameUtility.h"
#include "runtime/TextUtilities.h"
#include "runtime/UTF8.h"
#include "runtime/Word.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string_view>

#ifdef _WIN32
// clang-format off
#include <windows.h>
#include <sddl.h>
// clang-format on
#else
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
extern char **environ;
#endif

namespace kld {

namespace {

#ifdef _WIN32
const char kSeparator = '\\';
const char *const kCheckerPath = "/../Tools/Cg/shadelint.exe";
const char *const kPackingPreprocessorPath = "/shadeprep.exe";
#else
const char kSeparator = '/';
const char *const kCheckerPath = "/../Tools/Cg/shadelint";
const char *const kPackingPreprocessorPath = "/shadeprep";
#endif

int currentProcessId() {
#ifdef _WIN32
  return int(GetCurrentProcessId());
#else
  return int(getpid());
#endif
}

// Whether a child started at `start` has had its time.
bool isPastTimeLimit(std::chrono::steady_clock::time_point start, unsigned limitMilliseconds) {
  return limitMilliseconds != 0 &&
         std::chrono::steady_clock::now() - start >= std::chrono::milliseconds(limitMilliseconds);
}

std::string timeLimitText(unsigned limitMilliseconds) {
  return limitMilliseconds % 1000 == 0
             ? mirel::formatString("did not finish within %u seconds", limitMilliseconds / 1000)
             : mirel::formatString("did not finish within %u milliseconds", limitMilliseconds);
}

// Far beyond the text of any real shader, and within what the plug-in can
// copy the few times it does.
uint64_t gAnswerLimitBytes = 64 * 1024 * 1024;

// Where a search for a free unique number starts: it changes with the time,
// as the system's own temporary names do.
unsigned firstUniqueNumber() {
  auto ticks = std::chrono::steady_clock::now().time_since_epoch().count();
  unsigned unique = unsigned(ticks) & 0xFFFF;
  return unique ? unique : 1;
}

} // namespace

std::string temporaryDirectory() {
  std::string directory;
#ifdef _WIN32
  // As long as it is: the system's calls below take any length.
  auto fetch = [](auto call) {
    std::wstring value(MAX_PATH, L'\0');
    for (;;) {
      DWORD length = call(value.data(), DWORD(value.size()));
      if (length < value.size()) {
        value.resize(length);
        return value;
      }
      value.resize(length + 1);
    }
  };
  std::wstring wide = fetch(
      [](wchar_t *buffer, DWORD size) { return GetEnvironmentVariableW(L"TEMP", buffer, size); });
  if (wide.empty())
    wide = fetch([](wchar_t *buffer, DWORD size) { return GetTempPathW(size, buffer); });
  mirel::utf16ToUtf8String(reinterpret_cast<const uint16_t *>(wide.data()), int(wide.size()),
                           directory);
  // Keep the separator of a drive's root.
  while (directory.size() > 3 && (directory.back() == '/' || directory.back() == '\\'))
    directory.pop_back();
#else
  for (const char *name : {"TEMP", "TMPDIR"}) {
    const char *value = std::getenv(name);
    if (value && *value) {
      directory = value;
      break;
    }
  }
  if (directory.empty())
    directory = "/tmp";
  while (directory.size() > 1 && directory.back() == '/')
    directory.pop_back();
#endif
  return directory;
}

#ifdef _WIN32

namespace {

std::wstring wideOf(const std::string &text, UINT codePage) {
  std::wstring wide(
      size_t(MultiByteToWideChar(codePage, 0, text.data(), int(text.size()), nullptr, 0)), L'\0');
  MultiByteToWideChar(codePage, 0, text.data(), int(text.size()), wide.data(), int(wide.size()));
  return wide;
}

std::string utf8Of(const std::wstring &wide) {
  std::string text;
  mirel::utf16ToUtf8String(reinterpret_cast<const uint16_t *>(wide.data()), int(wide.size()), text);
  return text;
}

} // namespace

std::string checkerTextAsUtf8(const std::string &text) { return utf8Of(wideOf(text, CP_ACP)); }

std::string asCheckerTextReadsBack(const std::string &text) {
  // As the checker's console writer converts it: the code page's best fit.
  std::wstring wide = wideOf(text, CP_UTF8);
  std::string ansi(size_t(WideCharToMultiByte(CP_ACP, 0, wide.data(), int(wide.size()), nullptr, 0,
                                              nullptr, nullptr)),
                   '\0');
  WideCharToMultiByte(CP_ACP, 0, wide.data(), int(wide.size()), ansi.data(), int(ansi.size()),
                      nullptr, nullptr);
  return checkerTextAsUtf8(ansi);
}

#else

std::string checkerTextAsUtf8(const std::string &text) { return text; }

std::string asCheckerTextReadsBack(const std::string &text) { return text; }

#endif

std::string systemErrorText(int code) {
#ifdef _WIN32
  wchar_t *text = nullptr;
  DWORD length = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                    FORMAT_MESSAGE_IGNORE_INSERTS,
                                nullptr, DWORD(code), MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT),
                                reinterpret_cast<wchar_t *>(&text), 0, nullptr);
  std::string reason;
  if (length && text)
    mirel::utf16ToUtf8String(reinterpret_cast<const uint16_t *>(text), int(length), reason);
  if (text)
    LocalFree(text);
  while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r' ||
                             reason.back() == ' ' || reason.back() == '.'))
    reason.pop_back();
  return reason.empty() ? mirel::formatString("error %d", code) : reason;
#else
  return std::strerror(code);
#endif
}

namespace {

int lastSystemError() {
#ifdef _WIN32
  return int(GetLastError());
#else
  return errno;
#endif
}

} // namespace

namespace {

enum Creation { Created, Taken, Failed };

// Tries the system's kind of temporary names in `directory`, the prefix and a
// unique number, until `create` makes one that was not taken; the system's
// reason goes to `reason` when none is made.
void createUniquely(const std::string &directory,
                    const std::function<Creation(const std::string &)> &create,
                    std::string *reason) {
  std::string prefix = mirel::formatString("%x", unsigned(currentProcessId() & 0xfff));
  unsigned unique = firstUniqueNumber();
  for (unsigned attempt = 0; attempt < 0xFFFF; ++attempt) {
    std::string name = directory + kSeparator + prefix + mirel::formatString("%X", unique) + ".TMP";
    Creation creation = create(name);
    if (creation == Created)
      return;
    if (creation == Failed) {
      if (reason)
        *reason = systemErrorText(lastSystemError());
      return;
    }
    unique = unique % 0xFFFF + 1;
  }
  if (reason)
    *reason = "every name is taken";
}

// Removes a folder of ours with the files left in it: only the plug-in
// writes there, and only files.
void removeTree(const std::string &path) {
#ifdef _WIN32
  std::u16string wide;
  mirel::utf8ToWide(path, wide);
  std::wstring folder(wide.begin(), wide.end());
  WIN32_FIND_DATAW entry;
  HANDLE search = FindFirstFileW((folder + L"\\*").c_str(), &entry);
  if (search != INVALID_HANDLE_VALUE) {
    do {
      if (!(entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
        DeleteFileW((folder + L"\\" + entry.cFileName).c_str());
    } while (FindNextFileW(search, &entry));
    FindClose(search);
  }
  RemoveDirectoryW(folder.c_str());
#else
  if (DIR *folder = opendir(path.c_str())) {
    while (dirent *entry = readdir(folder))
      if (entry->d_type != DT_DIR)
        unlinkat(dirfd(folder), entry->d_name, 0);
    closedir(folder);
  }
  rmdir(path.c_str());
#endif
}

} // namespace

TempFolder::~TempFolder() { removeTree(m_Path); }

#ifdef _WIN32

namespace {

// The SID of the user the process runs as, in its text form.
std::string currentUserSid() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
    return std::string();
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<unsigned char> buffer(size ? size : 1);
  std::string text;
  if (GetTokenInformation(token, TokenUser, buffer.data(), size, &size)) {
    char *sid = nullptr;
    if (ConvertSidToStringSidA(reinterpret_cast<TOKEN_USER *>(buffer.data())->User.Sid, &sid)) {
      text = sid;
      LocalFree(sid);
    }
  }
  CloseHandle(token);
  return text;
}

std::wstring wideOf(const std::string &text) {
  std::u16string wide;
  mirel::utf8ToWide(text, wide);
  return std::wstring(wide.begin(), wide.end());
}

// Readable and writable by the user alone; what a folder holds inherits it.
class OwnerOnlySecurity {
public:
  explicit OwnerOnlySecurity(bool inherited) {
    std::string user = currentUserSid();
    const char *flags = inherited ? "OICI" : "";
    if (!user.empty())
      ConvertStringSecurityDescriptorToSecurityDescriptorA(
          ("D:P(A;" + std::string(flags) + ";FA;;;" + user + ")").c_str(), SDDL_REVISION_1,
          &m_Descriptor, nullptr);
    m_Attributes = {sizeof m_Attributes, m_Descriptor, FALSE};
  }
  ~OwnerOnlySecurity() {
    if (m_Descriptor)
      LocalFree(m_Descriptor);
  }
  OwnerOnlySecurity(const OwnerOnlySecurity &) = delete;
  OwnerOnlySecurity &operator=(const OwnerOnlySecurity &) = delete;
  SECURITY_ATTRIBUTES *attributes() { return m_Descriptor ? &m_Attributes : nullptr; }

private:
  PSECURITY_DESCRIPTOR m_Descriptor = nullptr;
  SECURITY_ATTRIBUTES m_Attributes{};
};

bool nameIsTaken(DWORD error) {
  return error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS;
}

} // namespace

TempFile::~TempFile() {
  if (m_Handle != intptr_t(INVALID_HANDLE_VALUE))
    CloseHandle(HANDLE(m_Handle));
  DeleteFileW(wideOf(m_Name).c_str());
}

std::unique_ptr<TempFile> makeTempFileName(const std::string &directory, std::string *reason) {
  OwnerOnlySecurity security(false);
  std::unique_ptr<TempFile> file;
  createUniquely(
      directory,
      [&](const std::string &name) {
        HANDLE handle =
            CreateFileW(wideOf(name).c_str(), GENERIC_READ | GENERIC_WRITE,
                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                        security.attributes(), CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (handle != INVALID_HANDLE_VALUE) {
          file.reset(new TempFile(name, intptr_t(handle)));
          return Created;
        }
        return nameIsTaken(GetLastError()) ? Taken : Failed;
      },
      reason);
  return file;
}

std::unique_ptr<TempFolder> makeTempFolder(std::string *reason) {
  OwnerOnlySecurity security(true);
  std::unique_ptr<TempFolder> folder;
  createUniquely(
      temporaryDirectory(),
      [&](const std::string &name) {
        if (CreateDirectoryW(wideOf(name).c_str(), security.attributes())) {
          folder.reset(new TempFolder(name));
          return Created;
        }
        return nameIsTaken(GetLastError()) ? Taken : Failed;
      },
      reason);
  return folder;
}

std::string TempFile::write(const char *bytes, size_t length, size_t &written) {
  written = 0;
  while (written < length) {
    DWORD done = 0;
    DWORD part = DWORD(std::min<size_t>(length - written, 1u << 30));
    if (!WriteFile(HANDLE(m_Handle), bytes + written, part, &done, nullptr))
      return systemErrorText(int(GetLastError()));
    if (done == 0)
      return systemErrorText(ERROR_DISK_FULL);
    written += done;
  }
  return std::string();
}

void TempFile::close() {
  if (m_Handle != intptr_t(INVALID_HANDLE_VALUE))
    CloseHandle(HANDLE(m_Handle));
  m_Handle = intptr_t(INVALID_HANDLE_VALUE);
}

bool TempFile::truncate() {
  HANDLE handle = HANDLE(m_Handle);
  return SetFilePointer(handle, 0, nullptr, FILE_BEGIN) != INVALID_SET_FILE_POINTER &&
         SetEndOfFile(handle);
}

std::optional<std::string> TempFile::readAll() {
  HANDLE handle = HANDLE(m_Handle);
  LARGE_INTEGER size;
  if (!GetFileSizeEx(handle, &size) ||
      SetFilePointer(handle, 0, nullptr, FILE_BEGIN) == INVALID_SET_FILE_POINTER)
    return std::nullopt;
  std::string text(size_t(size.QuadPart), '\0');
  DWORD read = 0;
  if (!text.empty() && !ReadFile(handle, text.data(), DWORD(text.size()), &read, nullptr))
    return std::nullopt;
  text.resize(read);
  return text;
}

#else

TempFile::~TempFile() {
  if (m_Handle >= 0)
    ::close(int(m_Handle));
  unlink(m_Name.c_str());
}

std::unique_ptr<TempFile> makeTempFileName(const std::string &directory, std::string *reason) {
  std::unique_ptr<TempFile> file;
  createUniquely(
      directory,
      [&](const std::string &name) {
        int fd = open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0) {
          file.reset(new TempFile(name, fd));
          return Created;
        }
        return errno == EEXIST ? Taken : Failed;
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
          return Created;
        }
        return errno == EEXIST ? Taken : Failed;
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
    if (done < 0 && errno == EINTR)
      continue;
    if (done < 0)
      return systemErrorText(errno);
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

bool TempFile::truncate() {
  return ftruncate(int(m_Handle), 0) == 0 && lseek(int(m_Handle), 0, SEEK_SET) == 0;
}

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
    if (read == 0)
      break;
    done += size_t(read);
  }
  text.resize(done);
  return text;
}

#endif

std::unique_ptr<TempFile> writeTempFile(const std::string &text, const std::string &directory,
                                        std::string *reason) {
  std::unique_ptr<TempFile> file = makeTempFileName(directory, reason);
  if (!file)
    return nullptr;
  size_t written = 0;
  std::string failure = file->write(text.data(), text.size(), written);
  if (!failure.empty()) {
    if (reason)
      *reason = failure;
    return nullptr;
  }
  // The checker opens it by name; nothing of ours holds it meanwhile.
  file->close();
  return file;
}

std::optional<std::string> readWholeFile(TempFile &file) { return file.readAll(); }

AnswerLimitOverride::AnswerLimitOverride(uint64_t bytes) : m_Saved(gAnswerLimitBytes) {
  gAnswerLimitBytes = bytes;
}

AnswerLimitOverride::~AnswerLimitOverride() { gAnswerLimitBytes = m_Saved; }

std::string checkerPath() { return pluginDirectory + kCheckerPath; }

std::string packingPreprocessorPath() { return pluginDirectory + kPackingPreprocessorPath; }

namespace {

// The process of a child and the pipe its output comes through.
class Child {
public:
  Child() = default;
  ~Child();
  Child(const Child &) = delete;
  Child &operator=(const Child &) = delete;

  // Starts the program, its output into the pipe when `capture` (its error
  // stream too when `withErrors`, else nowhere), in a process group of its
  // own that ends when the plug-in's process ends, and with `cpuSeconds` of
  // processor time when not 0. It is handed nothing else of the plug-in's.
  bool start(const std::string &exePath, const std::string &workingDirectory,
             const std::vector<std::string> &argv, bool capture, bool withErrors,
             unsigned cpuSeconds, ChildEnd *end);
  bool hasEnded();
  // What the pipe holds: `count` bytes to read, none yet, or none ever again
  // (every write end is closed, or the pipe cannot be looked at).
  enum PipeState { HasBytes, Empty, AtEnd };
  PipeState look(size_t &count);
  // Up to `size` bytes from the pipe; 0 at its end or on a failure.
  size_t read(char *buffer, size_t size);
  void kill();
  // Waits for the end and gives the exit code; an end that cannot be learnt
  // is a failure, never an exit code of 0.
  int32_t wait(ChildEnd *end);

private:
#ifdef _WIN32
  HANDLE m_Process = nullptr;
  HANDLE m_Job = nullptr;
  HANDLE m_ReadEnd = nullptr;
#else
  // Takes the program's status from the watcher (see runWatcher) when it has
  // come, or, with `block`, waits for it.
  void collect(bool block);

  pid_t m_Watcher = -1;
  int m_ReadEnd = -1;
  int m_StatusEnd = -1;
  bool m_Ended = false;
  // False when the watcher ended without the status.
  bool m_StatusKnown = false;
  int m_Status = 0;
#endif
};

#ifdef _WIN32

// Why CreateProcess refused, in the words a user acts on.
std::string startFailure(DWORD error) {
  if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)
    return "not found";
  return mirel::formatString("not runnable (error %lu: %s)", static_cast<unsigned long>(error),
                             systemErrorText(error).c_str());
}

// An exit code of the error severity is an exception that ended the process.
bool isExceptionCode(DWORD code) { return (code & 0xC0000000u) == 0xC0000000u; }

// A job that ends its processes when its last handle closes: the plug-in's
// own, which the system closes when the plug-in's process ends, however it
// ends.
HANDLE makeEndingJob(unsigned cpuSeconds) {
  HANDLE job = CreateJobObjectW(nullptr, nullptr);
  if (!job)
    return nullptr;
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (cpuSeconds) {
    limits.BasicLimitInformation.LimitFlags |= JOB_OBJECT_LIMIT_PROCESS_TIME;
    limits.BasicLimitInformation.PerProcessUserTimeLimit.QuadPart = LONGLONG(cpuSeconds) * 10000000;
  }
  if (!SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
    CloseHandle(job);
    return nullptr;
  }
  return job;
}

int gRefusedJobWays = 0;
ChildJobPlacement gLastJobPlacement = ChildJobPlacement::BornInJob;

// The failures of CreateProcess that no other way of starting mends.
bool isProgramFailure(DWORD error) {
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ||
         error == ERROR_BAD_EXE_FORMAT || error == ERROR_DIRECTORY;
}

Child::~Child() {
  if (m_ReadEnd)
    CloseHandle(m_ReadEnd);
  if (m_Process) {
    TerminateProcess(m_Process, 1);
    CloseHandle(m_Process);
  }
  if (m_Job)
    CloseHandle(m_Job);
}

bool Child::start(const std::string &exePath, const std::string &workingDirectory,
                  const std::vector<std::string> &argv, bool capture, bool withErrors,
                  unsigned cpuSeconds, ChildEnd *end) {
  auto fail = [&](const std::string &reason) {
    if (end) {
      end->how = ChildEnd::NotStarted;
      end->reason = reason;
    }
    return false;
  };
  HANDLE writeEnd = nullptr;
  if (capture) {
    SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
    if (!CreatePipe(&m_ReadEnd, &writeEnd, &inheritable, 0))
      return fail("not runnable (" + systemErrorText(GetLastError()) + ")");
    SetHandleInformation(m_ReadEnd, HANDLE_FLAG_INHERIT, 0);
  }
  // No job, where the system will not make one: the child still runs.
  m_Job = makeEndingJob(cpuSeconds);

  std::string commandLine = "\"" + exePath + "\" ";
  for (const std::string &argument : argv)
    commandLine += mirel::quoteCommandLineArgument(argument) + " ";
  std::wstring line = wideOf(commandLine);
  std::wstring directory = wideOf(workingDirectory);

  // Started suspended, so that it runs not a single instruction before it is
  // in its job, and with the pipe alone inherited, whatever else the engine
  // left inheritable; `inJob` has the system start it in the job (Windows 10
  // and later), so that no moment passes in which the engine could end and
  // leave it behind.
  auto create = [&](DWORD flags, bool inJob, PROCESS_INFORMATION &information) -> DWORD {
    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup.StartupInfo;
    flags |= CREATE_NEW_PROCESS_GROUP | CREATE_SUSPENDED | CREATE_UNICODE_ENVIRONMENT;
    if (writeEnd) {
      startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
      startup.StartupInfo.hStdInput = nullptr;
      startup.StartupInfo.hStdOutput = writeEnd;
      startup.StartupInfo.hStdError = withErrors ? writeEnd : nullptr;
    }
    HANDLE jobs[1] = {m_Job};
    HANDLE handles[1] = {writeEnd};
    std::vector<unsigned char> attributeStorage;
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 2, 0, &size);
    attributeStorage.resize(size);
    auto *list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attributeStorage.data());
    if (size && InitializeProcThreadAttributeList(list, 2, 0, &size)) {
      startup.lpAttributeList = list;
      flags |= EXTENDED_STARTUPINFO_PRESENT;
      startup.StartupInfo.cb = sizeof startup;
      if (inJob && !UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_JOB_LIST, jobs,
                                              sizeof jobs, nullptr, nullptr)) {
        DeleteProcThreadAttributeList(list);
        return ERROR_NOT_SUPPORTED;
      }
      if (writeEnd)
        UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles,
                                  sizeof handles, nullptr, nullptr);
    } else if (inJob) {
      return ERROR_NOT_SUPPORTED;
    }
    BOOL started =
        CreateProcessW(nullptr, line.data(), nullptr, nullptr, writeEnd != nullptr, flags, nullptr,
                       directory.c_str(), &startup.StartupInfo, &information);
    DWORD error = started ? 0 : GetLastError();
    if (startup.lpAttributeList)
      DeleteProcThreadAttributeList(startup.lpAttributeList);
    return error;
  };
  // Put in the job once started; false, and the child gone, when the system
  // refuses (an engine in a job of its own, before Windows 8).
  auto putInJob = [&](PROCESS_INFORMATION &information, bool refused) {
    if (!refused && AssignProcessToJobObject(m_Job, information.hProcess))
      return true;
    TerminateProcess(information.hProcess, 1);
    CloseHandle(information.hThread);
    CloseHandle(information.hProcess);
    return false;
  };

  // Into the job the first way the system allows; where the engine's job
  // allows none, the child runs without one.
  PROCESS_INFORMATION information{};
  DWORD error = ERROR_NOT_SUPPORTED;
  bool started = false;
  const ChildJobPlacement ways[] = {ChildJobPlacement::BornInJob, ChildJobPlacement::PutInJob,
                                    ChildJobPlacement::BrokeAwayIntoJob,
                                    ChildJobPlacement::WithoutJob};
  for (int way = 0; way < 4 && !started && !isProgramFailure(error); ++way) {
    ChildJobPlacement placement = ways[way];
    bool refused = way < gRefusedJobWays;
    if (placement == ChildJobPlacement::WithoutJob) {
      error = create(0, false, information);
      started = error == 0;
      if (started && m_Job) {
        CloseHandle(m_Job);
        m_Job = nullptr;
      }
    } else if (!m_Job || (refused && placement != ChildJobPlacement::PutInJob)) {
      continue;
    } else if (placement == ChildJobPlacement::BornInJob) {
      error = create(0, true, information);
      started = error == 0;
    } else {
      // Breaking away needs the engine's job to allow it.
      DWORD flags =
          placement == ChildJobPlacement::BrokeAwayIntoJob ? CREATE_BREAKAWAY_FROM_JOB : 0;
      error = create(flags, false, information);
      if (error == 0) {
        started = putInJob(information, refused);
        if (!started)
          error = ERROR_ACCESS_DENIED;
      }
    }
    if (started)
      gLastJobPlacement = placement;
  }
  // The child holds its own copy of the write end: the pipe ends with it.
  if (writeEnd)
    CloseHandle(writeEnd);
  if (!started)
    return fail(startFailure(error));
  m_Process = information.hProcess;
  ResumeThread(information.hThread);
  CloseHandle(information.hThread);
  return true;
}

bool Child::hasEnded() { return WaitForSingleObject(m_Process, 0) == WAIT_OBJECT_0; }

Child::PipeState Child::look(size_t &count) {
  DWORD available = 0;
  // A pipe whose write ends are all closed fails the peek once it is empty.
  if (!PeekNamedPipe(m_ReadEnd, nullptr, 0, nullptr, &available, nullptr))
    return AtEnd;
  count = available;
  return count ? HasBytes : Empty;
}

size_t Child::read(char *buffer, size_t size) {
  DWORD done = 0;
  if (!ReadFile(m_ReadEnd, buffer, DWORD(size), &done, nullptr))
    return 0;
  return done;
}

void Child::kill() {
  if (m_Job)
    TerminateJobObject(m_Job, 1);
  else
    TerminateProcess(m_Process, 1);
}

int32_t Child::wait(ChildEnd *end) {
  if (m_ReadEnd) {
    CloseHandle(m_ReadEnd);
    m_ReadEnd = nullptr;
  }
  WaitForSingleObject(m_Process, INFINITE);
  DWORD code = 1;
  GetExitCodeProcess(m_Process, &code);
  CloseHandle(m_Process);
  m_Process = nullptr;
  // Whatever the child started ends with the job.
  if (m_Job)
    CloseHandle(m_Job);
  m_Job = nullptr;
  if (end && isExceptionCode(code)) {
    end->how = ChildEnd::Crashed;
    end->reason =
        mirel::formatString("ended by exception 0x%08lX", static_cast<unsigned long>(code));
  }
  return int32_t(code);
}

void sleepOneMillisecond() { Sleep(1); }

#else

// argv for the system: the program, then the arguments, then null.
std::vector<char *> argumentVector(const std::string &exePath,
                                   const std::vector<std::string> &argv) {
  std::vector<char *> vector;
  vector.push_back(const_cast<char *>(exePath.c_str()));
  for (const std::string &argument : argv)
    vector.push_back(const_cast<char *>(argument.c_str()));
  vector.push_back(nullptr);
  return vector;
}

// A pipe whose two ends are close-on-exec and above the standard streams,
// wherever the engine left those closed: the child's set-up copies onto 0-2.
bool makePipe(int ends[2]) {
  if (pipe2(ends, O_CLOEXEC) != 0)
    return false;
  for (int i = 0; i < 2; ++i) {
    if (ends[i] > 2)
      continue;
    int moved = fcntl(ends[i], F_DUPFD_CLOEXEC, 3);
    int error = errno;
    close(ends[i]);
    ends[i] = moved;
    if (moved < 0) {
      if (ends[1 - i] >= 0)
        close(ends[1 - i]);
      ends[0] = ends[1] = -1;
      errno = error;
      return false;
    }
  }
  return true;
}

// Closes every descriptor from 3 on but the `count` in `kept` (-1 for none).
void closeDescriptorsBut(int *kept, int count) {
  auto closeRange = [](unsigned from, unsigned to) {
    if (from > to)
      return;
    if (close_range(from, to, 0) == 0)
      return;
    rlimit limit{};
    unsigned last = getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY
                        ? unsigned(std::min<rlim_t>(limit.rlim_cur, to))
                        : std::min(to, 65535u);
    for (unsigned fd = from; fd <= last; ++fd)
      close(int(fd));
  };
  // Ascending, in place: no allocation between fork and exec.
  for (int i = 1; i < count; ++i)
    for (int j = i; j > 0 && kept[j - 1] > kept[j]; --j)
      std::swap(kept[j - 1], kept[j]);
  unsigned from = 3;
  for (int i = 0; i < count; ++i) {
    if (kept[i] < int(from))
      continue;
    closeRange(from, unsigned(kept[i]) - 1);
    from = unsigned(kept[i]) + 1;
  }
  closeRange(from, ~0u);
}

// Tells the parent why the child could not start, and ends the child.
[[noreturn]] void failChild(int report, int error) {
  ssize_t ignored = ::write(report, &error, sizeof error);
  (void)ignored;
  _exit(127);
}

// What the program is started with, and the pipes between the processes.
struct ChildSetup {
  const char *exePath;
  char *const *argv;
  const char *workingDirectory;
  // The capture pipe's write end, or -1.
  int output;
  bool withErrors;
  unsigned cpuSeconds;
  // Write ends: why the program could not start, and how it ended.
  int report;
  int status;
};

// The program's side between fork and exec: system calls alone, as another
// thread of the engine may have held any lock at the fork. A failure is
// reported through `report` and ends the process.
[[noreturn]] void runProgram(const ChildSetup &setup, pid_t watcher) {
  // It ends with the watcher, and the watcher with the engine's thread.
  if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0)
    failChild(setup.report, errno);
  if (getppid() != watcher)
    _exit(127);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  signal(SIGPIPE, SIG_DFL);
  // Every descriptor copied to 0-2 lies above them (the parent made the pipes
  // so), so that no copy overwrites another's source, and each copy arrives
  // without close-on-exec, whatever of 0-2 the engine had open.
  int nothing = open("/dev/null", O_RDWR | O_CLOEXEC);
  if (nothing >= 0 && nothing <= 2)
    nothing = fcntl(nothing, F_DUPFD_CLOEXEC, 3);
  if (nothing < 0)
    failChild(setup.report, errno);
  dup2(nothing, 0);
  if (setup.output >= 0) {
    dup2(setup.output, 1);
    dup2(setup.withErrors ? setup.output : nothing, 2);
  }
  // The three streams and nothing else of the engine's.
  int kept[] = {setup.report};
  closeDescriptorsBut(kept, 1);
  if (setup.cpuSeconds) {
    rlimit limit{setup.cpuSeconds, setup.cpuSeconds + 1};
    setrlimit(RLIMIT_CPU, &limit);
  }
  if (setup.workingDirectory && chdir(setup.workingDirectory) != 0)
    failChild(setup.report, errno);
  execve(setup.exePath, setup.argv, environ);
  failChild(setup.report, errno);
}

// The watcher: a process of the plug-in's own between the engine and the
// program, which waits for the program and hands its status over. What the
// engine does with its children's ends (SIGCHLD ignored, which has the
// system discard them, or waitpid(-1) on a thread of its own) then decides
// only what becomes of the watcher, never whether the program's exit status
// is known. Watcher and program make a process group of their own.
[[noreturn]] void runWatcher(const ChildSetup &setup, pid_t engine) {
  if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0)
    failChild(setup.report, errno);
  if (getppid() != engine)
    _exit(127);
  setpgid(0, 0);
  struct sigaction byDefault {};
  byDefault.sa_handler = SIG_DFL;
  sigemptyset(&byDefault.sa_mask);
  sigaction(SIGCHLD, &byDefault, nullptr);
  int kept[] = {setup.output, setup.report, setup.status};
  closeDescriptorsBut(kept, 3);
  pid_t watcher = getpid();
  // No fork handlers: another thread of the engine may have held their locks.
  pid_t program = _Fork();
  if (program == 0)
    runProgram(setup, watcher);
  int error = errno;
  if (setup.output >= 0)
    close(setup.output);
  if (program < 0)
    failChild(setup.report, error);
  close(setup.report);
  int status;
  while (waitpid(program, &status, 0) < 0)
    if (errno != EINTR)
      _exit(127);
  ssize_t ignored = ::write(setup.status, &status, sizeof status);
  (void)ignored;
  _exit(0);
}

Child::~Child() {
  if (m_Watcher > 0 && !m_Ended) {
    kill();
    wait(nullptr);
  }
  for (int fd : {m_ReadEnd, m_StatusEnd})
    if (fd >= 0)
      close(fd);
}

bool Child::start(const std::string &exePath, const std::string &workingDirectory,
                  const std::vector<std::string> &argv, bool capture, bool withErrors,
                  unsigned cpuSeconds, ChildEnd *end) {
  auto fail = [&](int error) {
    if (end) {
      end->how = ChildEnd::NotStarted;
      end->reason = error == ENOENT ? std::string("not found")
                                    : "not runnable (" + systemErrorText(error) + ")";
    }
    return false;
  };
  int output[2] = {-1, -1};
  int report[2] = {-1, -1};
  int status[2] = {-1, -1};
  auto closeEnds = [](int ends[2]) {
    for (int i = 0; i < 2; ++i)
      if (ends[i] >= 0)
        close(ends[i]);
  };
  if ((capture && !makePipe(output)) || !makePipe(report) || !makePipe(status)) {
    int error = errno;
    closeEnds(output);
    closeEnds(report);
    closeEnds(status);
    return fail(error);
  }
  std::vector<char *> vector = argumentVector(exePath, argv);
  ChildSetup setup{
      exePath.c_str(), vector.data(), workingDirectory == "." ? nullptr : workingDirectory.c_str(),
      output[1],       withErrors,    cpuSeconds,
      report[1],       status[1]};
  pid_t engine = getpid();
  m_Watcher = fork();
  if (m_Watcher == 0)
    runWatcher(setup, engine);
  int forkError = errno;
  for (int fd : {output[1], report[1], status[1]})
    if (fd >= 0)
      close(fd);
  m_ReadEnd = output[0];
  m_StatusEnd = status[0];
  if (m_Watcher < 0) {
    close(report[0]);
    return fail(forkError);
  }
  // Nothing comes through once exec succeeded: the descriptor closed there.
  int error = 0;
  ssize_t got;
  do
    got = ::read(report[0], &error, sizeof error);
  while (got < 0 && errno == EINTR);
  close(report[0]);
  if (got == ssize_t(sizeof error)) {
    wait(nullptr);
    return fail(error);
  }
  return true;
}

void Child::collect(bool block) {
  if (!block) {
    pollfd status{m_StatusEnd, POLLIN, 0};
    if (poll(&status, 1, 0) <= 0)
      return;
  }
  // The watcher writes the status whole, or ends without it.
  int status = 0;
  ssize_t got;
  do
    got = ::read(m_StatusEnd, &status, sizeof status);
  while (got < 0 && errno == EINTR);
  m_Ended = true;
  m_StatusKnown = got == ssize_t(sizeof status);
  m_Status = status;
  // The watcher ends now. Unless the engine has already taken its end, it is
  // taken here; what it was says nothing of the program.
  int ignored;
  while (waitpid(m_Watcher, &ignored, 0) < 0 && errno == EINTR) {
  }
}

bool Child::hasEnded() {
  if (!m_Ended)
    collect(false);
  return m_Ended;
}

Child::PipeState Child::look(size_t &count) {
  int available = 0;
  if (ioctl(m_ReadEnd, FIONREAD, &available) != 0)
    return AtEnd;
  count = size_t(available);
  if (count)
    return HasBytes;
  pollfd pipe{m_ReadEnd, POLLIN, 0};
  if (poll(&pipe, 1, 0) < 0)
    return errno == EINTR ? Empty : AtEnd;
  return pipe.revents & (POLLHUP | POLLERR | POLLNVAL) ? AtEnd : Empty;
}

size_t Child::read(char *buffer, size_t size) {
  ssize_t done;
  do
    done = ::read(m_ReadEnd, buffer, size);
  while (done < 0 && errno == EINTR);
  return done > 0 ? size_t(done) : 0;
}

void Child::kill() {
  if (!m_Ended && ::kill(-m_Watcher, SIGKILL) != 0)
    ::kill(m_Watcher, SIGKILL);
}

int32_t exitCodeOf(int status, ChildEnd *end) {
  if (WIFEXITED(status))
    return WEXITSTATUS(status);
  if (end && WIFSIGNALED(status)) {
    end->how = ChildEnd::Crashed;
    const char *name = strsignal(WTERMSIG(status));
    end->reason =
        mirel::formatString("ended by signal %d (%s)", WTERMSIG(status), name ? name : "unknown");
  }
  // Killed by a signal: the shell's number for it, never 0.
  return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : 1;
}

int32_t Child::wait(ChildEnd *end) {
  if (m_ReadEnd >= 0) {
    close(m_ReadEnd);
    m_ReadEnd = -1;
  }
  if (!m_Ended)
    collect(true);
  if (!m_StatusKnown) {
    if (end) {
      end->how = ChildEnd::Unknown;
      end->reason = "ended, but how is not known: the process that watched it was ended";
    }
    return 1;
  }
  return exitCodeOf(m_Status, end);
}

void sleepOneMillisecond() {
  timespec duration{0, 1000000};
  nanosleep(&duration, nullptr);
}

#endif

// The processor time of a child that has `limitMilliseconds` of wall time:
// its own limit, should the plug-in not be there to end it.
unsigned cpuSecondsFor(unsigned limitMilliseconds) {
  return limitMilliseconds ? limitMilliseconds / 1000 + 2 : 0;
}

std::string sizeText(uint64_t bytes) {
  return bytes % (1024 * 1024) == 0
             ? mirel::formatString("%llu MiB", static_cast<unsigned long long>(bytes >> 20))
             : mirel::formatString("%llu bytes", static_cast<unsigned long long>(bytes));
}

} // namespace

#ifdef _WIN32

ChildJobRefusalOverride::ChildJobRefusalOverride(int refusedWays) : m_Saved(gRefusedJobWays) {
  gRefusedJobWays = refusedWays;
}

ChildJobRefusalOverride::~ChildJobRefusalOverride() { gRefusedJobWays = m_Saved; }

ChildJobPlacement ChildJobRefusalOverride::lastPlacement() const { return gLastJobPlacement; }

#endif

int32_t spawnCapturedStreams(const std::string &exePath, const std::string &workingDirectory,
                             const std::vector<std::string> &argv, TempFile &output,
                             bool withErrors, ChildEnd *end, unsigned timeLimitMilliseconds) {
  output.truncate();
  Child child;
  if (!child.start(exePath, workingDirectory, argv, true, withErrors,
                   cpuSecondsFor(timeLimitMilliseconds), end))
    return -1;

  // How the capture stopped early, when it did.
  ChildEnd stopped;
  char buffer[4096];
  uint64_t total = 0;
  auto start = std::chrono::steady_clock::now();
  for (;;) {
    // Whether the child had ended before the pipe is looked at: its last
    // bytes are then all in the pipe.
    bool ended = child.hasEnded();
    if (!ended && isPastTimeLimit(start, timeLimitMilliseconds)) {
      stopped.how = ChildEnd::TimedOut;
      stopped.reason = timeLimitText(timeLimitMilliseconds);
      break;
    }
    size_t waiting = 0;
    Child::PipeState pipe = child.look(waiting);
    if (pipe != Child::HasBytes) {
      // Past the pipe's end nothing more comes, ended or not; a child with a
      // time limit is still watched until it ends.
      if (ended || (pipe == Child::AtEnd && timeLimitMilliseconds == 0))
        break;
      sleepOneMillisecond();
      continue;
    }
    size_t read = child.read(buffer, sizeof buffer);
    if (read == 0)
      break;
    total += read;
    if (total > gAnswerLimitBytes) {
      stopped.how = ChildEnd::TooLarge;
      stopped.reason = "gave an answer of more than " + sizeText(gAnswerLimitBytes);
      break;
    }
    // A write cut short says why; that is the report, not an assertion.
    size_t written = 0;
    std::string failure = output.write(buffer, read, written);
    if (!failure.empty()) {
      stopped.how = ChildEnd::Unwritten;
      stopped.reason = failure;
      break;
    }
  }
  if (stopped.how != ChildEnd::Exited)
    child.kill();
  int32_t code = child.wait(end);
  if (end && stopped.how != ChildEnd::Exited)
    *end = stopped;
  return code;
}

int32_t spawnProcess(const std::string &exePath, const std::string &workingDirectory,
                     const std::vector<std::string> &argv) {
  Child child;
  if (!child.start(exePath, workingDirectory, argv, false, false, 0, nullptr))
    return -1;
  return child.wait(nullptr);
}

int32_t spawnCaptured(const std::string &exePath, const std::string &workingDirectory,
                      const std::vector<std::string> &argv, TempFile &output) {
  return spawnCapturedStreams(exePath, workingDirectory, argv, output, true);
}

void buildCheckerArguments(const ShaderCompileRequest &request, const std::string &inputPath,
                           std::vector<std::string> &arguments) {
  const SharedShaderInput &input = *request.global;
  arguments.push_back("-profile");
  arguments.push_back(input.programType == kProgramVertex ? "orv_vp_hxt4" : "orv_fp_hxt4");
  for (const EngineString &directory : input.includeDirectories)
    arguments.push_back("-I" + directory.str());
  for (const ShaderDefine &define : request.defines)
    arguments.push_back("-D" + define.first.str() + "=" + define.second.str());
  arguments.push_back("-DSHADER_API_KLD");
  arguments.push_back("-DSHADER_API_MOBILE");
  arguments.push_back(std::string("-D") + pluginRecord->platformDefine);
  arguments.push_back("-entry");
  arguments.push_back(input.entryNames[input.programType].str());
  arguments.push_back(inputPath);
}

int32_t runChecker(const std::vector<std::string> &arguments, TempFile &output, ChildEnd *end) {
  return spawnCapturedStreams(checkerPath(), ".", arguments, output, true, end);
}

void replaceAll(std::string &text, const std::string &from, const std::string &to) {
  if (from.empty())
    return;
  size_t at = text.find(from);
  if (at == std::string::npos)
    return;
  // One pass into a new text: replacing in place moves the rest at every match.
  std::string replaced;
  replaced.reserve(text.size());
  size_t done = 0;
  for (; at != std::string::npos; at = text.find(from, done)) {
    replaced.append(text, done, at - done);
    replaced += to;
    done = at + from.size();
  }
  replaced.append(text, done, std::string::npos);
  text.swap(replaced);
}

bool hasErrors(const ShaderDiagnosticSet &set) {
  for (const ShaderDiagnostic &diagnostic : set)
    if (!diagnostic.isWarning)
      return true;
  return false;
}

namespace {

// The prelude is not the user's: the checker counts the shader's own lines.
const char *const kSourceLineReset = "#line 1\n";

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Where the place "(LINE,COLUMN)" of a line starts when it closes the line or
// is followed by " : ": a located message, a note, or a macro or include step
// leading to one. The file the line names stands before it.
size_t placeOpening(std::string_view line) {
  for (size_t open = line.find('('); open != std::string::npos; open = line.find('(', open + 1)) {
    size_t at = open + 1;
    size_t digits = at;
    while (at < line.size() && isDigit(line[at]))
      ++at;
    if (at == digits || at >= line.size() || line[at] != ',')
      continue;
    digits = ++at;
    while (at < line.size() && isDigit(line[at]))
      ++at;
    if (at == digits || at >= line.size() || line[at] != ')')
      continue;
    if (at + 1 == line.size() || line.compare(at + 1, 3, " : ") == 0)
      return open;
  }
  return std::string::npos;
}

bool namesAPlace(const std::string &line) { return placeOpening(line) != std::string::npos; }

void reportCheckerEnd(ShaderCompileRequest &request, const ChildEnd &end) {
  if (end.how == ChildEnd::Unwritten) {
    reportTempFailure(request.errors, "cannot write the shader checker's output", end.reason);
    return;
  }
  const char *what = end.how == ChildEnd::NotStarted ? "cannot be started: " : "";
  addDiagnostic(request.errors,
                std::string(pluginRecord->platformName) + ": the shader checker " + checkerPath() +
                    " " + what + end.reason,
                0, false, kShaderDiagnosticPlatform);
}

// A checker that failed without a word would leave the engine with no result
// and no reason.
void reportSilentFailure(ShaderCompileRequest &request, int32_t exitCode) {
  addDiagnostic(request.errors,
                mirel::formatString("%s: the shader checker %s exited with code %d and printed "
                                    "nothing",
                                    pluginRecord->platformName, checkerPath().c_str(), exitCode),
                0, false, kShaderDiagnosticPlatform);
}

bool isBlank(const std::string &text) {
  for (char c : text)
    if (!mirel::isWhiteSpaceChar(c))
      return false;
  return true;
}

// Messages the engine cannot place go to the shader's first line, so that a
// failed check never ends without a word.
void reportUnplacedMessages(ShaderCompileRequest &request, const std::string &output,
                            const std::string &sourcePath) {
  for (const std::string &line : unplacedMessages(output)) {
    bool isWarning = line.rfind("warning ", 0) == 0;
    request.errors.insert(ShaderDiagnostic(line, sourcePath, 1, isWarning, request.api));
  }
}

} // namespace

void placesToBackslashes(std::string &text) {
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos)
      end = text.size();
    std::string_view line(text.data() + start, end - start);
    if (!line.empty() && line.back() == '\r')
      line.remove_suffix(1);
    // Source and marker lines are indented: they are the shader's text.
    size_t open = line.empty() || line[0] == ' ' ? std::string::npos : placeOpening(line);
    for (size_t i = 0; open != std::string::npos && i < open; ++i)
      if (text[start + i] == '/')
        text[start + i] = '\\';
    start = end + 1;
  }
}

std::vector<std::string> unplacedMessages(const std::string &output) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < output.size()) {
    size_t end = output.find('\n', start);
    if (end == std::string::npos)
      end = output.size();
    std::string line = output.substr(start, end - start);
    start = end + 1;
    if (!line.empty() && line.back() == '\r')
      line.pop_back();
    // Source and marker lines are indented; they belong to a placed message.
    if (line.empty() || line[0] == ' ' || namesAPlace(line))
      continue;
    lines.push_back(line);
  }
  return lines;
}

void reportTempFailure(ShaderDiagnosticSet &errors, const std::string &what,
                       const std::string &reason) {
  addDiagnostic(errors,
                std::string(pluginRecord->platformName) + ": " + what + " in TEMP (" +
                    temporaryDirectory() + "): " + reason,
                0, false, kShaderDiagnosticPlatform);
}

std::optional<CheckedSource> writeCheckedSource(ShaderCompileRequest &request) {
  CheckedSource source;
  std::string reason;
  source.folder = makeTempFolder(&reason);
  if (!source.folder) {
    reportTempFailure(request.errors, "cannot create a folder for the shader checker", reason);
    return std::nullopt;
  }
  source.file = writeTempFile(ShaderPrelude + kSourceLineReset + shaderSource(request),
                              source.folder->path(), &reason);
  if (!source.file) {
    reportTempFailure(request.errors, "cannot write the shader for the checker", reason);
    return std::nullopt;
  }
  // The checker names its input as it was given: on Windows with '\'.
  source.name = source.file->name();
#ifdef _WIN32
  mirel::toBackslashes(source.name);
#endif
  return source;
}

bool checkWithShadelint(ShaderCompileRequest &request) {
  std::optional<CheckedSource> source = writeCheckedSource(request);
  return source && checkWithShadelint(request, *source);
}

bool checkWithShadelint(ShaderCompileRequest &request, const CheckedSource &source) {
  const SharedShaderInput &input = *request.global;
  std::string reason;
  std::unique_ptr<TempFile> checkerOutput = makeTempFileName(source.folder->path(), &reason);
  if (!checkerOutput) {
    reportTempFailure(request.errors, "cannot write the shader checker's output", reason);
    return false;
  }

  // Both names are compared in the form the checker prints.
  const std::string &inputName = source.name;
  std::string sourcePath = input.sourcePath.str();
#ifdef _WIN32
  mirel::toBackslashes(sourcePath);
#endif

  std::vector<std::string> arguments;
  buildCheckerArguments(request, inputName, arguments);
  ChildEnd end;
  int32_t exitCode = runChecker(arguments, *checkerOutput, &end);
  std::optional<std::string> output = readWholeFile(*checkerOutput);
  checkerOutput.reset();
  if (end.how != ChildEnd::Exited)
    reportCheckerEnd(request, end);
  // A run stopped half-way judged nothing.
  if (end.how == ChildEnd::Unwritten || end.how == ChildEnd::TooLarge)
    return false;
  if (end.how == ChildEnd::NotStarted || !output)
    return end.how == ChildEnd::Exited && exitCode == 0;

  // The engine's text is UTF-8, and the names the checker prints in it read
  // as the engine gave them, where a code page made something else of them:
  // its copy's as the shader's path, an include folder's as the folder.
  EngineString text(checkerTextAsUtf8(*output));
  replaceAll(text.str(), asCheckerTextReadsBack(inputName), sourcePath);
  for (const EngineString &directory : input.includeDirectories) {
    std::string seen = asCheckerTextReadsBack(directory.str());
    if (seen != directory.str())
      replaceAll(text.str(), seen, directory.str());
  }
#ifdef _WIN32
  // The checker joins an include directory and a header's name with '/'.
  placesToBackslashes(text.str());
#endif
  EngineString entryName = input.entryNames[input.programType];
  EngineString fatalMarker(") : fatal error ");
  EngineString errorMarker(") : error ");
  pluginRecord->parseOutput(text, false, fatalMarker, entryName, input.parseArgument, request.api,
                            &request.errors, 0);
  pluginRecord->parseOutput(text, false, errorMarker, entryName, input.parseArgument, request.api,
                            &request.errors, 0);
  bool passed = end.how == ChildEnd::Exited && exitCode == 0 && !hasErrors(request.errors);
  if (!passed) {
    EngineString warningMarker(") : warning ");
    pluginRecord->parseOutput(text, true, warningMarker, entryName, input.parseArgument,
                              request.api, &request.errors, 0);
    reportUnplacedMessages(request, text.str(), sourcePath);
    if (end.how == ChildEnd::Exited && exitCode != 0 && isBlank(text.str()))
      reportSilentFailure(request, exitCode);
  }
  return passed;
}

std::vector<std::string> dependencyRuleHeaders(const std::string &rules) {
  std::vector<std::string> headers;
  // The first line is the rule; each header then has a line "NAME:" of its
  // own, after an empty one.
  size_t start = rules.find('\n');
  while (start != std::string::npos && start < rules.size()) {
    size_t end = rules.find('\n', start + 1);
    std::string line = rules.substr(start + 1, end == std::string::npos ? end : end - start - 1);
    if (!line.empty() && line.back() == '\r')
      line.pop_back();
    if (line.size() > 1 && line.back() == ':')
      headers.push_back(line.substr(0, line.size() - 1));
    start = end;
  }
  return headers;
}

std::optional<std::string> preprocessWithShadelint(ShaderCompileRequest &request,
                                                   const CheckedSource &source,
                                                   std::vector<std::string> *headers) {
  auto fail = [&](const std::string &reason) -> std::optional<std::string> {
    addDiagnostic(request.errors,
                  std::string(pluginRecord->platformName) +
                      ": preprocessing the shader source for the device failed: the shader "
                      "checker " +
                      checkerPath() + " " + reason,
                  0, false, kShaderDiagnosticPlatform);
    return std::nullopt;
  };
  std::string reason;
  std::unique_ptr<TempFile> text = makeTempFileName(source.folder->path(), &reason);
  if (!text) {
    reportTempFailure(request.errors, "cannot write the preprocessed shader", reason);
    return std::nullopt;
  }
  // The headers it reads, by the names it opens them by, in a make rule.
  std::unique_ptr<TempFile> rules = makeTempFileName(source.folder->path(), &reason);
  if (!rules) {
    reportTempFailure(request.errors, "cannot write the preprocessed shader", reason);
    return std::nullopt;
  }
  std::vector<std::string> arguments;
  buildCheckerArguments(request, source.name, arguments);
  arguments.insert(arguments.end() - 1, {"-E", "-P", "-MD", "-MP", "-MF", rules->name()});
  // Its messages were the check's; the text alone is wanted here.
  ChildEnd end;
  int32_t exitCode = spawnCapturedStreams(checkerPath(), ".", arguments, *text, false, &end);
  std::optional<std::string> output = readWholeFile(*text);
  if (headers)
    *headers = dependencyRuleHeaders(readWholeFile(*rules).value_or(std::string()));
  if (end.how == ChildEnd::NotStarted)
    return fail("cannot be started: " + end.reason);
  if (end.how == ChildEnd::Unwritten) {
    reportTempFailure(request.errors, "cannot write the preprocessed shader", end.reason);
    return std::nullopt;
  }
  if (end.how != ChildEnd::Exited)
    return fail(end.reason);
  if (exitCode != 0)
    return fail(mirel::formatString("exited with code %d", exitCode));
  if (!output)
    return fail("gave no answer");
  return output;
}

std::string joinPlatformNames() {
  std::string joined;
  for (int32_t i = 0; i < pluginRecord->platformNameCount; ++i) {
    if (i)
      joined += ", ";
    joined += mirel::toLowerString(pluginRecord->platformNames[i]);
  }
  return joined;
}

bool findPlatformName(const std::string &name) {
  for (int32_t i = 0; i < pluginRecord->platformNameCount; ++i)
    if (mirel::compareIgnoreCase(pluginRecord->platformNames[i], name.c_str()) == 0)
      return true;
  return false;
}

} // namespace kld
