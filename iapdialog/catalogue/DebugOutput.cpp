/*
 * Sends each text to one destination: the installed sink if there is one, otherwise the platform's
 * own output.
 */
#include "catalogue/DebugOutput.h"

#include <atomic>
#include <cstdio>

#ifdef _WIN32
#include <windows.h>
#endif

namespace orv::wmb::core {

namespace {
std::atomic<testhooks::DebugOutputSink> gSink{nullptr};
} // namespace

void debugOutput(const char *text) {
  // One load serves both test and call, so a concurrent reset to null cannot come between them.
  if (testhooks::DebugOutputSink sink = gSink.load()) {
    sink(text);
    return;
  }
#ifdef _WIN32
  OutputDebugStringA(text);
#else
  std::fputs(text, stderr);
#endif
}

void testhooks::setDebugOutputSink(DebugOutputSink sink) { gSink.store(sink); }

} // namespace orv::wmb::core
