#pragma once

#include <cstddef>
#include <functional>
#include <string>

namespace platform {

enum class Signal { Abort, Segmentation };
using SignalHandler = void (*)(Signal);

// Routes SIGABRT and SIGSEGV to `handler`. A segmentation fault first writes
// the crash dump armed by armCrashDump, as the Windows exception filter does.
void installSignalHandlers(SignalHandler handler);

// Names the crash dump written into the temporary directory when the process
// crashes. The file is never opened through a symbolic link and is readable by
// its owner only.
void armCrashDump(const char *fileName);

// Runs `body` on a thread of its own with `stackBytes` of stack reserved
// (address space only; pages are taken as the stack grows) and gives its
// result; an exception that leaves `body` is thrown again to the caller. On
// Windows the thread also keeps stack free for reporting a stack overflow.
// Per-thread state `body` needs must be set up inside it. Where no such thread
// can be made, `body` runs on the calling thread.
int runOnLargeStack(size_t stackBytes, const std::function<int()> &body);

// Writes the armed crash dump now; false when nothing was written.
bool writeCrashDump(const char *reason);

// Ends the process at once: no static destructor runs.
[[noreturn]] void exitNow(int code);

// TMPDIR (TEMP on Windows), else the system's temporary directory; no
// trailing separator.
std::string temporaryDirectory();

// True when the user's interface language is Japanese.
bool userInterfaceIsJapanese();

// Selects the runtime library's locale for Japanese or for English; numbers
// are always read and printed in the "C" locale.
void selectRuntimeLocale(bool japanese);

} // namespace platform
