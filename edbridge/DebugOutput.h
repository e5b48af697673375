#pragma once

namespace kld {

// Writes `text` to the debugger output of the process: OutputDebugStringA on
// Windows. POSIX has no such stream; there the text goes to the sink a test
// installs, and nowhere while none is.
void debugOutput(const char *text);

namespace testhooks {
using DebugOutputSink = void (*)(const char *text);
// Null removes the sink.
void setDebugOutputSink(DebugOutputSink sink);
} // namespace testhooks

} // namespace kld
