#include "platform/Console.h"

#include <cstdio>
#include <unistd.h>

namespace platform {

namespace {
FILE *fileOf(ConsoleStream stream) { return stream == ConsoleStream::Error ? stderr : stdout; }
} // namespace

void consoleWriteText(ConsoleStream stream, const char *text, size_t length) {
  std::fwrite(text, 1, length, fileOf(stream));
}

bool consoleIsTerminal(ConsoleStream stream) { return isatty(fileno(fileOf(stream))) == 1; }

void consoleSetAttribute(ConsoleStream stream, uint16_t attribute) {
  if (!consoleIsTerminal(stream))
    return;
  char sequence[8];
  if ((attribute & 7) == 7) {
    std::snprintf(sequence, sizeof sequence, "\x1b[0m");
  } else {
    // ANSI numbers colours red 1, green 2, blue 4; the console bits are reversed.
    int ansi = ((attribute & 4) ? 1 : 0) | ((attribute & 2) ? 2 : 0) | ((attribute & 1) ? 4 : 0);
    std::snprintf(sequence, sizeof sequence, "\x1b[%dm", 30 + ansi);
  }
  std::fputs(sequence, fileOf(stream));
}

void consoleFlush() {
  std::fflush(stdout);
  std::fflush(stderr);
}

bool consoleFlushOutput() {
  // The error flag is sticky, so it also tells of a piece that failed before;
  // cleared, it leaves a later run in the same process to its own text.
  bool written = std::fflush(stdout) == 0 && !std::ferror(stdout);
  std::clearerr(stdout);
  return written;
}

} // namespace platform
