#pragma once

#include <cstdarg>
#include <cstddef>

namespace shadelint {

enum class ConsoleTarget { Stdout, Stderr };

// Console colour indexes.
enum ConsoleColour : int {
  ColourDefault = 0,
  ColourBlack = 1,
  ColourRed = 2,
  ColourGreen = 3,
  ColourYellow = 4,
  ColourBlue = 5,
  ColourMagenta = 6,
  ColourCyan = 7,
};

// printf-style output through one 16 KB formatting buffer; longer texts are
// cut, never inside a UTF-8 sequence.
void consoleWrite(ConsoleTarget target, const char *format, va_list arguments);
void printStdout(const char *format, ...) __attribute__((format(printf, 1, 2)));
void printStderr(const char *format, ...) __attribute__((format(printf, 1, 2)));

// Writes `length` bytes of text as they are, whatever their length; NUL bytes
// included.
void writeConsoleText(ConsoleTarget target, const char *text, size_t length);

// Sets colour `index` on standard error when `onStderr`, else on standard output.
void setConsoleColour(int index, bool onStderr);

// vsnprintf that always terminates and returns the length written.
size_t formatTruncated(char *buffer, size_t size, const char *format, ...)
    __attribute__((format(printf, 3, 4)));

// ASCII case-insensitive comparison: <0, 0 or >0.
int compareIgnoreCase(const char *a, const char *b);

void sleepMilliseconds(unsigned milliseconds);

} // namespace shadelint
