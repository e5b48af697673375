// The Windows half of the plug-in's children: each in a job of the plug-in's
// own where the engine's job allows one.
#ifdef _WIN32

#include "plugin/ChildProcessSystem.h"
#include "plugin/CompilerTools.h"
#include "runtime/FileUtilities.h"
#include "runtime/TextUtilities.h"
#include "runtime/UTF8.h"
#include "runtime/Word.h"

namespace kld {

namespace {

std::wstring wideOf(const std::string &text) {
  std::u16string wide;
  mirel::utf8ToWide(text, wide);
  return std::wstring(wide.begin(), wide.end());
}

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

// The failures of CreateProcess that no other way of starting mends.
bool isProgramFailure(DWORD error) {
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ||
         error == ERROR_BAD_EXE_FORMAT || error == ERROR_DIRECTORY;
}

} // namespace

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

bool Child::start(const ChildOptions &options, unsigned cpuSeconds, ChildResult &result) {
  auto fail = [&](const std::string &reason) {
    result.end.how = ChildEnd::NotStarted;
    result.end.reason = reason;
    return false;
  };
  bool withErrors = options.withErrors;
  HANDLE writeEnd = nullptr;
  if (options.output) {
    SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
    if (!CreatePipe(&m_ReadEnd, &writeEnd, &inheritable, 0))
      return fail("not runnable (" + systemErrorText(GetLastError()) + ")");
    SetHandleInformation(m_ReadEnd, HANDLE_FLAG_INHERIT, 0);
  }
  // No job, where the system will not make one: the child still runs.
  m_Job = makeEndingJob(cpuSeconds);

  std::string commandLine = "\"" + options.program + "\" ";
  for (const std::string &argument : options.arguments)
    commandLine += mirel::quoteCommandLineArgument(argument) + " ";
  std::wstring line = wideOf(commandLine);
  std::wstring directory = wideOf(options.workingDirectory);

  // Started suspended, so that it runs not a single instruction before it is
  // in its job, and with the pipe alone inherited, whatever else the engine
  // left inheritable; `inJob` has the system start it in the job (Windows 10
  // and later), so that no moment passes in which the engine could end and
  // leave it behind.
  auto create = [&](DWORD flags, bool inJob, PROCESS_INFORMATION &information) -> DWORD {
    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup.StartupInfo;
    flags |= CREATE_NEW_PROCESS_GROUP | CREATE_SUSPENDED | CREATE_UNICODE_ENVIRONMENT;
    // Its streams are the pipe or none, never the engine's.
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = nullptr;
    startup.StartupInfo.hStdOutput = writeEnd;
    startup.StartupInfo.hStdError = withErrors ? writeEnd : nullptr;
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
    bool refused = way < options.refusedJobWays;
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
      result.placement = placement;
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

int32_t Child::wait(ChildEnd &end) {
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
  if (isExceptionCode(code)) {
    end.how = ChildEnd::Crashed;
    end.reason =
        mirel::formatString("ended by exception 0x%08lX", static_cast<unsigned long>(code));
  }
  return int32_t(code);
}

void sleepOneMillisecond() { Sleep(1); }

} // namespace kld

#endif
