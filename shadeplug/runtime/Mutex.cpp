/*
 * Implements a recursive lock over a critical section or std::recursive_mutex, and a per-thread
 * count that says whether locking is allowed. AllowLockScope moves the count up or down and puts
 * it back on exit; Mutex::lock reads it and stops an attached debugger when it is negative. The
 * lock is then taken all the same.
 */
#include "runtime/Mutex.h"

#include "runtime/LogAssert.h"
#include "runtime/PlatformThreadSpecificValue.h"

#include <atomic>
#include <csignal>

#ifdef _WIN32
#include <windows.h>
#else
#include <cstdio>
#include <cstring>
#include <mutex>
#endif

namespace mirel {

namespace {

const char *const kUnit = "Runtime/Threads/Mutex";

// Turned on by the first AllowLockScope and not turned off again; until then lock() skips the
// thread-local lookup.
std::atomic<int32_t> gAllowLockChecking{0};

PlatformThreadSpecificValue &allowLockCount() {
  static PlatformThreadSpecificValue count;
  return count;
}

void setAllowLockCount(int32_t value) { allowLockCount().setValue(intptr_t(value)); }

// Call this only with a debugger attached: by default an unhandled SIGTRAP ends the process.
void stopInDebugger() {
#ifdef _WIN32
  DebugBreak();
#else
  std::raise(SIGTRAP);
#endif
}

} // namespace

int32_t currentAllowLockCount() { return int32_t(allowLockCount().getValue()); }

bool isDebuggerAttached() {
#ifdef _WIN32
  return IsDebuggerPresent() != FALSE;
#else
  FILE *status = std::fopen("/proc/self/status", "r");
  if (!status)
    return false;
  char line[256];
  bool attached = false;
  while (std::fgets(line, sizeof line, status)) {
    // Linux gives the tracing process's id here, 0 when there is none.
    if (std::strncmp(line, "TracerPid:", 10) == 0) {
      attached = std::atoi(line + 10) != 0;
      break;
    }
  }
  std::fclose(status);
  return attached;
#endif
}

#ifdef _WIN32
struct Mutex::Impl {
  CRITICAL_SECTION section;
};

Mutex::Mutex() : m_Impl(std::make_unique<Impl>()) {
  InitializeCriticalSectionAndSpinCount(&m_Impl->section, 200);
}
Mutex::~Mutex() { DeleteCriticalSection(&m_Impl->section); }
void Mutex::unlock() { LeaveCriticalSection(&m_Impl->section); }
bool Mutex::tryLock() { return TryEnterCriticalSection(&m_Impl->section) != FALSE; }
static void enter(Mutex::Impl &impl) { EnterCriticalSection(&impl.section); }
#else
struct Mutex::Impl {
  std::recursive_mutex mutex;
};

Mutex::Mutex() : m_Impl(std::make_unique<Impl>()) {}
Mutex::~Mutex() = default;
void Mutex::unlock() { m_Impl->mutex.unlock(); }
bool Mutex::tryLock() { return m_Impl->mutex.try_lock(); }
static void enter(Mutex::Impl &impl) { impl.mutex.lock(); }
#endif

void Mutex::lock() {
  if (gAllowLockChecking.load() && currentAllowLockCount() < 0 && isDebuggerAttached())
    stopInDebugger();
  enter(*m_Impl);
}

// Probes by taking the lock and releasing it at once, which works for the holder because the lock
// is recursive. The answer may be out of date on return.
bool Mutex::isHeldElsewhere() {
  if (!tryLock())
    return true;
  unlock();
  return false;
}

void Mutex::waitUntilFree() {
  lock();
  unlock();
}

AllowLockScope::AllowLockScope(bool allow) {
  m_EntryCount = currentAllowLockCount();
  gAllowLockChecking.store(1);
  bool conflict = allow ? m_EntryCount < 0 : m_EntryCount > 0;
  if (conflict)
    reportDebugMessage("Two functions on this thread's stack are fighting over whether mutex "
                       "locks should be allowed or not",
                       0, kUnit, __LINE__, kAssert, 0, 0, nullptr);
  // Scopes nest: two forbidding ones go 0, -1, -2. A forbidding scope inside one allowing scope is
  // reported and lands on 0, where lock() does not stop.
  m_EstablishedCount = allow ? m_EntryCount + 1 : m_EntryCount - 1;
  setAllowLockCount(m_EstablishedCount);
}

AllowLockScope::~AllowLockScope() {
  if (currentAllowLockCount() != m_EstablishedCount)
    reportDebugMessage("Invalid interleaved acquire/release of allow-lock refcount", 0, kUnit,
                       __LINE__, kAssert, 0, 0, nullptr);
  // The entry value is restored even after a mismatch.
  setAllowLockCount(m_EntryCount);
}

} // namespace mirel
