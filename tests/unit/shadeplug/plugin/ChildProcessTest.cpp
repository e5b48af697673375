#include "PluginTestSupport.h"

#include "../runtime/LogCapture.h"

#include "plugin/ChildProcess.h"
#include "plugin/CompilerTools.h"

#include <cstring>

#ifdef _WIN32
#include <windows.h>
#else
#include <atomic>
#include <chrono>
#include <csignal>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#endif

using namespace kld;
using namespace shadeplugtest;

namespace {

// The children of these tests are the checker's stand-in, which does what
// its environment says (tests/hosts/plughost/checker-standin.cpp).
class ChildProcessTest : public PluginFixture {
protected:
  std::string standin() const {
    return (fs::path(buildBinDirectory()) / (std::string("checker-standin") + kExe)).string();
  }
  ChildOptions standinOptions(TempFile *output) const {
    ChildOptions options;
    options.program = standin();
    options.output = output;
    return options;
  }
};

TEST_F(ChildProcessTest, CapturedOutputHoldsBothStreamsAndTheExitCode) {
  auto output = makeTempFileName();
  ASSERT_TRUE(output);
  setEnvironment("STANDIN_TEXT", "on the error stream\n");
  setEnvironment("STANDIN_EXIT", "259");
  setEnvironment("STANDIN_PRINT_ARGS", "1");
  int32_t code = spawnCaptured(standin(), ".", {"one", "two words"}, *output);
#ifdef _WIN32
  EXPECT_EQ(code, 259);
#else
  EXPECT_EQ(code, 259 & 0xFF);
#endif
  std::optional<std::string> text = readWholeFile(*output);
  ASSERT_TRUE(text);
  EXPECT_NE(text->find("arg[1]=<one>\narg[2]=<two words>\n"), std::string::npos) << *text;
  EXPECT_NE(text->find("on the error stream\n"), std::string::npos) << *text;
  EXPECT_EQ(spawnProcess(standin(), ".", {}), code);
  EXPECT_LT(spawnCaptured(standin() + ".missing", ".", {}, *output), 0);

  // Without the errors, only the output is captured.
  ChildOptions options = standinOptions(output.get());
  options.withErrors = false;
  ChildResult result = runChild(options);
  EXPECT_EQ(result.end.how, ChildEnd::Exited);
  EXPECT_EQ(readWholeFile(*output), "");
}

TEST_F(ChildProcessTest, AProgramThatCannotStartSaysWhy) {
  ChildOptions options = standinOptions(nullptr);
  options.program = (root / "no-such-program").string();
  ChildResult result = runChild(options);
  EXPECT_EQ(result.exitCode, -1);
  EXPECT_EQ(result.end.how, ChildEnd::NotStarted);
  EXPECT_EQ(result.end.reason, "not found");
}

// Past its time a child is ended, and the result says so with the time;
// what it wrote before is kept. (Its time is long enough for the program to
// have started under wine on a loaded machine.)
TEST_F(ChildProcessTest, AChildPastItsTimeIsEnded) {
  auto output = makeTempFileName();
  ASSERT_TRUE(output);
  setEnvironment("STANDIN_TEXT", "begun");
  setEnvironment("STANDIN_SLEEP", "1");
  for (TempFile *capture : {output.get(), static_cast<TempFile *>(nullptr)}) {
    ChildOptions options = standinOptions(capture);
    options.timeLimitMilliseconds = 3000;
    ChildResult result = runChild(options);
    EXPECT_EQ(result.end.how, ChildEnd::TimedOut);
    EXPECT_EQ(result.end.reason, "did not finish within 3 seconds");
    EXPECT_NE(result.exitCode, 0);
  }
  EXPECT_EQ(readWholeFile(*output), "begun");
}

// An answer past the limit stops the child, as the time limit does.
TEST_F(ChildProcessTest, AnAnswerPastTheLimitEndsTheChild) {
  auto output = makeTempFileName();
  ASSERT_TRUE(output);
  setEnvironment("STANDIN_TEXT", std::string(300, 'x').c_str());
  setEnvironment("STANDIN_SLEEP", "1");
  ChildOptions options = standinOptions(output.get());
  options.answerLimitBytes = 100;
  ChildResult result = runChild(options);
  EXPECT_EQ(result.end.how, ChildEnd::TooLarge);
  EXPECT_EQ(result.end.reason, "gave an answer of more than 100 bytes");
}

#ifndef _WIN32
// The engine's descriptors without close-on-exec stay with the engine.
TEST_F(ChildProcessTest, TheChildIsHandedItsStreamsAlone) {
  auto output = makeTempFileName();
  ASSERT_TRUE(output);
  int inheritable = open((root / "engine-file").c_str(), O_CREAT | O_WRONLY, 0600);
  ASSERT_GE(inheritable, 0);
  setEnvironment("STANDIN_PRINT_DESCRIPTORS", "1");
  EXPECT_EQ(spawnCaptured(standin(), ".", {}, *output), 0);
  close(inheritable);
  EXPECT_EQ(readWholeFile(*output), "");
}

// Whatever the engine does with its children's ends (SIGCHLD ignored, which
// has the system discard them, or waitpid(-1) on a thread of its own), a
// child's exit code is its own, a capture ends with the child's output, and a
// time limit still holds.
TEST_F(ChildProcessTest, TheChildsEndIsItsOwnWhateverTheEngineDoesWithItsChildren) {
  auto output = makeTempFileName();
  ASSERT_TRUE(output);
  for (bool reaping : {false, true}) {
    SCOPED_TRACE(reaping ? "children reaped by an engine thread" : "SIGCHLD ignored");
    void (*previous)(int) = std::signal(SIGCHLD, reaping ? SIG_DFL : SIG_IGN);
    std::atomic<bool> running{reaping};
    std::thread reaper([&] {
      while (running)
        if (waitpid(-1, nullptr, WNOHANG) <= 0)
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    setEnvironment("STANDIN_TEXT", "said");
    setEnvironment("STANDIN_EXIT", "3");
    EXPECT_EQ(spawnCaptured(standin(), ".", {}, *output), 3);
    EXPECT_EQ(readWholeFile(*output), "said");
    setEnvironment("STANDIN_TEXT", "");
    setEnvironment("STANDIN_EXIT", "1");
    EXPECT_EQ(spawnProcess(standin(), ".", {}), 1);
    setEnvironment("STANDIN_EXIT", "0");
    EXPECT_EQ(spawnProcess(standin(), ".", {}), 0);
    setEnvironment("STANDIN_SLEEP", "1");
    ChildOptions options = standinOptions(output.get());
    options.timeLimitMilliseconds = 100;
    EXPECT_EQ(runChild(options).end.how, ChildEnd::TimedOut);
    setEnvironment("STANDIN_SLEEP", "0");
    running = false;
    reaper.join();
    std::signal(SIGCHLD, previous);
  }
}

// The state and parent of a process ("PID (NAME) STATE PARENT ..." in
// /proc, the name holding any character); false when there is none.
bool processStatus(const char *pid, char &state, int &parent) {
  char text[1024] = {};
  FILE *stat = std::fopen((std::string("/proc/") + pid + "/stat").c_str(), "r");
  if (!stat)
    return false;
  size_t length = std::fread(text, 1, sizeof text - 1, stat);
  std::fclose(stat);
  text[length] = '\0';
  const char *close = std::strrchr(text, ')');
  return close && std::sscanf(close + 1, " %c %d", &state, &parent) == 2;
}

// Whether the process runs still: a zombie has ended, whoever takes its end.
bool isRunning(pid_t pid) {
  char state = 0;
  int parent = 0;
  return processStatus(std::to_string(pid).c_str(), state, parent) && state != 'Z' && state != 'X';
}

// The processes whose parent is `parent`.
std::vector<pid_t> childrenOf(pid_t parent) {
  std::vector<pid_t> children;
  DIR *processes = opendir("/proc");
  while (dirent *entry = processes ? readdir(processes) : nullptr) {
    char state = 0;
    int found = 0;
    if (entry->d_name[0] >= '0' && entry->d_name[0] <= '9' &&
        processStatus(entry->d_name, state, found) && found == parent)
      children.push_back(pid_t(std::atoi(entry->d_name)));
  }
  if (processes)
    closedir(processes);
  return children;
}

// The one child of this process, once there is one; 0 before.
pid_t onlyChild() {
  std::vector<pid_t> children = childrenOf(getpid());
  return children.size() == 1 ? children[0] : 0;
}

// Whether the process waits for a child's end. The watcher reports that the
// program started just before it waits: from then on, however it ends, the
// plug-in has learnt of the start.
bool waitsForAChild(pid_t pid) {
  std::string proc = "/proc/" + std::to_string(pid);
  long number = -1;
  if (std::ifstream(proc + "/syscall") >> number)
    return number == SYS_wait4;
  std::string where;
  std::ifstream(proc + "/wchan") >> where;
  return where == "do_wait";
}

// The program's status comes from the process that watches it: when that is
// ended from outside, the end cannot be known, and that is a failure, never
// an exit code of 0. The program goes with its watcher.
TEST_F(ChildProcessTest, AnEndThatCannotBeKnownIsAFailure) {
  auto output = makeTempFileName();
  ASSERT_TRUE(output);
  setEnvironment("STANDIN_SLEEP", "1");
  ChildResult result;
  std::thread compile([&] { result = runChild(standinOptions(output.get())); });
  pid_t watcher;
  while ((watcher = onlyChild()) == 0)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // Once the program has started beside it.
  std::vector<pid_t> programs;
  while ((programs = childrenOf(watcher)).empty())
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // Killed between its fork and its report, the watcher would leave a
  // program that never started, which is another case.
  bool reported = false;
  for (int i = 0; i < 10000 && !(reported = waitsForAChild(watcher)); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  kill(watcher, SIGKILL);
  compile.join();
  ASSERT_TRUE(reported) << "the watcher never came to wait for its program";
  EXPECT_EQ(result.end.how, ChildEnd::Unknown);
  EXPECT_EQ(result.end.reason,
            "ended, but how is not known: the process that watched it was ended");
  EXPECT_NE(result.exitCode, 0);
  // The program follows its watcher.
  for (int i = 0; i < 5000 && isRunning(programs[0]); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_FALSE(isRunning(programs[0]));
}

// A child is started without copying the engine's process: another engine
// thread that forks meanwhile, and whose process holds the descriptors it
// found open, never holds a compile up, however long that process lives.
TEST_F(ChildProcessTest, AnotherThreadsForkNeverHoldsAChildUp) {
  auto output = makeTempFileName();
  ASSERT_TRUE(output);
  setEnvironment("STANDIN_TEXT", "said");
  // The forked processes live until this pipe ends, or ten minutes pass:
  // far longer than the compiles take on a loaded machine, unless one
  // waits for them.
  int release[2];
  ASSERT_EQ(pipe(release), 0);
  std::atomic<bool> forking{true};
  std::vector<pid_t> forked;
  std::thread engineThread([&] {
    while (forking && forked.size() < 100) {
      pid_t pid = fork();
      if (pid == 0) {
        close(release[1]);
        alarm(600);
        char byte;
        ssize_t ignored = read(release[0], &byte, 1);
        (void)ignored;
        _exit(0);
      }
      if (pid > 0)
        forked.push_back(pid);
    }
  });
  for (int i = 0; i < 20; ++i) {
    ChildResult result = runChild(standinOptions(output.get()));
    EXPECT_EQ(result.end.how, ChildEnd::Exited);
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(readWholeFile(*output), "said");
  }
  forking = false;
  engineThread.join();
  // Every forked process was still there when the compiles were done: none
  // of them waited for one to end.
  for (pid_t pid : forked)
    EXPECT_EQ(waitpid(pid, nullptr, WNOHANG), 0);
  close(release[1]);
  close(release[0]);
  for (pid_t pid : forked)
    waitpid(pid, nullptr, 0);
}

// A file that cannot take the output stops the capture with the write's own
// reason, and nothing asserts: the failure is the report. The child goes.
TEST_F(ChildProcessTest, ShortWriteOfTheCapturedOutputIsReported) {
  // A file-size limit cuts the write into the capture file short.
  auto output = makeTempFileName();
  ASSERT_TRUE(output);
  setEnvironment("STANDIN_TEXT", std::string(300, 'x').c_str());
  void (*previous)(int) = std::signal(SIGXFSZ, SIG_IGN);
  rlimit saved;
  getrlimit(RLIMIT_FSIZE, &saved);
  rlimit limited = saved;
  limited.rlim_cur = 100;
  ChildResult result;
  std::string printed = standardOutputOf([&] {
    setrlimit(RLIMIT_FSIZE, &limited);
    result = runChild(standinOptions(output.get()));
    setrlimit(RLIMIT_FSIZE, &saved);
  });
  std::signal(SIGXFSZ, previous);
  EXPECT_EQ(printed, "");
  EXPECT_EQ(readWholeFile(*output)->size(), 100u);
  EXPECT_EQ(result.end.how, ChildEnd::Unwritten);
  EXPECT_EQ(result.end.reason, std::strerror(EFBIG));
}

// Without the watcher beside the plug-in nothing can be started, and the
// reason names it.
TEST_F(ChildProcessTest, WithoutTheWatcherNothingStarts) {
  fs::remove(root / "Editor" / "shadewatch");
  ChildResult result = runChild(standinOptions(nullptr));
  EXPECT_EQ(result.end.how, ChildEnd::NotStarted);
  EXPECT_EQ(result.end.reason, "the plug-in's watcher " + watcherPath() + " is not there");
}
#endif

#ifdef _WIN32
// A child runs whichever way into its job the system allows, and in no job of
// the plug-in's where the engine's job allows none: its exit code and output
// are its own either way, and a time limit still ends it.
TEST_F(ChildProcessTest, AChildRunsHoweverTheSystemLetsItIntoAJob) {
  auto output = makeTempFileName();
  ASSERT_TRUE(output);
  BOOL inJob = FALSE;
  ASSERT_TRUE(IsProcessInJob(GetCurrentProcess(), nullptr, &inJob));
  const ChildJobPlacement expected[] = {ChildJobPlacement::BornInJob, ChildJobPlacement::PutInJob,
                                        // Breaking away needs an engine's job that allows it.
                                        inJob ? ChildJobPlacement::WithoutJob
                                              : ChildJobPlacement::BrokeAwayIntoJob,
                                        ChildJobPlacement::WithoutJob};
  for (int refused = 0; refused < 4; ++refused) {
    SCOPED_TRACE(refused);
    ChildOptions options = standinOptions(output.get());
    options.refusedJobWays = refused;
    setEnvironment("STANDIN_TEXT", "said");
    setEnvironment("STANDIN_EXIT", "3");
    ChildResult result = runChild(options);
    EXPECT_EQ(result.exitCode, 3);
    EXPECT_EQ(result.placement, expected[refused]);
    EXPECT_EQ(readWholeFile(*output), "said");
    setEnvironment("STANDIN_SLEEP", "1");
    options.timeLimitMilliseconds = 100;
    result = runChild(options);
    EXPECT_EQ(result.end.how, ChildEnd::TimedOut);
    EXPECT_EQ(result.placement, expected[refused]);
    setEnvironment("STANDIN_SLEEP", "0");
  }
}

// An engine in a job that allows no breaking away: the system itself refuses
// that way, and where it also refuses the others (as before Windows 8) the
// child runs in no job of the plug-in's. The test's process stays in that job.
TEST_F(ChildProcessTest, AChildRunsWhereTheEnginesJobAllowsNoJobOfItsOwn) {
  auto output = makeTempFileName();
  ASSERT_TRUE(output);
  HANDLE engineJob = CreateJobObjectW(nullptr, nullptr);
  ASSERT_TRUE(engineJob);
  ASSERT_TRUE(AssignProcessToJobObject(engineJob, GetCurrentProcess()));
  CloseHandle(engineJob);
  ChildOptions options = standinOptions(output.get());
  options.refusedJobWays = 2;
  setEnvironment("STANDIN_TEXT", "said");
  setEnvironment("STANDIN_EXIT", "3");
  ChildResult result = runChild(options);
  EXPECT_EQ(result.exitCode, 3);
  EXPECT_EQ(result.placement, ChildJobPlacement::WithoutJob);
  EXPECT_EQ(readWholeFile(*output), "said");
}
#endif

} // namespace
