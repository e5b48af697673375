// shadewatch: stands between the plug-in and each of its children (POSIX).
//
// The plug-in starts it with posix_spawn, which copies nothing of the
// engine's process however large that is; it starts the program with a fork
// of its own small process, waits for it and hands its end over through the
// report pipe. What the engine does with its children's ends (SIGCHLD
// ignored, which has the system discard them, or waitpid(-1) on a thread of
// its own) then decides only what becomes of the watcher, never whether the
// program's status is known. See ChildWatcher.h for its command line.
#include "plugin/ChildWatcher.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace kld;

namespace {

void report(int32_t kind, int32_t value) {
  WatcherReport message{kind, value};
  ssize_t written;
  do
    written = ::write(kWatcherReportDescriptor, &message, sizeof message);
  while (written < 0 && errno == EINTR);
}

// Everything but the three streams and the report pipe.
void closeOtherDescriptors() {
  if (close_range(kWatcherReportDescriptor + 1, ~0u, 0) == 0)
    return;
  rlimit limit{};
  int last = getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY
                 ? int(std::min<rlim_t>(limit.rlim_cur, 1 << 20))
                 : 65536;
  for (int fd = kWatcherReportDescriptor + 1; fd < last; ++fd)
    close(fd);
}

// The program's side of the fork: it ends with the watcher, whatever ends
// that. A failure goes to `failure` and ends the process.
[[noreturn]] void runProgram(pid_t watcher, unsigned cpuSeconds, const char *directory, char **argv,
                             int failure) {
  int error = 0;
  if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0)
    error = errno;
  else if (getppid() != watcher)
    _exit(127);
  if (error == 0 && cpuSeconds) {
    rlimit limit{cpuSeconds, cpuSeconds + 1};
    setrlimit(RLIMIT_CPU, &limit);
  }
  if (error == 0 && std::strcmp(directory, ".") != 0 && chdir(directory) != 0)
    error = errno;
  if (error == 0) {
    execv(argv[0], argv);
    error = errno;
  }
  ssize_t ignored = ::write(failure, &error, sizeof error);
  (void)ignored;
  _exit(127);
}

} // namespace

int main(int argc, char **argv) {
  if (argc < 5)
    return 125;
  // It ends with the engine's thread that started it; an engine gone already
  // has no use for it.
  if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != pid_t(std::atol(argv[1])))
    return 125;
  closeOtherDescriptors();
  fcntl(kWatcherReportDescriptor, F_SETFD, FD_CLOEXEC);
  unsigned cpuSeconds = unsigned(std::strtoul(argv[2], nullptr, 10));
  const char *directory = argv[3];

  // Nothing comes through once exec has succeeded: the end closes there. No
  // other thread runs here, so no other process holds it open.
  int failure[2];
  if (pipe2(failure, O_CLOEXEC) != 0) {
    report(kWatcherNotStarted, errno);
    return 0;
  }
  pid_t watcher = getpid();
  pid_t program = fork();
  if (program == 0)
    runProgram(watcher, cpuSeconds, directory, argv + 4, failure[1]);
  int forkError = errno;
  close(failure[1]);
  if (program < 0) {
    report(kWatcherNotStarted, forkError);
    return 0;
  }
  int error = 0;
  ssize_t got;
  do
    got = ::read(failure[0], &error, sizeof error);
  while (got < 0 && errno == EINTR);
  close(failure[0]);
  report(got == ssize_t(sizeof error) ? kWatcherNotStarted : kWatcherStarted, error);

  int status = 0;
  while (waitpid(program, &status, 0) < 0)
    if (errno != EINTR)
      return 125;
  report(kWatcherEnded, status);
  return 0;
}
