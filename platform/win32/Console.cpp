#include "platform/Console.h"

#include <cstdio>
#include <windows.h>

namespace platform {

namespace {

FILE *fileOf(ConsoleStream stream) { return stream == ConsoleStream::Error ? stderr : stdout; }

HANDLE handleOf(ConsoleStream stream) {
  return GetStdHandle(stream == ConsoleStream::Error ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE);
}

bool isContinuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// Decodes the UTF-8 character at text[i] as the checker decodes text
// everywhere: a malformed sequence (the lead byte and the continuation bytes
// that follow it) becomes one '?'; a character beyond U+FFFF becomes a
// surrogate pair. Returns the units stored in `units` and advances `i`.
int decodeCharacter(const char *text, size_t length, size_t &i, wchar_t units[2]) {
  unsigned char lead = static_cast<unsigned char>(text[i]);
  if (lead < 0x80) {
    units[0] = static_cast<wchar_t>(lead);
    ++i;
    return 1;
  }
  size_t follow = lead >= 0xC0 && lead <= 0xDF   ? 1
                  : lead >= 0xE0 && lead <= 0xEF ? 2
                  : lead >= 0xF0 && lead <= 0xF7 ? 3
                  : lead >= 0xF8 && lead <= 0xFB ? 4
                  : lead >= 0xFC && lead <= 0xFD ? 5
                                                 : 0;
  size_t present = 0;
  while (present < follow && i + 1 + present < length &&
         isContinuation(static_cast<unsigned char>(text[i + 1 + present])))
    ++present;
  if (follow == 0 || follow > 3 || present < follow) {
    units[0] = L'?';
    i += 1 + present;
    return 1;
  }
  unsigned long c = lead & (0x3F >> follow);
  for (size_t k = 1; k <= follow; ++k)
    c = (c << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
  i += 1 + follow;
  if (c < 0x10000) {
    units[0] = static_cast<wchar_t>(c);
    return 1;
  }
  c -= 0x10000;
  units[0] = static_cast<wchar_t>(0xD800 + (c >> 10));
  units[1] = static_cast<wchar_t>(0xDC00 + (c & 0x3FF));
  return 2;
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
    while (i < length && count <= kUnits - 2)
      count += decodeCharacter(text, length, i, wide + count);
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

} // namespace platform
