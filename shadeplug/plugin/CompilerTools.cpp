#include "plugin/CompilerTools.h"

#include "plugin/CompilerCgKLD.h"
#include "plugin/PluginState.h"
#include "runtime/FileUtilities.h"
#include "runtime/LogAssert.h"
#include "runtime/PathNameUtility.h"
#include "runtime/TextUtilities.h"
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
#include <cerrno>
#include <csignal>
#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
extern char **environ;
#endif

namespace kld {

namespace {

const char *const kUnit = "PlatformDependent/KLD/Tessaro/PlatformPlugin/CompilerTools";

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

void noteTimeOut(ChildEnd *end, unsigned limitMilliseconds) {
  if (!end)
    return;
  end->how = ChildEnd::TimedOut;
  end->reason =
      limitMilliseconds % 1000 == 0
          ? mirel::formatString("did not finish within %u seconds", limitMilliseconds / 1000)
          : mirel::formatString("did not finish within %u milliseconds", limitMilliseconds);
}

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
  char buffer[MAX_PATH + 1] = {};
  DWORD length = GetEnvironmentVariableA("TEMP", buffer, sizeof buffer);
  if (length == 0 || length > MAX_PATH)
    length = GetTempPathA(sizeof buffer, buffer);
  directory.assign(buffer, length <= MAX_PATH ? length : 0);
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
#endif
  while (directory.size() > 1 && (directory.back() == '/' || directory.back() == '\\'))
    directory.pop_back();
  return directory;
}

namespace {

enum Creation { Created, Taken, Failed };

// Tries the system's kind of temporary names in `directory`, the prefix and a
// unique number, until `create` makes one that was not taken.
void createUniquely(const std::string &directory,
                    const std::function<Creation(const std::string &)> &create) {
  std::string prefix = mirel::formatString("%x", unsigned(currentProcessId() & 0xfff));
  unsigned unique = firstUniqueNumber();
  for (unsigned attempt = 0; attempt < 0xFFFF; ++attempt) {
    std::string name = directory + kSeparator + prefix + mirel::formatString("%X", unique) + ".TMP";
    if (create(name) != Taken)
      return;
    unique = unique % 0xFFFF + 1;
  }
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

std::unique_ptr<TempFile> makeTempFileName(const std::string &directory) {
  OwnerOnlySecurity security(false);
  std::unique_ptr<TempFile> file;
  createUniquely(directory, [&](const std::string &name) {
    HANDLE handle = CreateFileW(wideOf(name).c_str(), GENERIC_READ | GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                security.attributes(), CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle != INVALID_HANDLE_VALUE) {
      file.reset(new TempFile(name, intptr_t(handle)));
      return Created;
    }
    return nameIsTaken(GetLastError()) ? Taken : Failed;
  });
  return file;
}

std::unique_ptr<TempFolder> makeTempFolder() {
  OwnerOnlySecurity security(true);
  std::unique_ptr<TempFolder> folder;
  createUniquely(temporaryDirectory(), [&](const std::string &name) {
    if (CreateDirectoryW(wideOf(name).c_str(), security.attributes())) {
      folder.reset(new TempFolder(name));
      return Created;
    }
    return nameIsTaken(GetLastError()) ? Taken : Failed;
  });
  return folder;
}

bool TempFile::write(const char *bytes, size_t length, size_t &written) {
  DWORD done = 0;
  BOOL ok = WriteFile(HANDLE(m_Handle), bytes, DWORD(length), &done, nullptr);
  written = done;
  return ok != FALSE;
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

std::unique_ptr<TempFile> makeTempFileName(const std::string &directory) {
  std::unique_ptr<TempFile> file;
  createUniquely(directory, [&](const std::string &name) {
    int fd = open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) {
      file.reset(new TempFile(name, fd));
      return Created;
    }
    return errno == EEXIST ? Taken : Failed;
  });
  return file;
}

std::unique_ptr<TempFolder> makeTempFolder() {
  std::unique_ptr<TempFolder> folder;
  createUniquely(temporaryDirectory(), [&](const std::string &name) {
    if (mkdir(name.c_str(), 0700) == 0) {
      folder.reset(new TempFolder(name));
      return Created;
    }
    return errno == EEXIST ? Taken : Failed;
  });
  return folder;
}

bool TempFile::write(const char *bytes, size_t length, size_t &written) {
  written = 0;
  ssize_t done;
  do
    done = ::write(int(m_Handle), bytes, length);
  while (done < 0 && errno == EINTR);
  if (done < 0)
    return false;
  // A full disk or a file-size limit can cut it short: the caller decides.
  written = size_t(done);
  return true;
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

std::unique_ptr<TempFile> writeTempFile(const std::string &text, const std::string &directory) {
  std::unique_ptr<TempFile> file = makeTempFileName(directory);
  if (!file)
    return nullptr;
  size_t written = 0;
  if (!file->write(text.data(), text.size(), written) || written != text.size())
    return nullptr;
  // The checker opens it by name; nothing of ours holds it meanwhile.
  file->close();
  return file;
}

std::optional<std::string> readWholeFile(TempFile &file) { return file.readAll(); }

std::string checkerPath() { return pluginDirectory + kCheckerPath; }

std::string packingPreprocessorPath() { return pluginDirectory + kPackingPreprocessorPath; }

std::string quoteCommandLineArgument(const std::string &argument) {
  std::string quoted = "\"";
  size_t backslashes = 0;
  for (char c : argument) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    // Backslashes before a quote are doubled and the quote escaped.
    quoted.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
    backslashes = 0;
    quoted += c;
  }
  // So are backslashes before the closing quote.
  quoted.append(backslashes * 2, '\\');
  quoted += '"';
  return quoted;
}

#ifdef _WIN32

namespace {

struct ChildProcess {
  HANDLE process = nullptr;
};

// Why CreateProcess refused, in the words a user acts on.
std::string startFailure(DWORD error) {
  if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)
    return "not found";
  char text[260] = {};
  FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error,
                 MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), text, sizeof text, nullptr);
  std::string reason = text;
  while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r' ||
                             reason.back() == ' ' || reason.back() == '.'))
    reason.pop_back();
  return mirel::formatString("not runnable (error %lu: %s)", static_cast<unsigned long>(error),
                             reason.c_str());
}

// An exit code of the error severity is an exception that ended the process.
bool isExceptionCode(DWORD code) { return (code & 0xC0000000u) == 0xC0000000u; }

// Starts the program with every handle but `inherited` kept from it.
bool startProcess(const std::string &exePath, const std::string &workingDirectory,
                  const std::vector<std::string> &argv, HANDLE inherited, bool withErrors,
                  ChildProcess &child, ChildEnd *end) {
  std::string commandLine = "\"" + exePath + "\" ";
  for (const std::string &argument : argv)
    commandLine += quoteCommandLineArgument(argument) + " ";
  std::vector<char> line(commandLine.begin(), commandLine.end());
  line.push_back('\0');

  STARTUPINFOEXA startup{};
  startup.StartupInfo.cb = sizeof startup;
  DWORD flags = CREATE_NEW_PROCESS_GROUP;
  std::vector<unsigned char> attributeStorage;
  HANDLE handles[1] = {inherited};
  if (inherited) {
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = nullptr;
    startup.StartupInfo.hStdOutput = inherited;
    startup.StartupInfo.hStdError = withErrors ? inherited : nullptr;
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    attributeStorage.resize(size);
    auto *list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attributeStorage.data());
    if (size && InitializeProcThreadAttributeList(list, 1, 0, &size) &&
        UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles,
                                  sizeof handles, nullptr, nullptr)) {
      startup.lpAttributeList = list;
      flags |= EXTENDED_STARTUPINFO_PRESENT;
      startup.StartupInfo.cb = sizeof startup;
    } else {
      startup.StartupInfo.cb = sizeof startup.StartupInfo;
    }
  } else {
    startup.StartupInfo.cb = sizeof startup.StartupInfo;
  }
  PROCESS_INFORMATION information{};
  BOOL started =
      CreateProcessA(nullptr, line.data(), nullptr, nullptr, inherited != nullptr, flags, nullptr,
                     workingDirectory.c_str(), &startup.StartupInfo, &information);
  DWORD error = started ? 0 : GetLastError();
  if (startup.lpAttributeList)
    DeleteProcThreadAttributeList(startup.lpAttributeList);
  if (!started) {
    if (end) {
      end->how = ChildEnd::NotStarted;
      end->reason = startFailure(error);
    }
    return false;
  }
  CloseHandle(information.hThread);
  child.process = information.hProcess;
  return true;
}

int32_t waitForExit(ChildProcess &child, ChildEnd *end) {
  WaitForSingleObject(child.process, INFINITE);
  DWORD code = 1;
  GetExitCodeProcess(child.process, &code);
  CloseHandle(child.process);
  if (end && isExceptionCode(code)) {
    end->how = ChildEnd::Crashed;
    end->reason =
        mirel::formatString("ended by exception 0x%08lX", static_cast<unsigned long>(code));
  }
  return int32_t(code);
}

} // namespace

int32_t spawnCapturedStreams(const std::string &exePath, const std::string &workingDirectory,
                             const std::vector<std::string> &argv, TempFile &output,
                             bool withErrors, ChildEnd *end, unsigned timeLimitMilliseconds) {
  SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
  HANDLE readEnd = nullptr, writeEnd = nullptr;
  if (!CreatePipe(&readEnd, &writeEnd, &inheritable, 0))
    return -1;
  SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
  output.truncate();

  ChildProcess child;
  if (!startProcess(exePath, workingDirectory, argv, writeEnd, withErrors, child, end)) {
    CloseHandle(readEnd);
    CloseHandle(writeEnd);
    return -1;
  }

  HANDLE file = HANDLE(output.handle());
  char buffer[4096];
  auto start = std::chrono::steady_clock::now();
  bool timedOut = false;
  for (;;) {
    bool ended = WaitForSingleObject(child.process, 0) == WAIT_OBJECT_0;
    if (!ended && isPastTimeLimit(start, timeLimitMilliseconds)) {
      TerminateProcess(child.process, 1);
      timedOut = true;
      break;
    }
    DWORD waiting = 0;
    if (!PeekNamedPipe(readEnd, nullptr, 0, nullptr, &waiting, nullptr))
      break;
    if (waiting == 0) {
      if (ended)
        break;
      Sleep(1);
      continue;
    }
    DWORD read = 0;
    if (!ReadFile(readEnd, buffer, sizeof buffer, &read, nullptr) || read == 0)
      break;
    DWORD written = 0;
    if (!WriteFile(file, buffer, read, &written, nullptr))
      break;
    MIREL_ASSERT_TEXT(read == written, "read == written", kUnit);
  }
  CloseHandle(readEnd);
  CloseHandle(writeEnd);
  int32_t code = waitForExit(child, end);
  if (timedOut)
    noteTimeOut(end, timeLimitMilliseconds);
  return code;
}

int32_t spawnProcess(const std::string &exePath, const std::string &workingDirectory,
                     const std::vector<std::string> &argv) {
  ChildProcess child;
  if (!startProcess(exePath, workingDirectory, argv, nullptr, false, child, nullptr))
    return -1;
  return waitForExit(child, nullptr);
}

#else

namespace {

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

// Starts the program in a process group of its own. Our descriptors are all
// close-on-exec, so it inherits only what the file actions give it.
bool startProcess(const std::string &exePath, const std::string &workingDirectory,
                  const std::vector<std::string> &argv, int output, bool withErrors, pid_t &pid,
                  ChildEnd *end) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (output >= 0) {
    posix_spawn_file_actions_adddup2(&actions, output, 1);
    if (withErrors)
      posix_spawn_file_actions_adddup2(&actions, output, 2);
    else
      posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  }
  if (workingDirectory != ".")
    posix_spawn_file_actions_addchdir_np(&actions, workingDirectory.c_str());
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attributes, 0);
  std::vector<char *> vector = argumentVector(exePath, argv);
  int error = posix_spawn(&pid, exePath.c_str(), &actions, &attributes, vector.data(), environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0 && end) {
    end->how = ChildEnd::NotStarted;
    end->reason = error == ENOENT ? std::string("not found")
                                  : "not runnable (" + std::string(std::strerror(error)) + ")";
  }
  return error == 0;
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

int32_t waitForExit(pid_t pid, ChildEnd *end) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return exitCodeOf(status, end);
}

void sleepOneMillisecond() {
  timespec duration{0, 1000000};
  nanosleep(&duration, nullptr);
}

} // namespace

int32_t spawnCapturedStreams(const std::string &exePath, const std::string &workingDirectory,
                             const std::vector<std::string> &argv, TempFile &output,
                             bool withErrors, ChildEnd *end, unsigned timeLimitMilliseconds) {
  int pipeEnds[2];
  if (pipe2(pipeEnds, O_CLOEXEC) != 0)
    return -1;
  int readEnd = pipeEnds[0], writeEnd = pipeEnds[1];
  output.truncate();

  pid_t pid = 0;
  if (!startProcess(exePath, workingDirectory, argv, writeEnd, withErrors, pid, end)) {
    close(readEnd);
    close(writeEnd);
    return -1;
  }

  bool ended = false;
  bool timedOut = false;
  int status = 0;
  char buffer[4096];
  auto start = std::chrono::steady_clock::now();
  for (;;) {
    // Whether the child had ended before the pipe is looked at: its last
    // bytes are then all in the pipe.
    if (!ended)
      ended = waitpid(pid, &status, WNOHANG) == pid;
    if (!ended && isPastTimeLimit(start, timeLimitMilliseconds)) {
      kill(pid, SIGKILL);
      timedOut = true;
      break;
    }
    int waiting = 0;
    if (ioctl(readEnd, FIONREAD, &waiting) != 0)
      break;
    if (waiting == 0) {
      if (ended)
        break;
      sleepOneMillisecond();
      continue;
    }
    ssize_t read = ::read(readEnd, buffer, sizeof buffer);
    if (read <= 0)
      break;
    size_t written = 0;
    if (!output.write(buffer, size_t(read), written))
      break;
    MIREL_ASSERT_TEXT(size_t(read) == written, "read == written", kUnit);
  }
  close(readEnd);
  close(writeEnd);
  int32_t code = ended ? exitCodeOf(status, end) : waitForExit(pid, end);
  if (timedOut)
    noteTimeOut(end, timeLimitMilliseconds);
  return code;
}

int32_t spawnProcess(const std::string &exePath, const std::string &workingDirectory,
                     const std::vector<std::string> &argv) {
  pid_t pid = 0;
  if (!startProcess(exePath, workingDirectory, argv, -1, false, pid, nullptr))
    return -1;
  return waitForExit(pid, nullptr);
}

#endif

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
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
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

std::optional<CheckedSource> writeCheckedSource(ShaderCompileRequest &request) {
  CheckedSource source;
  source.folder = makeTempFolder();
  if (source.folder)
    source.file = writeTempFile(ShaderPrelude + kSourceLineReset + shaderSource(request),
                                source.folder->path());
  if (!source.file) {
    addDiagnostic(request.errors,
                  std::string(pluginRecord->platformName) +
                      ": cannot create a temporary file for the shader checker in " +
                      temporaryDirectory(),
                  0, false, kShaderDiagnosticPlatform);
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
  std::unique_ptr<TempFile> checkerOutput = makeTempFileName(source.folder->path());
  if (!checkerOutput) {
    addDiagnostic(request.errors,
                  std::string(pluginRecord->platformName) +
                      ": cannot create a temporary file for the shader checker in " +
                      temporaryDirectory(),
                  0, false, kShaderDiagnosticPlatform);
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
  if (end.how == ChildEnd::NotStarted || !output)
    return end.how == ChildEnd::Exited && exitCode == 0;

  EngineString text(*output);
  replaceAll(text.str(), inputName, sourcePath);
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

std::optional<std::string> preprocessWithShadelint(ShaderCompileRequest &request,
                                                   const CheckedSource &source) {
  auto fail = [&](const std::string &reason) -> std::optional<std::string> {
    addDiagnostic(request.errors,
                  std::string(pluginRecord->platformName) +
                      ": preprocessing the shader source for the device failed: the shader "
                      "checker " +
                      checkerPath() + " " + reason,
                  0, false, kShaderDiagnosticPlatform);
    return std::nullopt;
  };
  std::unique_ptr<TempFile> text = makeTempFileName(source.folder->path());
  if (!text)
    return fail("has no temporary file in " + temporaryDirectory());
  std::vector<std::string> arguments;
  buildCheckerArguments(request, source.name, arguments);
  arguments.insert(arguments.end() - 1, {"-E", "-P"});
  // Its messages were the check's; the text alone is wanted here.
  ChildEnd end;
  int32_t exitCode = spawnCapturedStreams(checkerPath(), ".", arguments, *text, false, &end);
  std::optional<std::string> output = readWholeFile(*text);
  if (end.how == ChildEnd::NotStarted)
    return fail("cannot be started: " + end.reason);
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
