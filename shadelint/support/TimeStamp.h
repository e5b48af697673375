#pragma once

#include <cstdint>

namespace shadelint {

// A performance-counter reading.
class TimeStamp {
public:
  void capture();
  // Absolute difference to `other`, in milliseconds.
  double millisecondsSince(const TimeStamp &other) const;
  int64_t ticks() const { return ticks_; }

private:
  int64_t ticks_ = 0;
};

} // namespace shadelint
