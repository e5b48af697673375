/*
 * Tests the recursive mutex, the per-thread count kept by AllowLockScope, thread-specific values
 * and the life of a Thread. Ownership depends on the calling thread, so the tests start a second
 * thread, let it record what it sees in a shared structure, and read that after waitForEnd. Tests
 * that need a thread to stay alive hold it at a Gate until the checks are done. Misuse is checked
 * through the text captured by standardOutputOf.
 */
#include "LogCapture.h"

#include "runtime/Mutex.h"
#include "runtime/PlatformThreadSpecificValue.h"
#include "runtime/Thread.h"

#include <gtest/gtest.h>

#include <atomic>

using namespace mirel;
using shadeplugtest::standardOutputOf;

namespace {

struct MutexProbe {
  // Must outlive the probing thread; runProbe ensures this by waiting for its end.
  Mutex *mutex;
  // Written by the probing thread, read after it has been joined.
  int heldElsewhere = -1;
  // Like heldElsewhere, -1 means the probe has not run, which differs from both 0 and 1.
  int tryLocked = -1;
};

uint32_t probeMutex(void *data) {
  auto *probe = static_cast<MutexProbe *>(data);
  // Asked before tryLock, because a successful tryLock would make this thread the owner and change
  // the answer.
  probe->heldElsewhere = probe->mutex->isHeldElsewhere() ? 1 : 0;
  bool locked = probe->mutex->tryLock();
  probe->tryLocked = locked ? 1 : 0;
  if (locked)
    probe->mutex->unlock();
  return 0;
}

// A separate thread is needed since the mutex is recursive and the owner could simply lock it
// again. The thread is joined before returning, so the pointer to the local probe stays valid
// while in use.
MutexProbe runProbe(Mutex &mutex) {
  MutexProbe probe;
  probe.mutex = &mutex;
  Thread thread;
  thread.start(&probeMutex, &probe);
  thread.waitForEnd();
  return probe;
}

TEST(MutexTest, IsRecursiveAndHeldUntilTheLastUnlock) {
  Mutex mutex;
  mutex.lock();
  mutex.lock();
  EXPECT_FALSE(mutex.isHeldElsewhere());
  MutexProbe held = runProbe(mutex);
  EXPECT_EQ(held.heldElsewhere, 1);
  EXPECT_EQ(held.tryLocked, 0);
  mutex.unlock();
  // One of two locks has been released, so other threads are still shut out.
  EXPECT_EQ(runProbe(mutex).tryLocked, 0);
  mutex.unlock();
  MutexProbe free = runProbe(mutex);
  EXPECT_EQ(free.heldElsewhere, 0);
  EXPECT_EQ(free.tryLocked, 1);
  {
    Mutex::AutoLock lock(mutex);
    EXPECT_EQ(runProbe(mutex).heldElsewhere, 1);
  }
  mutex.waitUntilFree();
  EXPECT_EQ(runProbe(mutex).heldElsewhere, 0);
}

// The tests compare these texts with the start of the captured output, so the wording and the
// final newline must match.
const char kConflict[] = "Two functions on this thread's stack are fighting over whether mutex "
                         "locks should be allowed or not\n";
const char kInterleaved[] = "Invalid interleaved acquire/release of allow-lock refcount\n";

uint32_t interleaveScopes(void *data) {
  // On a thread of its own: the count that out-of-order scopes leave behind
  // dies with the thread.
  auto *count = static_cast<int32_t *>(data);
  // Heap objects allow destruction out of order. The outer scope remembers count 0 and the inner
  // one 1. Deleting the outer first restores 0, then deleting the inner restores 1, and that 1 is
  // left over.
  auto *outer = new AllowLockScope(true);
  auto *inner = new AllowLockScope(true);
  delete outer;
  count[0] = currentAllowLockCount();
  delete inner;
  count[1] = currentAllowLockCount();
  return 0;
}

TEST(AllowLockScopeTest, ConflictsAndInterleavingAreReported) {
  EXPECT_EQ(currentAllowLockCount(), 0);
  std::string out = standardOutputOf([] {
    AllowLockScope outer(true);
    AllowLockScope inner(true);
    EXPECT_EQ(currentAllowLockCount(), 2);
  });
  EXPECT_EQ(out, "");
  EXPECT_EQ(currentAllowLockCount(), 0);

  // Forbidding takes the count from 0 to -1 and allowing brings it back to 0. The mix is reported
  // as a conflict, but the scopes end in reverse order, so no interleaving message may appear.
  out = standardOutputOf([] {
    AllowLockScope disallow(false);
    EXPECT_EQ(currentAllowLockCount(), -1);
    AllowLockScope allow(true);
    EXPECT_EQ(currentAllowLockCount(), 0);
  });
  EXPECT_EQ(out.rfind(kConflict, 0), 0u);
  EXPECT_EQ(out.find(kInterleaved), std::string::npos);
  EXPECT_EQ(currentAllowLockCount(), 0);

  int32_t counts[2] = {-9, -9};
  out = standardOutputOf([&] {
    Thread thread;
    thread.start(&interleaveScopes, counts);
    thread.waitForEnd();
  });
  EXPECT_EQ(out.rfind(kInterleaved, 0), 0u);
  EXPECT_EQ(counts[0], 0); // the outer scope's entry count is restored
  EXPECT_EQ(counts[1], 1);
}

TEST(AllowLockScopeTest, LockingWhileForbiddenWithoutADebuggerJustLocks) {
  Mutex mutex;
  AllowLockScope forbid(false);
  // The lock is taken despite the forbidding scope; the test passes by getting through both calls.
  mutex.lock();
  mutex.unlock();
  SUCCEED();
}

// Returns the value found on entry, before 99 replaces it, so the caller learns what a new thread
// starts with.
uint32_t storeValue(void *data) {
  auto *value = static_cast<PlatformThreadSpecificValue *>(data);
  uint32_t seen = uint32_t(value->getValue());
  value->setValue(99);
  return seen;
}

// Starts away from 0 so that reading 0 later proves the thread ran and stored its result.
uint32_t seenValue = 1234;
uint32_t recordValue(void *data) {
  seenValue = storeValue(data);
  return 0;
}

TEST(ThreadSpecificValueTest, EachThreadHasItsOwnValue) {
  PlatformThreadSpecificValue value;
  EXPECT_EQ(value.getValue(), 0);
  value.setValue(-5);
  Thread thread;
  thread.start(&recordValue, &value);
  thread.waitForEnd();
  EXPECT_EQ(seenValue, 0u);
  EXPECT_EQ(value.getValue(), -5);
}

// Keeps a thread alive for as long as a test needs it. The flag is atomic because one thread sets
// it while another polls it.
struct Gate {
  std::atomic<bool> open{false};
  std::atomic<bool> sawQuit{false};
};

uint32_t waitAtGate(void *data) {
  auto *gate = static_cast<Gate *>(data);
  while (!gate->open.load())
    sleepSeconds(0.001);
  return 7;
}

TEST(ThreadTest, LifeCycle) {
  Gate gate;
  Thread thread;
  thread.setName("worker");
  EXPECT_FALSE(thread.isRunning());
  thread.start(&waitAtGate, &gate);
  EXPECT_TRUE(thread.isRunning());
  EXPECT_NE(thread.id(), currentThreadId());
  EXPECT_FALSE(isCurrentThread(thread.id()));
  // The second start must come while the gate is closed, as the complaint depends on the thread
  // still running.
  std::string out = standardOutputOf([&] { thread.start(&waitAtGate, &gate); });
  EXPECT_EQ(out.rfind("!m_Running\n", 0), 0u);
  gate.open = true;
  thread.waitForEnd();
  EXPECT_FALSE(thread.isRunning());
  // Nothing in this test asks the thread to quit explicitly; the request is in place once
  // waitForEnd has returned.
  EXPECT_TRUE(thread.isQuitRequested());
}

TEST(ThreadTest, DestroyingARunningThreadIsReported) {
  // The thread outlives its object here, so the object lives in storage
  // that outlives the thread.
  static Gate gate;
  alignas(Thread) static unsigned char storage[sizeof(Thread)];
  Thread *thread = new (storage) Thread;
  thread->setName("lost");
  thread->start(&waitAtGate, &gate);
  // The gate is opened after this call. Opened earlier, the thread might already have ended and
  // there would be nothing to report.
  std::string out = standardOutputOf([&] { thread->~Thread(); });
  EXPECT_EQ(out.rfind("***Thread 'lost' is still running!***\n", 0), 0u);
  EXPECT_NE(out.find("***Thread was not cleaned up!***\n"), std::string::npos);
  gate.open = true;
}

TEST(ThreadTest, UnknownPriorityIsReported) {
  Thread thread;
  EXPECT_EQ(thread.priority(), kNormalPriority);
  // Priority 3 is the gap in the accepted values 0, 1, 2 and 4.
  std::string out = standardOutputOf([] { PlatformThread::applyPriority(3); });
  EXPECT_EQ(out.rfind("Undefined thread priority\n", 0), 0u);
  out = standardOutputOf([] {
    for (int p : {0, 1, 2, 4})
      PlatformThread::applyPriority(p);
  });
  EXPECT_EQ(out, "");
}

TEST(ThreadTest, FreeFunctions) {
  EXPECT_TRUE(isCurrentThread(currentThreadId()));
  EXPECT_EQ(mainThreadId(), currentThreadId());
  EXPECT_GE(threadRunningTime(currentThreadId()), 0.0);
  setCurrentThreadName("unit-test");
  // A null name must be tolerated. This call and its neighbours without a check pass by returning.
  setThreadName(currentThreadId(), nullptr);
  memoryBarrier();
}

} // namespace
