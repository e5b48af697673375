#include "catalogue/TicketTransaction.h"

#include "catalogue/DebugOutput.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

namespace orv::wmb::core {

namespace {

std::atomic<uint32_t> gTicketLockWait{kTicketLockWaitMilliseconds};
std::atomic<testhooks::TicketLockBusyHook> gTicketLockBusyHook{nullptr};

} // namespace

TicketTransaction::TicketTransaction(DialogRecord &dialog) : m_dialog(dialog) {}

TicketTransaction::~TicketTransaction() { platform::unlockFile(m_lock); }

platform::LockAttempt TicketTransaction::lock(std::string &reason) {
  if (m_lock)
    return platform::LockAttempt::Held;
  using Clock = std::chrono::steady_clock;
  uint32_t wait = gTicketLockWait.load();
  Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(wait);
  uint64_t heldTurn = 0;
  bool follow = true;
  std::u16string lockPath;
  for (;;) {
    if (follow) {
      if (!platform::followLinksWide(kTicketPathWide, m_file, reason)) {
        // Nothing to put a lock beside: the read says why.
        m_file = {kTicketPathWide, kTicketPath};
        return platform::LockAttempt::Failed;
      }
      // Nothing is made beside a folder or a device: the caller says why.
      if (m_file.notRegular) {
        reason = platform::kNotRegularFile;
        return platform::LockAttempt::Failed;
      }
      lockPath = m_file.path + kTicketLockSuffix;
    }
    platform::LockAttempt attempt;
    uint64_t turn;
    m_lock = platform::tryLockFileWide(lockPath.c_str(), attempt, reason, turn);
    if (attempt == platform::LockAttempt::Failed)
      return attempt;
    if (attempt == platform::LockAttempt::Held) {
      // ticket.dat may lead elsewhere by now, and the lock must stand beside
      // the file that is replaced.
      platform::FollowedFile now;
      std::string ignored;
      if (platform::followLinksWide(kTicketPathWide, now, ignored) && now.path == m_file.path)
        return attempt;
      platform::unlockFile(m_lock);
      m_lock = nullptr;
      follow = true;
      continue;
    }
    // A waiter looks at the lock alone where following ticket.dat's links
    // opens the file: the holder cannot replace a file that is open. Where it
    // opens nothing, a waiter also sees ticket.dat led elsewhere meanwhile.
    follow = !platform::followingLinksOpensFiles();
    // The wait is for one holder: games that take turns with it meanwhile
    // are no hung one.
    Clock::time_point now = Clock::now();
    if (turn != heldTurn) {
      heldTurn = turn;
      deadline = now + std::chrono::milliseconds(wait);
    }
    if (now >= deadline) {
      debugOutputf(
          "iapdialog: cannot use %s: the file is in use by another process, which has held "
          "its lock (%s) for longer than %u ms\n",
          kTicketPath, lockShown().c_str(), static_cast<unsigned>(wait));
      return platform::LockAttempt::Busy;
    }
    if (testhooks::TicketLockBusyHook hook = gTicketLockBusyHook.load())
      hook();
    std::this_thread::sleep_for(
        std::min<Clock::duration>(deadline - now, std::chrono::milliseconds(10)));
  }
}

std::string TicketTransaction::lockShown() const { return m_file.shown + ".lock"; }

std::string TicketTransaction::notRegularShown() const {
  if (m_file.shown == kTicketPath)
    return platform::kNotRegularFile;
  return "it leads to " + m_file.shown + ", which is not a regular file";
}

std::unique_ptr<TicketState[]> TicketTransaction::readStates(std::string &reason) {
  std::unique_ptr<TicketState[]> states = newPurchaseStates(m_dialog);
  if (!states) {
    reason = std::strerror(ENOMEM);
    return nullptr;
  }
  bool missing = false;
  std::FILE *file = platform::openRegularFileWide(m_file.path.c_str(), missing, reason);
  // No file: nothing bought yet.
  if (!file)
    return missing ? std::move(states) : nullptr;
  int error = 0;
  bool read = readPurchaseStates(file, m_dialog, states.get(), error);
  std::fclose(file);
  if (read)
    return states;
  reason = std::strerror(error);
  return nullptr;
}

bool TicketTransaction::load(bool lockRequired) {
  std::string reason;
  platform::LockAttempt locked = lock(reason);
  m_read = false;
  if (locked == platform::LockAttempt::Busy)
    return false;
  if (locked == platform::LockAttempt::Failed && m_file.notRegular) {
    debugOutputf("iapdialog: cannot read %s: %s\n", kTicketPath, notRegularShown().c_str());
    return false;
  }
  if (locked == platform::LockAttempt::Failed && lockRequired) {
    debugOutputf("iapdialog: cannot use %s: its lock (%s) cannot be made: %s\n", kTicketPath,
                 lockShown().c_str(), reason.c_str());
    return false;
  }
  std::unique_ptr<TicketState[]> states = readStates(reason);
  if (!states) {
    debugOutputf("iapdialog: cannot read %s: %s\n", kTicketPath, reason.c_str());
    return false;
  }
  setPurchaseStates(m_dialog, states.get());
  m_readStates = std::move(states);
  m_read = true;
  return true;
}

bool TicketTransaction::read() { return load(true); }

bool TicketTransaction::readOnly() { return load(false); }

bool TicketTransaction::lockForWriting() {
  std::string reason;
  platform::LockAttempt locked = lock(reason);
  if (locked != platform::LockAttempt::Failed)
    return locked == platform::LockAttempt::Held;
  if (m_file.notRegular)
    debugOutputf("iapdialog: cannot write %s: %s\n", kTicketPath, notRegularShown().c_str());
  else
    debugOutputf("iapdialog: cannot write %s: its lock (%s) cannot be made: %s\n", kTicketPath,
                 lockShown().c_str(), reason.c_str());
  return false;
}

bool TicketTransaction::replace(const DialogRecord *dialog) {
  for (int taking = 1;; ++taking) {
    platform::Commit committed = replaceTicketFile(dialog, m_file, m_lock);
    if (committed != platform::Commit::LockTakenAway)
      return committed == platform::Commit::Done;
    // Removed or replaced while held (a cleaner, a sync tool): another process
    // may have made a new lock file and bought meanwhile, so the lock is
    // taken again, and a read must still be what the file holds.
    platform::unlockFile(m_lock);
    m_lock = nullptr;
    debugOutputf("iapdialog: the lock of %s (%s) was removed or replaced while it was held; it "
                 "is taken again\n",
                 kTicketPath, lockShown().c_str());
    if (taking == kLockTakings) {
      debugOutputf("iapdialog: cannot write %s: its lock (%s) was taken away %d times\n",
                   kTicketPath, lockShown().c_str(), taking);
      return false;
    }
    if (!lockForWriting())
      return false;
    if (!m_read)
      continue;
    std::string reason;
    std::unique_ptr<TicketState[]> now = readStates(reason);
    if (!now) {
      debugOutputf("iapdialog: cannot read %s: %s\n", kTicketPath, reason.c_str());
      return false;
    }
    if (!std::equal(now.get(), now.get() + m_dialog.products.count(), m_readStates.get())) {
      // What was read is stale: the products take what the file holds now.
      m_readStates = std::move(now);
      debugOutputf("iapdialog: cannot write %s: another process changed it while its lock was "
                   "taken away\n",
                   kTicketPath);
      return false;
    }
  }
}

bool TicketTransaction::write() {
  bool written = false;
  if (m_read && !m_lock) {
    debugOutputf(
        "iapdialog: cannot write %s: it was read without its lock (%s) and may have changed "
        "since\n",
        kTicketPath, lockShown().c_str());
  } else {
    // Records of products this catalogue does not know are kept, ahead of the
    // catalogue's own lines so that those win when read back.
    written = lockForWriting() && replace(&m_dialog);
  }
  // The file is as it was read: so are the products, and a failed purchase
  // never shows counts that were not saved.
  if (!written && m_read)
    setPurchaseStates(m_dialog, m_readStates.get());
  return written;
}

bool TicketTransaction::reset() {
  if (!lockForWriting() || !replace(nullptr))
    return false;
  for (ProductRecord &product : m_dialog.products)
    setPurchaseState(product, TicketState());
  return true;
}

bool readTickets(DialogRecord &dialog) { return TicketTransaction(dialog).readOnly(); }

bool writeTickets(DialogRecord &dialog) { return TicketTransaction(dialog).write(); }

bool resetTickets(DialogRecord &dialog) { return TicketTransaction(dialog).reset(); }

void testhooks::setTicketLockWait(uint32_t milliseconds) {
  gTicketLockWait.store(milliseconds ? milliseconds : kTicketLockWaitMilliseconds);
}

void testhooks::setTicketLockBusyHook(TicketLockBusyHook hook) { gTicketLockBusyHook.store(hook); }

} // namespace orv::wmb::core
