/*
 * Offers standard output and standard error as OutputStream objects, each created on first use.
 * Their writes share one lock and go on to writeConsoleText; printStdout and printStderr do not
 * take that lock.
 */
#include "diagnostics/ConsoleStreams.h"

#include "diagnostics/Console.h"
#include "support/CriticalSection.h"

namespace shadelint {

namespace {

CriticalSection &consoleLock() {
  // A function-local static is initialised once even when several threads arrive together.
  static CriticalSection lock;
  return lock;
}

class ConsoleStream final : public OutputStream {
public:
  explicit ConsoleStream(ConsoleTarget target) : target_(target) {}

protected:
  void write(const char *bytes, size_t length) override {
    CriticalSection::ScopedLock lock(consoleLock());
    writeConsoleText(target_, bytes, length);
  }

private:
  ConsoleTarget target_;
};

} // namespace

OutputStream &stdoutStream() {
  static ConsoleStream stream(ConsoleTarget::Stdout);
  return stream;
}

OutputStream &stderrStream() {
  static ConsoleStream stream(ConsoleTarget::Stderr);
  return stream;
}

} // namespace shadelint
