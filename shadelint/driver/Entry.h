#pragma once

namespace shadelint {

class UiLanguage;

// The body run by the entry point once the per-thread context is in place.
using DriverFunction = int (*)(UiLanguage &language, int argc, char **argv);

// Colour of the fatal lines; the driver sets it from the options.
extern unsigned char gFatalColour;

// The program's start-up sequence around `driver` (arguments in UTF-8):
// language, signal handlers, allocator context, the fatal-error return point
// and the crash dump. Returns the process exit code.
int runEntry(int argc, char **argv, DriverFunction driver);

#ifdef _WIN32
// The same for the wide-character arguments of wmain.
int runEntryWide(int argc, wchar_t **argv, DriverFunction driver);
#endif

// The fatal line of internalError's code (D403I or D402).
void printFatalLine(int code);

} // namespace shadelint
