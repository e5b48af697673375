#pragma once

#include <mutex>

namespace orv::wmb::core {

// The library's locks. They are private to the process: a lock shared with
// other processes by name could be held by any of them and hang the editor.
// Each is re-entrant on its thread, as the system's mutexes are.
class RecursiveLock {
public:
  void lock() { m_mutex.lock(); }
  void unlock() { m_mutex.unlock(); }

private:
  std::recursive_mutex m_mutex;
};

using LockGuard = std::lock_guard<RecursiveLock>;

} // namespace orv::wmb::core
