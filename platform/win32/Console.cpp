#include "platform/Console.h"

#include "support/TextConversion.h"

#include <cstdio>
#include <windows.h>

namespace platform {

namespace {

FILE *fileOf(ConsoleStream stream) { return stream == ConsoleStream::Error ? stderr : stdout; }

HANDLE handleOf(ConsoleStream stream) {
  return GetStdHandle(stream == ConsoleStream::Error ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE);
}

} // namespace

// Works in fixed pieces on the stack: the fatal lines are written from a
// crashed process too, where the heap is not to be trusted.
void consoleWriteText(ConsoleStream stream, const char *text, size_t length) {
  constexpr int kUnits = 4096;
  // No code page needs more than four bytes for a UTF-16 unit.
  constexpr int kBytes = 4 * kUnits;
  wchar_t wide[kUnits];
  char narrow[kBytes];
  size_t i = 0;
  while (i < length) {
    int count = 0;
    while (i < length && count <= kUnits - 2) {
      // The checker's own rule for malformed input: each becomes one '?'.
      shadelint::DecodedChar c = shadelint::decodeUtf8At(text + i, text + length);
      i += c.length;
      char16_t units[2];
      size_t written = shadelint::encodeUtf16(c.value, units);
      for (size_t k = 0; k < written; ++k)
        wide[count++] = static_cast<wchar_t>(units[k]);
    }
    int size = WideCharToMultiByte(CP_ACP, 0, wide, count, narrow, kBytes, nullptr, nullptr);
    if (size > 0)
      std::fwrite(narrow, 1, static_cast<size_t>(size), fileOf(stream));
  }
}

bool consoleIsTerminal(ConsoleStream stream) {
  DWORD mode;
  return GetConsoleMode(handleOf(stream), &mode) != 0;
}

void consoleSetAttribute(ConsoleStream stream, uint16_t attribute) {
  // Text already buffered must come out in the colour it was written in.
  std::fflush(fileOf(stream));
  SetConsoleTextAttribute(handleOf(stream), attribute);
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
