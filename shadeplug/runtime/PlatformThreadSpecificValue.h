#pragma once

#include <cstdint>

namespace mirel {

// One thread-local-storage slot holding a pointer-sized value per thread,
// 0 on every thread until set.
class PlatformThreadSpecificValue {
public:
  PlatformThreadSpecificValue();
  ~PlatformThreadSpecificValue();
  PlatformThreadSpecificValue(const PlatformThreadSpecificValue &) = delete;
  PlatformThreadSpecificValue &operator=(const PlatformThreadSpecificValue &) = delete;

  intptr_t getValue() const;
  void setValue(intptr_t value);

private:
  unsigned long m_TLSKey;
  bool m_Valid;
};

} // namespace mirel
