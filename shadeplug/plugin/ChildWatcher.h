#pragma once

#include <cstdint>

// What the watcher (shadewatch, POSIX) and the plug-in say to each other.
//
//   shadewatch ENGINE-PID CPU-SECONDS DIRECTORY PROGRAM [ARGUMENT...]
//
// The watcher gets the program's streams as its own 0-2 and the write end of
// its report pipe as descriptor 3; it starts PROGRAM in DIRECTORY ("." for
// its own) with CPU-SECONDS of processor time (0 for no limit), reports
// whether it started, waits for it and reports how it ended. Both end with
// the engine's thread that started the watcher, whose process is ENGINE-PID.
namespace kld {

inline constexpr int kWatcherReportDescriptor = 3;

enum WatcherReportKind : int32_t {
  kWatcherStarted = 1,
  // `value`: the system's error number.
  kWatcherNotStarted = 2,
  // `value`: the status waitpid gave.
  kWatcherEnded = 3,
};

// Written whole in one write: a pipe never splits so few bytes.
struct WatcherReport {
  int32_t kind;
  int32_t value;
};

} // namespace kld
