#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The plug-in's children (the checker, the packing preprocessor): one is
// started from one options record, watched until it ends or has to be ended,
// and described by one result.
namespace kld {

class TempFile;

// How much a child may answer before it is stopped: far beyond the text of
// any real shader, and within what the plug-in can copy the few times it does.
inline constexpr uint64_t kAnswerLimitBytes = 64 * 1024 * 1024;

// How a child process ended, beyond its exit code: whether it ran at all,
// whether it ended on its own, whether it was stopped for taking too long,
// for answering too much, or because its answer could not be written, and
// whether its end could not be learnt.
struct ChildEnd {
  enum How { Exited, NotStarted, Crashed, TimedOut, TooLarge, Unwritten, Unknown } how = Exited;
  // NotStarted: the system's reason; Crashed: the signal or exception;
  // TimedOut: the time it was given; TooLarge: the size it was allowed;
  // Unwritten: the system's reason the write failed; Unknown: why.
  std::string reason;
};

#ifdef _WIN32
// Where a child of the plug-in runs: in a job of the plug-in's own that ends
// it with the engine's process and holds its processor time, entered the
// first way the system allows: born in it (Windows 10 and later), put in it
// once started (an engine in a job of its own needs Windows 8 for that), or,
// from an engine's job that allows it, broken away and then put in it. Where
// the engine's job allows none of these, the child runs in no job of the
// plug-in's: the time limit then still holds while the engine runs, but
// should the engine be killed, only the engine's own job can end the child.
enum class ChildJobPlacement { BornInJob, PutInJob, BrokeAwayIntoJob, WithoutJob };
#endif

// What to start, and how.
struct ChildOptions {
  std::string program;
  // Each one argument of the program's, whatever it holds.
  std::vector<std::string> arguments;
  std::string workingDirectory = ".";
  // Takes the standard output (and the standard error with `withErrors`,
  // else that goes nowhere); null: both go nowhere.
  TempFile *output = nullptr;
  bool withErrors = true;
  // Wall-clock time after which the child is ended; 0: none. A child with a
  // limit also has processor time of its own to match, should the plug-in
  // not be there to end it.
  unsigned timeLimitMilliseconds = 0;
  // Output after which the child is ended.
  uint64_t answerLimitBytes = kAnswerLimitBytes;
#ifdef _WIN32
  // Tests: the system is taken to refuse the first so many ways into the job.
  int refusedJobWays = 0;
#endif
};

struct ChildResult {
  // The child's own, or -1 when it did not start; never 0 unless it exited
  // with 0.
  int32_t exitCode = -1;
  ChildEnd end;
#ifdef _WIN32
  ChildJobPlacement placement = ChildJobPlacement::WithoutJob;
#endif
};

// Starts the program with nothing of the plug-in's but its environment and
// the streams named, in a group of its own that ends with the plug-in's
// process, and waits for its end; its output goes into `output` as it comes.
// The start costs the same whatever the size of the engine's process, and
// nothing another engine thread starts meanwhile can hold the wait up. What
// the engine does with its children's ends (SIGCHLD ignored, or a thread
// that takes every end) and with descriptors 0-2 changes nothing.
ChildResult runChild(const ChildOptions &options);

#ifndef _WIN32
// The small program between the plug-in and each child, beside the plug-in:
// it is started without copying the engine's process, and hands the child's
// end over (see ChildWatcherMain.cpp).
std::string watcherPath();
#endif

// The engine's forms: the program's exit code, or -1 when it cannot be
// started; with the output captured (both streams), or without.
int32_t spawnCaptured(const std::string &exePath, const std::string &workingDirectory,
                      const std::vector<std::string> &argv, TempFile &output);
int32_t spawnProcess(const std::string &exePath, const std::string &workingDirectory,
                     const std::vector<std::string> &argv);

} // namespace kld
