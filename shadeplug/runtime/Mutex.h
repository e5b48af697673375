#pragma once

#include <cstdint>
#include <memory>

namespace mirel {

// A recursive lock: the holder may lock again and must unlock as often.
class Mutex {
public:
  Mutex();
  ~Mutex();
  Mutex(const Mutex &) = delete;
  Mutex &operator=(const Mutex &) = delete;

  void lock();
  void unlock();
  bool tryLock();
  // False on the holding thread itself.
  bool isHeldElsewhere();
  void waitUntilFree();

  class AutoLock {
  public:
    explicit AutoLock(Mutex &mutex) : m_Mutex(&mutex) { m_Mutex->lock(); }
    ~AutoLock() { m_Mutex->unlock(); }
    AutoLock(const AutoLock &) = delete;
    AutoLock &operator=(const AutoLock &) = delete;

  private:
    Mutex *m_Mutex;
  };

  struct Impl;

private:
  std::unique_ptr<Impl> m_Impl;
};

// Declares, for the code below it on this thread's stack, whether taking a
// mutex lock is allowed; a lock taken while forbidden stops an attached
// debugger.
class AllowLockScope {
public:
  explicit AllowLockScope(bool allow);
  ~AllowLockScope();
  AllowLockScope(const AllowLockScope &) = delete;
  AllowLockScope &operator=(const AllowLockScope &) = delete;

private:
  int32_t m_EstablishedCount;
  int32_t m_EntryCount;
};

// The calling thread's allow-lock count (positive allowed, negative forbidden).
int32_t currentAllowLockCount();

// Whether a debugger is attached to the process.
bool isDebuggerAttached();

} // namespace mirel
