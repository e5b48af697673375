// Runs the checker's start-up sequence around a driver that fails on purpose,
// so tests can see the fatal lines, exit codes and crash dump of each path.
#include "diagnostics/Console.h"
#include "driver/Driver.h"
#include "driver/Entry.h"
#include "support/Allocator.h"
#include "support/AllocatorCeiling.h"
#include "support/FatalError.h"
#include "support/ThreadSlots.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>

using namespace shadelint;

namespace {

long gSweepStep = 0;
// The allocations between one failed run's failure and the next's: 1 fails
// every allocation in turn.
long gSweepStride = 1;
volatile char gTop[1];
// Whether the last sweep run ended with its planned failure still ahead. The
// allocation hook is per-thread and the run has a thread of its own, so the
// run reads it and the sweep reads this.
bool gFailurePending = false;

// Records at the end of a sweep run, however it leaves, and disarms the hook.
struct SweepRunEnd {
  ~SweepRunEnd() {
    gFailurePending = testhooks::allocationFailurePending();
    testhooks::failAllocationAfter(-1);
  }
};

// Calls itself `depth` times with a frame of 1 KiB each; every frame is
// handed down and read after the call, so no optimiser can fold them.
int recurse(long depth, volatile char *caller) {
  volatile char frame[1024];
  frame[0] = static_cast<char>(depth + caller[0]);
  if (depth == 0)
    return frame[0];
  int below = recurse(depth - 1, frame);
  return below + frame[0];
}

// "64M", "512K", "2G" or plain bytes; 0 for anything else.
uint64_t parseByteCount(const char *text) {
  char *end = nullptr;
  uint64_t count = std::strtoull(text, &end, 10);
  if (end == text)
    return 0;
  int shift = *end == 'K' ? 10 : *end == 'M' ? 20 : *end == 'G' ? 30 : 0;
  if (shift != 0)
    ++end;
  return *end == '\0' ? count << shift : 0;
}

int probeDriver(UiLanguage &language, int argc, char **argv) {
  const char *mode = argc > 1 ? argv[1] : "";
  if (std::strcmp(mode, "sweep") == 0) {
    SweepRunEnd end;
    testhooks::failAllocationAfter(gSweepStep * gSweepStride);
    return runDriver(language, argc - 1, argv + 1);
  }
  if (std::strcmp(mode, "sweep-stride") == 0) {
    SweepRunEnd end;
    testhooks::failAllocationAfter(gSweepStep * gSweepStride);
    return runDriver(language, argc - 2, argv + 2);
  }
  // "ceiling BYTES ARGS...": the checker's driver on ARGS (it sees BYTES as
  // its name) under a lower allocation ceiling than its own.
  if (std::strcmp(mode, "ceiling") == 0) {
    uint64_t ceiling = argc > 2 ? parseByteCount(argv[2]) : 0;
    if (ceiling == 0) {
      printStderr("fatal-probe: ceiling takes a byte count such as 64M\n");
      return 2;
    }
    setAllocationCeiling(ceiling);
    return runDriver(language, argc - 2, argv + 2);
  }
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
  if (std::strcmp(mode, "stack-overflow") == 0)
    // Far deeper than any stack: 1 KiB frames a hundred million times.
    return recurse(std::atol("100000000"), gTop);
  if (std::strcmp(mode, "exit") == 0) {
    for (int i = 2; i < argc; ++i)
      printStdout("%s\n", argv[i]);
    return argc > 2 ? std::atoi(argv[2]) : 0;
  }
  printStderr("unknown mode\n");
  return 2;
}

// "sweep ARGS...": the checker's own driver on ARGS (it sees "sweep" as its
// name), run again and again in one process with the first, the second, ...
// allocation failing, until a run gets by without the failure. Every run but
// the last must end as D402 having freed everything, which the leak checker
// sees at exit; the number of failed runs follows the last run's output.
// "sweep-stride N ARGS..." fails only every Nth allocation: each run costs as
// much as the path to its failure, so a path of thousands of allocations
// swept whole would take minutes.
template <typename Entry> int sweep(Entry entry) {
  for (gSweepStep = 0;; ++gSweepStep) {
    int code = entry();
    if (gFailurePending) {
      printStdout("sweep: %ld failed runs\n", gSweepStep);
      return code;
    }
    if (code != 1)
      return code;
  }
}

} // namespace

// The same entry as the checker's on each system.
#ifdef _WIN32
int wmain(int argc, wchar_t **argv) {
  auto entry = [&] { return runEntryWide(argc, argv, probeDriver); };
  bool strided = argc > 1 && std::wcscmp(argv[1], L"sweep-stride") == 0;
  if (strided) {
    gSweepStride = argc > 2 ? std::wcstol(argv[2], nullptr, 10) : 0;
    if (gSweepStride < 1) {
      std::fprintf(stderr, "fatal-probe: sweep-stride takes a count of allocations\n");
      return 2;
    }
  }
  bool sweeping = strided || (argc > 1 && std::wcscmp(argv[1], L"sweep") == 0);
  return sweeping ? sweep(entry) : entry();
}
#else
int main(int argc, char **argv) {
  auto entry = [&] { return runEntry(argc, argv, probeDriver); };
  bool strided = argc > 1 && std::strcmp(argv[1], "sweep-stride") == 0;
  if (strided) {
    gSweepStride = argc > 2 ? std::strtol(argv[2], nullptr, 10) : 0;
    if (gSweepStride < 1) {
      std::fprintf(stderr, "fatal-probe: sweep-stride takes a count of allocations\n");
      return 2;
    }
  }
  bool sweeping = strided || (argc > 1 && std::strcmp(argv[1], "sweep") == 0);
  return sweeping ? sweep(entry) : entry();
}
#endif
