// The POSIX half of the plug-in's children: the watcher program stands
// between the engine and each child (ChildWatcherMain.cpp).
#ifndef _WIN32

#include "plugin/ChildProcessSystem.h"
#include "plugin/ChildWatcher.h"
#include "plugin/CompilerTools.h"
#include "plugin/PluginState.h"
#include "runtime/Word.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace kld {

namespace {

const char *const kWatcherName = "/shadewatch";

// A pipe whose two ends are close-on-exec and above the watcher's report
// descriptor, wherever the engine left 0-2 closed: the watcher's set-up
// copies onto 0-3, and no copy may overwrite another's source.
bool makePipe(int ends[2]) {
  if (pipe2(ends, O_CLOEXEC) != 0)
    return false;
  for (int i = 0; i < 2; ++i) {
    if (ends[i] > kWatcherReportDescriptor)
      continue;
    int moved = fcntl(ends[i], F_DUPFD_CLOEXEC, kWatcherReportDescriptor + 1);
    int error = errno;
    close(ends[i]);
    ends[i] = moved;
    if (moved < 0) {
      if (ends[1 - i] >= 0)
        close(ends[1 - i]);
      ends[0] = ends[1] = -1;
      errno = error;
      return false;
    }
  }
  return true;
}

void closeEnds(int ends[2]) {
  for (int i = 0; i < 2; ++i)
    if (ends[i] >= 0)
      close(ends[i]);
}

std::string notStartedText(int error) {
  return error == ENOENT ? std::string("not found")
                         : "not runnable (" + systemErrorText(error) + ")";
}

// The watcher's streams and report pipe, and nothing else of the engine's:
// its standard input reads nothing, its output goes to the capture pipe or
// nowhere.
class WatcherStreams {
public:
  WatcherStreams(int output, bool withErrors, int report) {
    posix_spawn_file_actions_init(&m_Actions);
    posix_spawn_file_actions_addopen(&m_Actions, 0, "/dev/null", O_RDWR, 0);
    posix_spawn_file_actions_adddup2(&m_Actions, output >= 0 ? output : 0, 1);
    posix_spawn_file_actions_adddup2(&m_Actions, output >= 0 && withErrors ? output : 0, 2);
    posix_spawn_file_actions_adddup2(&m_Actions, report, kWatcherReportDescriptor);
  }
  ~WatcherStreams() { posix_spawn_file_actions_destroy(&m_Actions); }
  WatcherStreams(const WatcherStreams &) = delete;
  WatcherStreams &operator=(const WatcherStreams &) = delete;
  const posix_spawn_file_actions_t *actions() const { return &m_Actions; }

private:
  posix_spawn_file_actions_t m_Actions;
};

// Every signal as the system sets it, none blocked, whatever the engine set
// (SIGCHLD ignored above all), and a process group of its own that the
// program joins, so that both end together.
class WatcherAttributes {
public:
  WatcherAttributes() {
    posix_spawnattr_init(&m_Attributes);
    sigset_t all;
    sigfillset(&all);
    posix_spawnattr_setsigdefault(&m_Attributes, &all);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&m_Attributes, &none);
    posix_spawnattr_setpgroup(&m_Attributes, 0);
    posix_spawnattr_setflags(&m_Attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK |
                                                POSIX_SPAWN_SETPGROUP);
  }
  ~WatcherAttributes() { posix_spawnattr_destroy(&m_Attributes); }
  WatcherAttributes(const WatcherAttributes &) = delete;
  WatcherAttributes &operator=(const WatcherAttributes &) = delete;
  const posix_spawnattr_t *attributes() const { return &m_Attributes; }

private:
  posix_spawnattr_t m_Attributes;
};

} // namespace

std::string watcherPath() { return pluginDirectory + kWatcherName; }

Child::~Child() {
  if (m_Watcher > 0 && !m_Ended) {
    kill();
    ChildEnd ignored;
    wait(ignored);
  }
  for (int fd : {m_ReadEnd, m_StatusEnd})
    if (fd >= 0)
      close(fd);
}

bool Child::start(const ChildOptions &options, unsigned cpuSeconds, ChildResult &result) {
  auto fail = [&](const std::string &reason) {
    result.end.how = ChildEnd::NotStarted;
    result.end.reason = reason;
    return false;
  };
  int output[2] = {-1, -1};
  int status[2] = {-1, -1};
  if ((options.output && !makePipe(output)) || !makePipe(status)) {
    int error = errno;
    closeEnds(output);
    closeEnds(status);
    return fail(notStartedText(error));
  }
  std::string watcher = watcherPath();
  std::string engine = std::to_string(getpid());
  std::string seconds = std::to_string(cpuSeconds);
  std::vector<char *> argv = {watcher.data(), engine.data(), seconds.data(),
                              const_cast<char *>(options.workingDirectory.c_str()),
                              const_cast<char *>(options.program.c_str())};
  for (const std::string &argument : options.arguments)
    argv.push_back(const_cast<char *>(argument.c_str()));
  argv.push_back(nullptr);
  int error;
  {
    WatcherStreams streams(output[1], options.withErrors, status[1]);
    WatcherAttributes attributes;
    error = posix_spawn(&m_Watcher, watcher.c_str(), streams.actions(), attributes.attributes(),
                        argv.data(), environ);
  }
  // The watcher holds its own copies. Should another engine thread have
  // forked meanwhile, its process holds some too: nothing here waits for
  // these pipes to end, only for what the watcher says and for the watcher.
  close(output[1]);
  close(status[1]);
  m_ReadEnd = output[0];
  m_StatusEnd = status[0];
  if (error != 0) {
    m_Watcher = -1;
    m_Ended = true;
    return fail("the plug-in's watcher " + watcher +
                (error == ENOENT ? std::string(" is not there")
                                 : " is not runnable (" + systemErrorText(error) + ")"));
  }
  while (!m_Started && m_StartError == 0 && !m_Ended)
    takeReport(true);
  if (m_StartError != 0) {
    ChildEnd ignored;
    wait(ignored);
    return fail(notStartedText(m_StartError));
  }
  if (!m_Started)
    return fail("not started: the process that was to watch it ended");
  return true;
}

bool Child::watcherIsGone() {
  if (m_WatcherReaped)
    return true;
  int ignored;
  pid_t ended = waitpid(m_Watcher, &ignored, WNOHANG);
  if (ended == m_Watcher)
    m_WatcherReaped = true;
  // ECHILD: the engine took its end, or the system discarded it.
  return ended == m_Watcher || (ended < 0 && errno == ECHILD);
}

void Child::reapWatcher() {
  int ignored;
  while (!m_WatcherReaped && waitpid(m_Watcher, &ignored, 0) < 0 && errno == EINTR) {
  }
  m_WatcherReaped = true;
}

bool Child::takeReport(bool block) {
  for (bool lastLook = false;;) {
    pollfd pipe{m_StatusEnd, POLLIN, 0};
    int ready = poll(&pipe, 1, block && !lastLook ? 10 : 0);
    if (ready < 0 && errno == EINTR)
      continue;
    if (ready > 0) {
      WatcherReport report{};
      ssize_t got;
      do
        got = ::read(m_StatusEnd, &report, sizeof report);
      while (got < 0 && errno == EINTR);
      if (got != ssize_t(sizeof report)) {
        // The pipe's end before the last report: the watcher was ended.
        m_Ended = true;
        reapWatcher();
        return true;
      }
      if (report.kind == kWatcherStarted) {
        m_Started = true;
      } else if (report.kind == kWatcherNotStarted) {
        m_StartError = report.value ? report.value : EINVAL;
      } else if (report.kind == kWatcherEnded) {
        m_Ended = true;
        m_StatusKnown = true;
        m_Status = report.value;
        reapWatcher();
      }
      return true;
    }
    if (!block || lastLook)
      return false;
    // Nothing yet. What the watcher wrote before it went is in the pipe, so
    // a watcher gone is looked at once more; another process holding the
    // pipe's write end keeps its end from coming, never this.
    if (watcherIsGone()) {
      lastLook = true;
      if (poll(&pipe, 1, 0) <= 0) {
        m_Ended = true;
        return true;
      }
    }
  }
}

bool Child::hasEnded() {
  while (!m_Ended && takeReport(false)) {
  }
  return m_Ended;
}

Child::PipeState Child::look(size_t &count) {
  int available = 0;
  if (ioctl(m_ReadEnd, FIONREAD, &available) != 0)
    return AtEnd;
  count = size_t(available);
  if (count)
    return HasBytes;
  pollfd pipe{m_ReadEnd, POLLIN, 0};
  if (poll(&pipe, 1, 0) < 0)
    return errno == EINTR ? Empty : AtEnd;
  return pipe.revents & (POLLHUP | POLLERR | POLLNVAL) ? AtEnd : Empty;
}

size_t Child::read(char *buffer, size_t size) {
  ssize_t done;
  do
    done = ::read(m_ReadEnd, buffer, size);
  while (done < 0 && errno == EINTR);
  return done > 0 ? size_t(done) : 0;
}

void Child::kill() {
  // The watcher leads the group that the program is in.
  if (!m_Ended && ::kill(-m_Watcher, SIGKILL) != 0)
    ::kill(m_Watcher, SIGKILL);
}

namespace {

int32_t exitCodeOf(int status, ChildEnd &end) {
  if (WIFEXITED(status))
    return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) {
    end.how = ChildEnd::Crashed;
    const char *name = strsignal(WTERMSIG(status));
    end.reason =
        mirel::formatString("ended by signal %d (%s)", WTERMSIG(status), name ? name : "unknown");
    // Killed by a signal: the shell's number for it, never 0.
    return 128 + WTERMSIG(status);
  }
  return 1;
}

} // namespace

int32_t Child::wait(ChildEnd &end) {
  if (m_ReadEnd >= 0) {
    close(m_ReadEnd);
    m_ReadEnd = -1;
  }
  while (!m_Ended)
    takeReport(true);
  if (!m_StatusKnown) {
    end.how = ChildEnd::Unknown;
    end.reason = "ended, but how is not known: the process that watched it was ended";
    return 1;
  }
  return exitCodeOf(m_Status, end);
}

void sleepOneMillisecond() {
  timespec duration{0, 1000000};
  nanosleep(&duration, nullptr);
}

} // namespace kld

#endif
