// The checker's working thread: its stack, its result and the exceptions
// that leave it.
#include "platform/Process.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

namespace {

constexpr size_t kLargeStackTestBytes = size_t(64) << 20;

// Counts its 1 KiB frames; each is handed down and read after the call, so
// none is folded away.
int recurseOnLargeStack(int depth, volatile char *caller) {
  volatile char frame[1024];
  frame[0] = caller[0];
  if (depth == 0)
    return 1;
  return recurseOnLargeStack(depth - 1, frame) + 1 + frame[0];
}

TEST(LargeStackTest, RunsTheBodyOnAThreadOfItsOwnAndGivesItsResult) {
  std::thread::id caller = std::this_thread::get_id();
  std::thread::id worker = caller;
  int result = platform::runOnLargeStack(kLargeStackTestBytes, [&] {
    worker = std::this_thread::get_id();
    return 42;
  });
  EXPECT_EQ(result, 42);
  EXPECT_NE(worker, caller);
}

TEST(LargeStackTest, HoldsARecursionDeeperThanAnOrdinaryThreadStack) {
  // 24 MiB of frames: three times the usual 8 MiB default.
  volatile char top[1] = {0};
  int result = platform::runOnLargeStack(kLargeStackTestBytes,
                                         [&] { return recurseOnLargeStack(24 * 1024, top); });
  EXPECT_EQ(result, 24 * 1024 + 1);
}

TEST(LargeStackTest, ThrowsTheBodysExceptionToTheCaller) {
  try {
    platform::runOnLargeStack(kLargeStackTestBytes,
                              []() -> int { throw std::runtime_error("from the body"); });
    FAIL() << "the exception was lost";
  } catch (const std::runtime_error &error) {
    EXPECT_STREQ(error.what(), "from the body");
  }
}

} // namespace
