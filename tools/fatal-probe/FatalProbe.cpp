// Runs the checker's start-up sequence around a driver that fails on purpose,
// so tests can see the fatal lines, exit codes and crash dump of each path.
#include "diagnostics/Console.h"
#include "driver/Entry.h"
#include "support/Allocator.h"
#include "support/FatalError.h"
#include "support/ThreadSlots.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

using namespace shadelint;

namespace {

int probeDriver(UiLanguage &, int argc, char **argv) {
  const char *mode = argc > 1 ? argv[1] : "";
  if (argc > 2 && std::strcmp(argv[2], "colour") == 0)
    gFatalColour = 1;
  if (std::strcmp(mode, "internal") == 0)
    internalError(FatalInternal);
  if (std::strcmp(mode, "oom") == 0) {
    testhooks::failAllocationAfter(0);
    allocate(16);
  }
  if (std::strcmp(mode, "abort") == 0)
    std::abort();
  if (std::strcmp(mode, "segv") == 0) {
    // Not null, so the undefined-behaviour checks let the fault happen.
    volatile uintptr_t address = 8;
    *reinterpret_cast<volatile int *>(address) = 1;
  }
  if (std::strcmp(mode, "exit") == 0) {
    for (int i = 2; i < argc; ++i)
      printStdout("%s\n", argv[i]);
    return argc > 2 ? std::atoi(argv[2]) : 0;
  }
  printStderr("unknown mode\n");
  return 2;
}

} // namespace

// The same entry as the checker's on each system.
#ifdef _WIN32
int wmain(int argc, wchar_t **argv) { return runEntryWide(argc, argv, probeDriver); }
#else
int main(int argc, char **argv) { return runEntry(argc, argv, probeDriver); }
#endif
