/*
 * Declares a restartable thread object and free functions for thread ids, names, sleeping and
 * processor time. The object pairs a PlatformThread, which holds the system handle, with atomic
 * flags shared between the owner and the running thread. Call start(), then waitForEnd() before
 * destruction or another start().
 */
#pragma once

#include "runtime/PlatformThread.h"

#include <atomic>
#include <cstdint>

namespace mirel {

enum ThreadPriority {
  kLowPriority = 0,
  kBelowNormalPriority = 1,
  kNormalPriority = 2,
  kHighPriority = 4,
};

class Thread {
public:
  using EntryFunction = uint32_t (*)(void *userData);

  Thread();
  ~Thread();
  Thread(const Thread &) = delete;
  Thread &operator=(const Thread &) = delete;

  void start(EntryFunction entry, void *userData, unsigned stackSize = 0, int processor = -1);
  void requestQuit();
  bool isQuitRequested() const { return m_QuitRequested.load(); }
  void waitForEnd(bool requestQuitFirst = true);
  bool isRunning() const { return m_Running.load(); }
  void setPriority(int priority);
  int priority() const { return m_Priority; }
  // Keeps the pointer and not the text, so the string must outlive its use here. run() reads it
  // once, so set it before start().
  void setName(const char *name) { m_Name = name; }
  const char *name() const { return m_Name; }
  ThreadId id() const { return m_Thread.id(); }

  // The system thread's start routine runs this.
  uint32_t run();

private:
  friend class PlatformThread;
  PlatformThread m_Thread;
  void *m_UserData = nullptr;
  EntryFunction m_Entry = nullptr;
  // True from just before the launch until the entry function has returned.
  std::atomic<bool> m_Running{false};
  // Raised by the owner and polled by the entry function; start() clears it.
  std::atomic<bool> m_QuitRequested{false};
  int m_Priority = kNormalPriority;
  const char *m_Name = nullptr;
};

ThreadId currentThreadId();
bool isCurrentThread(ThreadId id);
ThreadId mainThreadId();
void sleepSeconds(double seconds);
double threadRunningTime(ThreadId id);
void setCurrentThreadName(const char *name);
void setThreadName(ThreadId id, const char *name);
void setCurrentThreadProcessor(int processor);
void memoryBarrier();

} // namespace mirel
