#pragma once

// A bound on the processor time of one run of the checker, for the test
// programs that run it many times in one process (translation validation,
// the generating fuzzer): a run that does not end in time, one whose check
// never settles included, is stopped with a trap after a line that names
// it, so that the program fails there instead of hanging. Processor time,
// not wall-clock time: a loaded machine does not stretch it.
//
// One bound at a time; it is armed for the object's lifetime.
#include <csignal>
#include <cstdio>
#include <string>
#include <sys/time.h>
#include <unistd.h>

namespace shadelint::testsupport {

class RunTimeBound {
public:
  // `what` names the run; the line goes to descriptor `fd`, which must stay
  // open while the bound is armed (standard error may be closed or pointed
  // elsewhere meanwhile).
  RunTimeBound(unsigned seconds, const std::string &what, int fd) {
    std::snprintf(message(), kMessageSize, "%s took more than %u s of processor time\n",
                  what.c_str(), seconds);
    descriptor() = fd;
    std::signal(SIGPROF, overBound);
    itimerval bound{};
    bound.it_value.tv_sec = seconds;
    setitimer(ITIMER_PROF, &bound, nullptr);
  }
  ~RunTimeBound() {
    itimerval off{};
    setitimer(ITIMER_PROF, &off, nullptr);
  }
  RunTimeBound(const RunTimeBound &) = delete;
  RunTimeBound &operator=(const RunTimeBound &) = delete;

private:
  static constexpr size_t kMessageSize = 512;
  // Fixed storage: the handler may only write.
  static char *message() {
    static char text[kMessageSize];
    return text;
  }
  static int &descriptor() {
    static int fd = 2;
    return fd;
  }
  static void overBound(int) {
    const char *text = message();
    size_t length = 0;
    while (text[length])
      ++length;
    ssize_t written = write(descriptor(), text, length);
    (void)written;
    __builtin_trap();
  }
};

} // namespace shadelint::testsupport
