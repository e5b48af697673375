#include "diagnostics/Console.h"

#include "platform/Console.h"
#include "support/FatalError.h"

#include <chrono>
#include <cstdio>
#include <thread>

namespace shadelint {

namespace {

constexpr size_t kConsoleBufferSize = 16384;

const unsigned short kColourAttributes[8] = {7, 0, 4, 2, 6, 1, 5, 3};

// Moves `length` back to the start of a UTF-8 sequence that the cut at
// `length` would split.
size_t trimPartialSequence(const char *text, size_t length) {
  size_t start = length;
  while (start > 0 && (static_cast<unsigned char>(text[start - 1]) & 0xC0) == 0x80)
    --start;
  if (start == 0)
    return length;
  unsigned char lead = static_cast<unsigned char>(text[start - 1]);
  size_t need = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
  size_t have = length - (start - 1);
  return have < need ? start - 1 : length;
}

platform::ConsoleStream streamOf(ConsoleTarget target) {
  return target == ConsoleTarget::Stderr ? platform::ConsoleStream::Error
                                         : platform::ConsoleStream::Output;
}

} // namespace

void consoleWrite(ConsoleTarget target, const char *format, va_list arguments) {
  char buffer[kConsoleBufferSize];
  int written = std::vsnprintf(buffer, sizeof buffer, format, arguments);
  if (written < 0)
    return;
  size_t length = static_cast<size_t>(written);
  if (length >= sizeof buffer)
    length = trimPartialSequence(buffer, sizeof buffer - 1);
  platform::consoleWriteText(streamOf(target), buffer, length);
}

void printStdout(const char *format, ...) {
  va_list arguments;
  va_start(arguments, format);
  consoleWrite(ConsoleTarget::Stdout, format, arguments);
  va_end(arguments);
}

void printStderr(const char *format, ...) {
  va_list arguments;
  va_start(arguments, format);
  consoleWrite(ConsoleTarget::Stderr, format, arguments);
  va_end(arguments);
}

void setConsoleColour(int index, bool onStderr) {
  if (index < 0 || index > 7)
    internalError(FatalInternal);
  platform::consoleSetAttribute(onStderr ? platform::ConsoleStream::Error
                                         : platform::ConsoleStream::Output,
                                kColourAttributes[index]);
}

size_t formatTruncated(char *buffer, size_t size, const char *format, ...) {
  if (size == 0)
    return 0;
  va_list arguments;
  va_start(arguments, format);
  int written = std::vsnprintf(buffer, size, format, arguments);
  va_end(arguments);
  if (written < 0) {
    buffer[0] = '\0';
    return 0;
  }
  return static_cast<size_t>(written) < size ? static_cast<size_t>(written) : size - 1;
}

int compareIgnoreCase(const char *a, const char *b) {
  for (;; ++a, ++b) {
    int ca = static_cast<unsigned char>(*a), cb = static_cast<unsigned char>(*b);
    if (ca >= 'A' && ca <= 'Z')
      ca += 'a' - 'A';
    if (cb >= 'A' && cb <= 'Z')
      cb += 'a' - 'A';
    if (ca != cb || ca == 0)
      return ca - cb;
  }
}

void sleepMilliseconds(unsigned milliseconds) {
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

} // namespace shadelint
