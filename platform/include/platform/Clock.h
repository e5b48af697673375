#pragma once

#include <cstdint>

namespace platform {

// A monotonic counter and its ticks per second; false when unavailable.
bool performanceCounter(int64_t &ticks);
bool performanceFrequency(int64_t &ticksPerSecond);

} // namespace platform
