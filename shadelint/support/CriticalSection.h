#pragma once

#include <mutex>

namespace shadelint {

// A lock that the thread holding it may enter again, as a Windows critical
// section allows.
class CriticalSection {
public:
  CriticalSection() = default;
  CriticalSection(const CriticalSection &) = delete;
  CriticalSection &operator=(const CriticalSection &) = delete;

  void enter() { mutex_.lock(); }
  void leave() { mutex_.unlock(); }

  // Holds the section from construction to destruction.
  class ScopedLock {
  public:
    explicit ScopedLock(CriticalSection &section) : section_(section) { section_.enter(); }
    ~ScopedLock() { section_.leave(); }
    ScopedLock(const ScopedLock &) = delete;
    ScopedLock &operator=(const ScopedLock &) = delete;

  private:
    CriticalSection &section_;
  };

private:
  std::recursive_mutex mutex_;
};

} // namespace shadelint
