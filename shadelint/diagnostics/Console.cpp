/*
 * Formats printf-style text and passes it, with its length, to the platform console layer, and
 * adds a few small helpers for colour, bounded formatting, comparison and sleeping. printStdout
 * and printStderr both go through consoleWrite and its fixed stack buffer, while writeConsoleText
 * bypasses formatting and so has no length limit.
 */
#include "diagnostics/Console.h"

#include "platform/Console.h"
#include "support/FatalError.h"
#include "support/TextConversion.h"

#include <chrono>
#include <cstdio>
#include <thread>

namespace shadelint {

namespace {

constexpr size_t kConsoleBufferSize = 16384;

// Indexed by ConsoleColour and holding the platform's attribute values, whose order differs:
// ColourRed (2) gives 4 and ColourBlue (5) gives 1.
const unsigned short kColourAttributes[8] = {7, 0, 4, 2, 6, 1, 5, 3};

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
  // vsnprintf returns the length the full text would need, not what it stored. For a text of 20000
  // bytes the buffer holds 16383 and a NUL, so the cut is made from 16383 and not from the
  // returned value.
  size_t length = static_cast<size_t>(written);
  if (length >= sizeof buffer)
    length = utf8CutLength(buffer, sizeof buffer - 1);
  platform::consoleWriteText(streamOf(target), buffer, length);
}

void writeConsoleText(ConsoleTarget target, const char *text, size_t length) {
  platform::consoleWriteText(streamOf(target), text, length);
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
  // With no room even for the terminator, the buffer is left untouched and may be null.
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
  // Converts the wanted length into the stored one: 12 characters into a buffer of 8 return 7.
  // Unlike consoleWrite, the cut takes no account of UTF-8 sequences.
  return static_cast<size_t>(written) < size ? static_cast<size_t>(written) : size - 1;
}

int compareIgnoreCase(const char *a, const char *b) {
  for (;; ++a, ++b) {
    // Going through unsigned char keeps bytes above 127 positive, so they sort after ASCII whether
    // or not char is signed.
    int ca = static_cast<unsigned char>(*a), cb = static_cast<unsigned char>(*b);
    if (ca >= 'A' && ca <= 'Z')
      ca += 'a' - 'A';
    if (cb >= 'A' && cb <= 'Z')
      cb += 'a' - 'A';
    // When the bytes are equal and zero both strings have ended, and the difference is 0. A
    // shorter string meets its NUL first and so compares lower.
    if (ca != cb || ca == 0)
      return ca - cb;
  }
}

void sleepMilliseconds(unsigned milliseconds) {
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

} // namespace shadelint
