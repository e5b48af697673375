/*
 * Reads the platform's performance counter and turns the distance between two readings into
 * milliseconds.
 */
#include "support/TimeStamp.h"

#include "platform/Clock.h"
#include "support/FatalError.h"

namespace shadelint {

void TimeStamp::capture() {
  int64_t now = 0;
  if (!platform::performanceCounter(now))
    internalError(FatalInternal);
  ticks_ = now;
}

double TimeStamp::millisecondsSince(const TimeStamp &other) const {
  int64_t frequency = 0;
  // The frequency is the divisor below, so zero is refused along with failure.
  if (!platform::performanceFrequency(frequency) || frequency <= 0)
    internalError(FatalInternal);
  int64_t difference = ticks_ > other.ticks_ ? ticks_ - other.ticks_ : other.ticks_ - ticks_;
  // Ticks divided by ticks per second give seconds: 5000 ticks at 10000000 per second are 0.5 ms.
  return static_cast<double>(difference) / static_cast<double>(frequency) * 1000.0;
}

} // namespace shadelint
