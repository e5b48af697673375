/*
 * Reads the Windows performance counter; the difference of two readings divided by the frequency
 * gives elapsed seconds.
 */
#include "platform/Clock.h"

#include <windows.h>

namespace platform {

bool performanceCounter(int64_t &ticks) {
  LARGE_INTEGER value;
  if (!QueryPerformanceCounter(&value))
    return false;
  ticks = value.QuadPart;
  return true;
}

bool performanceFrequency(int64_t &ticksPerSecond) {
  LARGE_INTEGER value;
  // On failure the caller's variable is left unwritten.
  if (!QueryPerformanceFrequency(&value))
    return false;
  ticksPerSecond = value.QuadPart;
  return true;
}

} // namespace platform
