#pragma once

#include "support/FatalError.h"

namespace shadelint::testutil {

// The code of the fatal error that `body` raises, or 0 when it returns.
template <typename Body> int fatalCodeOf(Body &&body) {
  try {
    body();
  } catch (const FatalError &error) {
    return error.code();
  }
  return 0;
}

} // namespace shadelint::testutil
