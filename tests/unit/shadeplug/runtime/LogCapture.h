#pragma once

#include "runtime/LogAssert.h"

#include <gtest/gtest.h>

#include <string>

namespace shadeplugtest {

// Records what the log unit sends to the debugger output while it lives.
class DebuggerOutputRecorder {
public:
  DebuggerOutputRecorder() {
    recorded().clear();
    mirel::setDebuggerOutputHook(&record);
  }
  ~DebuggerOutputRecorder() { mirel::setDebuggerOutputHook(nullptr); }
  const std::u16string &text() const { return recorded(); }

private:
  static std::u16string &recorded() {
    static std::u16string text;
    return text;
  }
  static void record(const char16_t *text, size_t length) { recorded().append(text, length); }
};

// Runs `body` and returns what it printed on the standard output.
template <typename Body> std::string standardOutputOf(Body &&body) {
  testing::internal::CaptureStdout();
  body();
  return testing::internal::GetCapturedStdout();
}

} // namespace shadeplugtest
