#include "platform/Console.h"

#include <cstdio>
#include <string>
#include <windows.h>

namespace platform {

namespace {

FILE *fileOf(ConsoleStream stream) { return stream == ConsoleStream::Error ? stderr : stdout; }

HANDLE handleOf(ConsoleStream stream) {
  return GetStdHandle(stream == ConsoleStream::Error ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE);
}

// One UTF-16 unit per decoded character; a malformed sequence gives '?'.
std::wstring decodeForConsole(const char *text, size_t length) {
  std::wstring out;
  out.reserve(length);
  size_t i = 0;
  while (i < length) {
    unsigned char lead = static_cast<unsigned char>(text[i]);
    size_t need = lead < 0x80         ? 1
                  : (lead >> 5) == 6  ? 2
                  : (lead >> 4) == 14 ? 3
                  : (lead >> 3) == 30 ? 4
                                      : 0;
    bool ok = need > 0 && i + need <= length;
    unsigned long c = need == 1   ? lead
                      : need == 2 ? lead & 0x1F
                      : need == 3 ? lead & 0x0F
                                  : lead & 0x07;
    for (size_t k = 1; ok && k < need; ++k) {
      unsigned char next = static_cast<unsigned char>(text[i + k]);
      ok = (next & 0xC0) == 0x80;
      c = (c << 6) | (next & 0x3F);
    }
    if (!ok) {
      out.push_back(L'?');
      ++i;
      continue;
    }
    if (c >= 0x10000) {
      c -= 0x10000;
      out.push_back(static_cast<wchar_t>(0xD800 + (c >> 10)));
      out.push_back(static_cast<wchar_t>(0xDC00 + (c & 0x3FF)));
    } else {
      out.push_back(static_cast<wchar_t>(c));
    }
    i += need;
  }
  return out;
}

} // namespace

void consoleWriteText(ConsoleStream stream, const char *text, size_t length) {
  std::wstring wide = decodeForConsole(text, length);
  if (wide.empty())
    return;
  int size = WideCharToMultiByte(CP_ACP, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0,
                                 nullptr, nullptr);
  if (size <= 0)
    return;
  std::string narrow(static_cast<size_t>(size), '\0');
  WideCharToMultiByte(CP_ACP, 0, wide.data(), static_cast<int>(wide.size()), narrow.data(), size,
                      nullptr, nullptr);
  std::fwrite(narrow.data(), 1, narrow.size(), fileOf(stream));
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
