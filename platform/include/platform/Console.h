#pragma once

#include <cstddef>
#include <cstdint>

namespace platform {

enum class ConsoleStream { Output, Error };

// Writes UTF-8 text to the stream: unchanged on POSIX, converted to the ANSI
// code page on Windows.
void consoleWriteText(ConsoleStream stream, const char *text, size_t length);

// True when the stream is an interactive console.
bool consoleIsTerminal(ConsoleStream stream);

// Sets a console text attribute (Windows bits: 1 blue, 2 green, 4 red; 7 is
// the default). Without effect when the stream is not a console.
void consoleSetAttribute(ConsoleStream stream, uint16_t attribute);

void consoleFlush();

// Flushes standard output; false when any text written to it since the last
// call could not be written (a full device, a closed or read-only handle).
bool consoleFlushOutput();

} // namespace platform
