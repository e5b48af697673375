#pragma once

#include "support/FatalError.h"

#include <gtest/gtest.h>

#include <string>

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

// What `body` writes to standard error before it raises internal error 1,
// such as the rule and value a broken IR invariant names; "(returned)" when
// it returns, "(fatal N)" for another code.
template <typename Body> std::string internalErrorTextOf(Body &&body) {
  testing::internal::CaptureStderr();
  int code = fatalCodeOf(body);
  std::string text = testing::internal::GetCapturedStderr();
  if (code == 0)
    return "(returned)";
  return code == FatalInternal ? text : "(fatal " + std::to_string(code) + ")";
}

} // namespace shadelint::testutil
