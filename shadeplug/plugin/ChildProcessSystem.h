#pragma once

#include "plugin/ChildProcess.h"

#include <cstddef>

#ifdef _WIN32
// clang-format off
#include <windows.h>
// clang-format on
#else
#include <sys/types.h>
#endif

// One child on this system, for runChild: ChildProcessPosix.cpp and
// ChildProcessWin32.cpp each give it.
namespace kld {

class Child {
public:
  Child() = default;
  ~Child();
  Child(const Child &) = delete;
  Child &operator=(const Child &) = delete;

  // Starts the program of `options`, with `cpuSeconds` of processor time
  // when not 0; false, with `result.end` saying why, when it cannot start.
  bool start(const ChildOptions &options, unsigned cpuSeconds, ChildResult &result);
  bool hasEnded();
  // What the output pipe holds: `count` bytes to read, none yet, or none
  // ever again (every write end is closed, or the pipe cannot be looked at).
  enum PipeState { HasBytes, Empty, AtEnd };
  PipeState look(size_t &count);
  // Up to `size` bytes from the pipe; 0 at its end or on a failure.
  size_t read(char *buffer, size_t size);
  void kill();
  // Waits for the end and gives the exit code; an end that cannot be learnt
  // is a failure, never an exit code of 0.
  int32_t wait(ChildEnd &end);

private:
#ifdef _WIN32
  HANDLE m_Process = nullptr;
  HANDLE m_Job = nullptr;
  HANDLE m_ReadEnd = nullptr;
#else
  // Takes one report of the watcher's, waiting for one when `block`; false
  // when none came. A watcher gone without its last report ends the child
  // with its status unknown.
  bool takeReport(bool block);
  bool watcherIsGone();
  void reapWatcher();

  pid_t m_Watcher = -1;
  bool m_WatcherReaped = false;
  int m_ReadEnd = -1;
  int m_StatusEnd = -1;
  bool m_Started = false;
  // The system's reason the program did not start, or 0.
  int m_StartError = 0;
  bool m_Ended = false;
  // False when the watcher ended without the program's status.
  bool m_StatusKnown = false;
  int m_Status = 0;
#endif
};

void sleepOneMillisecond();

} // namespace kld
