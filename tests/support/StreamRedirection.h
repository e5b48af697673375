// Points the process's standard output and error at other files for a scope
// and puts them back when it ends: the test programs that run the checker's
// own entry in their process keep or discard what it prints this way.
#pragma once

#include <cstdio>
#include <fcntl.h>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

namespace shadelint::testsupport {

class StreamRedirection {
public:
  // Takes `out` and `errors` (one descriptor may be given for both) and
  // closes them. A negative one leaves both streams as they are: ok() says
  // whether they were moved.
  StreamRedirection(int out, int errors) {
    std::fflush(stdout);
    std::fflush(stderr);
    if (out >= 0 && errors >= 0) {
      savedOut_ = duplicate(out, 1);
      savedErr_ = duplicate(errors, 2);
    }
    release(out);
    if (errors != out)
      release(errors);
  }
  StreamRedirection(const StreamRedirection &) = delete;
  StreamRedirection &operator=(const StreamRedirection &) = delete;
  ~StreamRedirection() {
    std::fflush(stdout);
    std::fflush(stderr);
    if (savedOut_ < 0)
      return;
    restore(savedOut_, 1);
    restore(savedErr_, 2);
  }
  bool ok() const { return savedOut_ >= 0; }

  // The system's empty sink, for a scope whose printing is thrown away.
  static int openNull() {
#ifdef _WIN32
    return _open("NUL", _O_WRONLY);
#else
    return open("/dev/null", O_WRONLY);
#endif
  }

private:
  // Keeps a copy of `stream` and points it at `file`; gives the copy.
  static int duplicate(int file, int stream) {
#ifdef _WIN32
    int saved = _dup(stream);
    _dup2(file, stream);
#else
    int saved = dup(stream);
    dup2(file, stream);
#endif
    return saved;
  }
  static void restore(int saved, int stream) {
#ifdef _WIN32
    _dup2(saved, stream);
#else
    dup2(saved, stream);
#endif
    release(saved);
  }
  static void release(int file) {
    if (file < 0)
      return;
#ifdef _WIN32
    _close(file);
#else
    close(file);
#endif
  }

  int savedOut_ = -1;
  int savedErr_ = -1;
};

} // namespace shadelint::testsupport
