/*
 * Runs an entry function on a system thread, with a shared part on top and one platform part each
 * for Windows and POSIX. start() fills in the members and then has PlatformThread::create() launch
 * the system thread, whose start routine calls back into run(). There the priority and name are
 * applied, the entry function runs and m_Running is cleared. Quitting is cooperative:
 * requestQuit() only raises a flag that the entry function must poll. waitForEnd() joins and
 * releases the handle, and has to come before the object is destroyed.
 */
#include "runtime/Thread.h"

#include "runtime/LogAssert.h"
#include "runtime/Word.h"

#include <cstdio>
#include <cstring>

#ifdef _WIN32
#include <windows.h>
#else
#include <pthread.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>
#endif

namespace mirel {

namespace {

const char *const kUnit = "Runtime/Threads/Thread";
const char *const kPlatformUnit = "Runtime/Threads/Winapi/PlatformThread";

// Taken during static initialisation, so it is the id of whichever thread initialises this module.
const ThreadId gMainThreadId = currentThreadId();

const char *printableName(const char *name) { return name ? name : ""; }

} // namespace

// --- Thread ---

Thread::Thread() = default;

// Only reports; it neither stops nor joins the thread. A running thread still uses this object, so
// the owner must call waitForEnd() first.
Thread::~Thread() {
  if (m_Running.load())
    reportDebugMessage(formatString("***Thread '%s' is still running!***", printableName(m_Name)),
                       0, kUnit, __LINE__, kAssert, 0, 0, nullptr);
}

// To start the same object again, call waitForEnd() first: create() stores the new handle over
// m_Thread without releasing an old one. The processor argument is ignored.
void Thread::start(EntryFunction entry, void *userData, unsigned stackSize, int) {
  if (m_Running.load()) {
    // A second system thread would lose the first one's handle.
    MIREL_ASSERT_TEXT(false, "!m_Running", kUnit);
    return;
  }
  // A quit request from an earlier run would otherwise end the new one at once.
  m_QuitRequested.store(false);
  m_Entry = entry;
  m_UserData = userData;
  // Set before the launch, because the new thread may finish before create() returns. Setting it
  // afterwards could overwrite the false stored by run() and leave the object running for ever.
  m_Running.store(true);
  if (!m_Thread.create(this, stackSize)) {
    MIREL_ASSERT_TEXT(false, "NULL != m_Thread", kPlatformUnit);
    m_Running.store(false);
  }
}

// Executes on the new thread, which matters because applyPriority() and setCurrentThreadName() act
// on the calling thread.
uint32_t Thread::run() {
  if (m_Priority != kNormalPriority)
    PlatformThread::applyPriority(m_Priority);
  if (m_Name)
    setCurrentThreadName(m_Name);
  uint32_t result = m_Entry(m_UserData);
  // The last use of a member. On Windows join() skips its wait once this is false, so waitForEnd()
  // can return while this thread is still winding down.
  m_Running.store(false);
  memoryBarrier();
  return result;
}

void Thread::requestQuit() {
  m_QuitRequested.store(true);
  memoryBarrier();
}

// The wait has no time limit, so the entry function must return by itself or watch
// isQuitRequested(). Pass false to let the work run to its natural end.
void Thread::waitForEnd(bool requestQuitFirst) {
  if (m_Running.load() && requestQuitFirst)
    requestQuit();
  m_Thread.join(this);
  MIREL_ASSERT_TEXT(!m_Running.load(), "!m_Running && \"Thread shouldn't be running anymore\"",
                    kUnit);
  m_Running.store(false);
}

// Before start() the value is only stored, and run() applies it on the new thread.
void Thread::setPriority(int priority) {
  if (priority == m_Priority)
    return;
  m_Priority = priority;
  if (m_Running.load())
    PlatformThread::applyPriority(priority);
}

void memoryBarrier() { std::atomic_thread_fence(std::memory_order_seq_cst); }

bool isCurrentThread(ThreadId id) { return id == currentThreadId(); }

ThreadId mainThreadId() { return gMainThreadId; }

void setCurrentThreadProcessor(int) {}

// --- Platform part ---

#ifdef _WIN32

struct PlatformThread::Handle {
  // PlatformThread::m_Thread points to one of these while a system thread is held and is null
  // again after the join.
  HANDLE handle;
};

namespace {
DWORD WINAPI threadStart(LPVOID argument) { return static_cast<Thread *>(argument)->run(); }
} // namespace

// Closing the handle does not end the thread; it only gives up this object's hold on it.
PlatformThread::~PlatformThread() {
  if (m_Thread) {
    reportDebugMessage("***Thread was not cleaned up!***", 0, kPlatformUnit, __LINE__, kAssert, 0,
                       0, nullptr);
    CloseHandle(m_Thread->handle);
    delete m_Thread;
  }
}

// A stack size of 0 asks for the system default. The thread may already be running before
// m_ThreadId is stored, so code in the entry function should use currentThreadId() rather than
// Thread::id().
bool PlatformThread::create(Thread *thread, unsigned stackSize) {
  DWORD id = 0;
  HANDLE handle = CreateThread(nullptr, stackSize, threadStart, thread, 0, &id);
  if (!handle)
    return false;
  m_Thread = new Handle{handle};
  m_ThreadId = id;
  return true;
}

void PlatformThread::join(Thread *thread) {
  // A thread waiting for its own end would never wake. This path returns with the handle still
  // held.
  if (isCurrentThread(m_ThreadId)) {
    reportDebugMessage(
        formatString("***Thread '%s' tried to join itself!***", printableName(thread->name())), 0,
        kPlatformUnit, __LINE__, kError, 0, 0, nullptr);
    return;
  }
  if (!m_Thread)
    return;
  if (thread->isRunning()) {
    DWORD waitResult = WaitForSingleObject(m_Thread->handle, INFINITE);
    MIREL_ASSERT_TEXT(WAIT_OBJECT_0 == waitResult, "WAIT_OBJECT_0 == waitResult", kPlatformUnit);
  }
  // The handle is closed whether or not a wait was needed, since it outlives the thread.
  BOOL closeResult = CloseHandle(m_Thread->handle);
  MIREL_ASSERT_TEXT(FALSE != closeResult, "FALSE != closeResult", kPlatformUnit);
  delete m_Thread;
  m_Thread = nullptr;
}

// Acts on the calling thread. The values are not contiguous: 3 lies between normal and high but
// has no name, so it asserts and leaves the priority as it was.
void PlatformThread::applyPriority(int priority) {
  int system;
  switch (priority) {
  case kLowPriority:
    system = THREAD_PRIORITY_LOWEST;
    break;
  case kBelowNormalPriority:
    system = THREAD_PRIORITY_BELOW_NORMAL;
    break;
  case kNormalPriority:
    system = THREAD_PRIORITY_NORMAL;
    break;
  case kHighPriority:
    system = THREAD_PRIORITY_HIGHEST;
    break;
  default:
    MIREL_ASSERT_TEXT(false, "Undefined thread priority", kPlatformUnit);
    return;
  }
  SetThreadPriority(GetCurrentThread(), system);
}

ThreadId currentThreadId() { return GetCurrentThreadId(); }

// Fractions of a millisecond are cut off, and the alertable wait can end early when an
// asynchronous procedure call is delivered.
void sleepSeconds(double seconds) { SleepEx(DWORD(seconds * 1000.0), TRUE); }

// Processor time, not elapsed time: kernel plus user, counted in units of 100 ns, so 15000000
// ticks are 1.5 seconds. A thread that cannot be opened or queried gives 0.
double threadRunningTime(ThreadId id) {
  HANDLE thread = OpenThread(THREAD_QUERY_INFORMATION, FALSE, DWORD(id));
  if (!thread)
    return 0;
  FILETIME creation, exit, kernel, user;
  double seconds = 0;
  if (GetThreadTimes(thread, &creation, &exit, &kernel, &user)) {
    auto ticks = [](const FILETIME &t) {
      return uint64_t(t.dwHighDateTime) << 32 | t.dwLowDateTime;
    };
    seconds = double(ticks(kernel) + ticks(user)) / 10000000.0;
  }
  CloseHandle(thread);
  return seconds;
}

namespace {
// The naming exception is meant for a debugger; without one it would end the
// process, so the plug-in handles it itself after the debugger has seen it.
LONG CALLBACK swallowThreadNaming(EXCEPTION_POINTERS *info) {
  // Other exceptions go on to the next handler untouched.
  return info->ExceptionRecord->ExceptionCode == 0x406D1388 ? EXCEPTION_CONTINUE_EXECUTION
                                                            : EXCEPTION_CONTINUE_SEARCH;
}
} // namespace

void setThreadName(ThreadId id, const char *name) {
  if (!name)
    return;
  // {type, name, thread id, flags}, laid out as the debugger reads it.
  struct ThreadNameInfo {
    DWORD type;
    LPCSTR name;
    DWORD threadId;
    DWORD flags;
  } info{0x1000, name, DWORD(id), 0};
  ULONG_PTR arguments[4] = {};
  static_assert(sizeof arguments >= sizeof info);
  memcpy(arguments, &info, sizeof info);
  // Registered just around the raise. The zero flags in RaiseException() make the exception
  // continuable, so execution resumes after the call.
  PVOID handler = AddVectoredExceptionHandler(0, swallowThreadNaming);
  RaiseException(0x406D1388, 0, 3, arguments);
  if (handler)
    RemoveVectoredExceptionHandler(handler);
}

// In this protocol an id of -1 stands for the calling thread.
void setCurrentThreadName(const char *name) { setThreadName(ThreadId(DWORD(-1)), name); }

#else

struct PlatformThread::Handle {
  pthread_t thread;
};

namespace {
// Carries the Thread to the new thread and its system id back to create().
struct StartPacket {
  Thread *thread;
  std::atomic<ThreadId> id{0};
  std::atomic<bool> ready{false};
};

void *threadStart(void *argument) {
  auto *packet = static_cast<StartPacket *>(argument);
  // Copied out first: once `ready` is set, create() may return and the packet on its stack is
  // gone. The id is stored before `ready` so that create() reads a finished value.
  Thread *thread = packet->thread;
  packet->id.store(currentThreadId());
  packet->ready.store(true);
  uint32_t result = thread->run();
  return reinterpret_cast<void *>(uintptr_t(result));
}
} // namespace

PlatformThread::~PlatformThread() {
  if (m_Thread) {
    reportDebugMessage("***Thread was not cleaned up!***", 0, kPlatformUnit, __LINE__, kAssert, 0,
                       0, nullptr);
    pthread_detach(m_Thread->thread);
    delete m_Thread;
  }
}

bool PlatformThread::create(Thread *thread, unsigned stackSize) {
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  if (stackSize)
    pthread_attr_setstacksize(&attributes, stackSize);
  // Lives in this stack frame, so the function must not return after a successful launch until the
  // thread has set `ready`.
  StartPacket packet;
  packet.thread = thread;
  pthread_t handle;
  bool created = pthread_create(&handle, &attributes, threadStart, &packet) == 0;
  pthread_attr_destroy(&attributes);
  if (!created)
    return false;
  // The id is the system's thread id, known once the thread runs.
  while (!packet.ready.load())
    sched_yield();
  m_Thread = new Handle{handle};
  m_ThreadId = packet.id.load();
  return true;
}

void PlatformThread::join(Thread *thread) {
  if (isCurrentThread(m_ThreadId)) {
    reportDebugMessage(
        formatString("***Thread '%s' tried to join itself!***", printableName(thread->name())), 0,
        kPlatformUnit, __LINE__, kError, 0, 0, nullptr);
    return;
  }
  if (!m_Thread)
    return;
  // A joinable POSIX thread must be joined even once it has ended.
  int waitResult = pthread_join(m_Thread->thread, nullptr);
  MIREL_ASSERT_TEXT(waitResult == 0, "WAIT_OBJECT_0 == waitResult", kPlatformUnit);
  delete m_Thread;
  m_Thread = nullptr;
}

void PlatformThread::applyPriority(int priority) {
  switch (priority) {
  case kLowPriority:
  case kBelowNormalPriority:
  case kNormalPriority:
  case kHighPriority:
    // Ordinary POSIX threads share one scheduling priority: nothing to change.
    return;
  default:
    MIREL_ASSERT_TEXT(false, "Undefined thread priority", kPlatformUnit);
  }
}

// The kernel's id, which also names the directory under /proc/self/task that threadRunningTime()
// reads; pthread_self() gives a different value.
ThreadId currentThreadId() { return ThreadId(syscall(SYS_gettid)); }

void sleepSeconds(double seconds) {
  long milliseconds = long(seconds * 1000.0);
  // 1.2345 seconds become 1234 ms, split into 1 s and 234000000 ns.
  timespec duration{milliseconds / 1000, (milliseconds % 1000) * 1000000};
  // A signal cuts the sleep short and leaves the remaining time in `duration`, so the next round
  // sleeps only the rest.
  while (nanosleep(&duration, &duration) != 0) {
  }
}

// Processor time of a thread in this process; one that has no stat file gives 0. With 100 ticks a
// second, 250 ticks are 2.5 seconds.
double threadRunningTime(ThreadId id) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/self/task/%llu/stat", (unsigned long long)id);
  FILE *stat = std::fopen(path, "r");
  if (!stat)
    return 0;
  char line[1024];
  double seconds = 0;
  if (std::fgets(line, sizeof line, stat)) {
    // Fields 14 and 15 (user and system ticks) follow the parenthesised name.
    const char *p = std::strrchr(line, ')');
    unsigned long long user = 0, system = 0;
    if (p && std::sscanf(p + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu", &user,
                         &system) == 2)
      seconds = double(user + system) / double(sysconf(_SC_CLK_TCK));
  }
  std::fclose(stat);
  return seconds;
}

// Names the calling thread only; another id is ignored.
void setThreadName(ThreadId id, const char *name) {
  if (!name || !isCurrentThread(id))
    return;
  // Linux allows 15 characters and a terminator and refuses longer names, so the name is cut to
  // fit.
  char shortName[16];
  std::snprintf(shortName, sizeof shortName, "%s", name);
  pthread_setname_np(pthread_self(), shortName);
}

void setCurrentThreadName(const char *name) { setThreadName(currentThreadId(), name); }

#endif

} // namespace mirel
