#pragma once

namespace orv::wmb::core {

// Writes `text` to the debugger output: OutputDebugStringA on Windows, the
// standard error stream elsewhere, or the sink a test installs.
void debugOutput(const char *text);

namespace testhooks {
using DebugOutputSink = void (*)(const char *text);
// Null removes the sink.
void setDebugOutputSink(DebugOutputSink sink);
} // namespace testhooks

} // namespace orv::wmb::core
