#include "plugin/ChildProcess.h"

#include "plugin/ChildProcessSystem.h"
#include "plugin/CompilerTools.h"
#include "runtime/Word.h"

#include <chrono>

namespace kld {

namespace {

// Whether a child started at `start` has had its time.
bool isPastTimeLimit(std::chrono::steady_clock::time_point start, unsigned limitMilliseconds) {
  return limitMilliseconds != 0 &&
         std::chrono::steady_clock::now() - start >= std::chrono::milliseconds(limitMilliseconds);
}

std::string timeLimitText(unsigned limitMilliseconds) {
  return limitMilliseconds % 1000 == 0
             ? mirel::formatString("did not finish within %u seconds", limitMilliseconds / 1000)
             : mirel::formatString("did not finish within %u milliseconds", limitMilliseconds);
}

std::string sizeText(uint64_t bytes) {
  return bytes % (1024 * 1024) == 0
             ? mirel::formatString("%llu MiB", static_cast<unsigned long long>(bytes >> 20))
             : mirel::formatString("%llu bytes", static_cast<unsigned long long>(bytes));
}

// The processor time of a child that has `limitMilliseconds` of wall time:
// its own limit, should the plug-in not be there to end it.
unsigned cpuSecondsFor(unsigned limitMilliseconds) {
  return limitMilliseconds ? limitMilliseconds / 1000 + 2 : 0;
}

// Copies the child's output into the file until the child has ended and the
// pipe is empty; how the copy stopped early, when it did.
ChildEnd capture(Child &child, const ChildOptions &options) {
  ChildEnd stopped;
  // Nothing to copy and no time to hold: the wait is all.
  if (!options.output && options.timeLimitMilliseconds == 0)
    return stopped;
  char buffer[4096];
  uint64_t total = 0;
  auto start = std::chrono::steady_clock::now();
  for (;;) {
    // Whether the child had ended before the pipe is looked at: its last
    // bytes are then all in the pipe.
    bool ended = child.hasEnded();
    if (!ended && isPastTimeLimit(start, options.timeLimitMilliseconds)) {
      stopped.how = ChildEnd::TimedOut;
      stopped.reason = timeLimitText(options.timeLimitMilliseconds);
      return stopped;
    }
    size_t waiting = 0;
    Child::PipeState pipe = options.output ? child.look(waiting) : Child::AtEnd;
    if (pipe != Child::HasBytes) {
      // Past the pipe's end nothing more comes, ended or not; a child with a
      // time limit is still watched until it ends.
      if (ended || (pipe == Child::AtEnd && options.timeLimitMilliseconds == 0))
        return stopped;
      sleepOneMillisecond();
      continue;
    }
    size_t read = child.read(buffer, sizeof buffer);
    if (read == 0)
      return stopped;
    total += read;
    if (total > options.answerLimitBytes) {
      stopped.how = ChildEnd::TooLarge;
      stopped.reason = "gave an answer of more than " + sizeText(options.answerLimitBytes);
      return stopped;
    }
    // A write cut short says why; that is the report, not an assertion.
    size_t written = 0;
    std::string failure = options.output->write(buffer, read, written);
    if (!failure.empty()) {
      stopped.how = ChildEnd::Unwritten;
      stopped.reason = failure;
      return stopped;
    }
  }
}

} // namespace

ChildResult runChild(const ChildOptions &options) {
  ChildResult result;
  if (options.output)
    options.output->truncate();
  Child child;
  if (!child.start(options, cpuSecondsFor(options.timeLimitMilliseconds), result))
    return result;
  ChildEnd stopped = capture(child, options);
  if (stopped.how != ChildEnd::Exited)
    child.kill();
  result.exitCode = child.wait(result.end);
  if (stopped.how != ChildEnd::Exited)
    result.end = stopped;
  return result;
}

int32_t spawnCaptured(const std::string &exePath, const std::string &workingDirectory,
                      const std::vector<std::string> &argv, TempFile &output) {
  ChildOptions options;
  options.program = exePath;
  options.workingDirectory = workingDirectory;
  options.arguments = argv;
  options.output = &output;
  return runChild(options).exitCode;
}

int32_t spawnProcess(const std::string &exePath, const std::string &workingDirectory,
                     const std::vector<std::string> &argv) {
  ChildOptions options;
  options.program = exePath;
  options.workingDirectory = workingDirectory;
  options.arguments = argv;
  return runChild(options).exitCode;
}

} // namespace kld
