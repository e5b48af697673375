#include "platform/Process.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <execinfo.h>
#include <fcntl.h>
#include <link.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

SignalHandler gHandler = nullptr;
// The handlers run here: a stack overflow leaves none of the thread's own.
// Room for the console writer's buffer and the backtrace, sanitizers included.
alignas(16) char gSignalStack[256 * 1024];
char gDumpPath[4096];
bool gDumpArmed = false;
// The program's load address, found before any crash: the backtrace holds
// run-time addresses, and a position-independent program loads anywhere.
char gLoadAddress[32] = "0x0";

void writeAll(int fd, const char *text, size_t length) {
  while (length > 0) {
    ssize_t n = write(fd, text, length);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      return;
    text += n;
    length -= static_cast<size_t>(n);
  }
}

void writeString(int fd, const char *text) { writeAll(fd, text, std::strlen(text)); }

// The first object reported is the program itself.
int takeProgramAddress(dl_phdr_info *info, size_t, void *) {
  std::snprintf(gLoadAddress, sizeof gLoadAddress, "0x%lx",
                static_cast<unsigned long>(info->dlpi_addr));
  return 1;
}

extern "C" void dispatchSignal(int number) {
  if (number == SIGSEGV)
    writeCrashDump("segmentation fault (SIGSEGV)");
  if (gHandler)
    gHandler(number == SIGABRT ? Signal::Abort : Signal::Segmentation);
  _exit(1);
}

} // namespace

void installSignalHandlers(SignalHandler handler) {
  gHandler = handler;
  stack_t stack{};
  stack.ss_sp = gSignalStack;
  stack.ss_size = sizeof gSignalStack;
  sigaltstack(&stack, nullptr);
  // The first backtrace loads the unwinder; a crashed process must not.
  void *frame;
  backtrace(&frame, 1);
  struct sigaction action {};
  action.sa_handler = dispatchSignal;
  action.sa_flags = SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  sigaction(SIGABRT, &action, nullptr);
  sigaction(SIGSEGV, &action, nullptr);
}

void armCrashDump(const char *fileName) {
  std::string path = temporaryDirectory() + "/" + fileName;
  if (path.size() >= sizeof gDumpPath)
    return;
  std::memcpy(gDumpPath, path.c_str(), path.size() + 1);
  dl_iterate_phdr(takeProgramAddress, nullptr);
  gDumpArmed = true;
}

bool writeCrashDump(const char *reason) {
  if (!gDumpArmed)
    return false;
  // O_NOFOLLOW: a planted symbolic link must not redirect the dump.
  int fd = open(gDumpPath, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0)
    return false;
  // An existing file keeps its mode on open; narrow it to the owner.
  fchmod(fd, 0600);
  writeString(fd, "shadelint crash report\nreason: ");
  writeString(fd, reason);
  writeString(fd, "\nload address: ");
  writeString(fd, gLoadAddress);
  writeString(fd, "\nbacktrace:\n");
  void *frames[64];
  int count = backtrace(frames, 64);
  backtrace_symbols_fd(frames, count, fd);
  close(fd);
  return true;
}

namespace {

struct LargeStackCall {
  const std::function<int()> &body;
  int result;
  std::exception_ptr failure;
};

void *runLargeStackCall(void *parameter) {
  auto *call = static_cast<LargeStackCall *>(parameter);
  // The body may install the program's signal stack on this thread; the
  // thread's own goes back before it ends, for the runtime that frees it.
  stack_t ownSignalStack{};
  bool hadSignalStack = sigaltstack(nullptr, &ownSignalStack) == 0;
  // Carried over to the caller's thread, which rethrows it: an exception
  // leaving a thread's function would end the process.
  try {
    call->result = call->body();
  } catch (...) {
    call->failure = std::current_exception();
  }
  if (hadSignalStack)
    sigaltstack(&ownSignalStack, nullptr);
  return nullptr;
}

} // namespace

int runOnLargeStack(size_t stackBytes, const std::function<int()> &body) {
  LargeStackCall call = {body, 1, nullptr};
  pthread_attr_t attributes;
  if (pthread_attr_init(&attributes) != 0)
    return body();
  pthread_t thread;
  bool started = pthread_attr_setstacksize(&attributes, stackBytes) == 0 &&
                 pthread_create(&thread, &attributes, runLargeStackCall, &call) == 0;
  pthread_attr_destroy(&attributes);
  if (!started)
    return body();
  pthread_join(thread, nullptr);
  if (call.failure)
    std::rethrow_exception(call.failure);
  return call.result;
}

void exitNow(int code) { _exit(code); }

std::string temporaryDirectory() {
  const char *dir = std::getenv("TMPDIR");
  std::string result = dir && *dir ? dir : "/tmp";
  while (result.size() > 1 && result.back() == '/')
    result.pop_back();
  return result;
}

bool userInterfaceIsJapanese() {
  const char *names[] = {"LC_ALL", "LC_MESSAGES", "LANG"};
  for (const char *name : names) {
    const char *value = std::getenv(name);
    if (value && *value)
      return std::strncmp(value, "ja", 2) == 0;
  }
  return false;
}

void selectRuntimeLocale(bool) {
  // The C runtime stays in the "C" locale so numbers never change form.
}

} // namespace platform
