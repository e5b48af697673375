#pragma once

#include <cstdio>

namespace orv::wmb::core {

// Writes `text` to the debugger output: OutputDebugStringA on Windows, the
// standard error stream elsewhere, or the sink a test installs.
void debugOutput(const char *text);

// One line made with printf's `format`, cut to 511 bytes.
template <typename... Args> void debugOutputf(const char *format, Args... args) {
  char line[512];
  std::snprintf(line, sizeof line, format, args...);
  debugOutput(line);
}

namespace testhooks {
using DebugOutputSink = void (*)(const char *text);
// Null removes the sink.
void setDebugOutputSink(DebugOutputSink sink);
} // namespace testhooks

} // namespace orv::wmb::core
