#pragma once

#include <cstdint>

namespace mirel {

class Thread;
using ThreadId = uint64_t;

// The operating-system half of a Thread: its handle and id.
class PlatformThread {
public:
  PlatformThread() = default;
  ~PlatformThread();
  PlatformThread(const PlatformThread &) = delete;
  PlatformThread &operator=(const PlatformThread &) = delete;

  // False when the system could not create the thread.
  bool create(Thread *thread, unsigned stackSize);
  void join(Thread *thread);
  bool hasHandle() const { return m_Thread != nullptr; }
  ThreadId id() const { return m_ThreadId; }
  static void applyPriority(int priority);

private:
  struct Handle;
  Handle *m_Thread = nullptr;
  ThreadId m_ThreadId = 0;
};

} // namespace mirel
