#include "support/CriticalSection.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>
#include <vector>

using namespace shadelint;

namespace {

TEST(CriticalSection, ScopedLocksSerialiseThreads) {
  CriticalSection section;
  long counter = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 20000; ++i) {
        CriticalSection::ScopedLock lock(section);
        // A read-modify-write in two steps would lose updates without the lock.
        long seen = counter;
        counter = seen + 1;
      }
    });
  for (std::thread &thread : threads)
    thread.join();
  EXPECT_EQ(counter, 80000);
}

// A non-reentrant lock would hang here; the wait bounds the test instead.
TEST(CriticalSection, TheHolderMayEnterAgain) {
  CriticalSection section;
  std::promise<void> done;
  std::future<void> finished = done.get_future();
  std::thread holder([&] {
    CriticalSection::ScopedLock outer(section);
    { CriticalSection::ScopedLock inner(section); }
    done.set_value();
  });
  if (finished.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    holder.detach();
    FAIL() << "entering a held section again blocked";
  }
  holder.join();
  // Fully left: another thread gets in.
  std::thread([&] { CriticalSection::ScopedLock lock(section); }).join();
}

} // namespace
