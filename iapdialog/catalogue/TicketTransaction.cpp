#include "catalogue/TicketTransaction.h"

#include "catalogue/DebugOutput.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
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
  for (;;) {
    if (!platform::followLinksWide(kTicketPathWide, m_file, reason)) {
      // Nothing to put a lock beside: the read says why.
      m_file = {kTicketPathWide, kTicketPath};
      return platform::LockAttempt::Failed;
    }
    std::u16string lockPath = m_file.path + kTicketLockSuffix;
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
    }
    // The wait is for one holder: games that take turns with it meanwhile
    // are no hung one.
    Clock::time_point now = Clock::now();
    if (attempt == platform::LockAttempt::Busy && turn != heldTurn) {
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
    if (attempt == platform::LockAttempt::Held)
      continue;
    if (testhooks::TicketLockBusyHook hook = gTicketLockBusyHook.load())
      hook();
    std::this_thread::sleep_for(
        std::min<Clock::duration>(deadline - now, std::chrono::milliseconds(10)));
  }
}

std::string TicketTransaction::lockShown() const { return m_file.shown + ".lock"; }

bool TicketTransaction::load(bool lockRequired) {
  std::string reason;
  platform::LockAttempt locked = lock(reason);
  m_read = false;
  if (locked == platform::LockAttempt::Busy)
    return false;
  if (locked == platform::LockAttempt::Failed && lockRequired) {
    debugOutputf("iapdialog: cannot use %s: its lock (%s) cannot be made: %s\n", kTicketPath,
                 lockShown().c_str(), reason.c_str());
    return false;
  }
  std::unique_ptr<TicketState[]> states = newPurchaseStates(m_dialog);
  reason = std::strerror(ENOMEM);
  if (states) {
    bool missing = false;
    std::FILE *file = platform::openRegularFileWide(m_file.path.c_str(), missing, reason);
    // No file: nothing bought yet.
    m_read = missing;
    if (file) {
      int error = 0;
      m_read = readPurchaseStates(file, m_dialog, states.get(), error);
      std::fclose(file);
      if (!m_read)
        reason = std::strerror(error);
    }
  }
  if (!m_read) {
    debugOutputf("iapdialog: cannot read %s: %s\n", kTicketPath, reason.c_str());
    return false;
  }
  setPurchaseStates(m_dialog, states.get());
  m_readStates = std::move(states);
  return true;
}

bool TicketTransaction::read() { return load(true); }

bool TicketTransaction::readOnly() { return load(false); }

bool TicketTransaction::write() {
  bool written = false;
  if (m_read && !m_lock) {
    debugOutputf(
        "iapdialog: cannot write %s: it was read without its lock (%s) and may have changed "
        "since\n",
        kTicketPath, lockShown().c_str());
  } else {
    std::string reason;
    platform::LockAttempt locked = lock(reason);
    if (locked == platform::LockAttempt::Failed)
      debugOutputf("iapdialog: cannot write %s: its lock (%s) cannot be made: %s\n", kTicketPath,
                   lockShown().c_str(), reason.c_str());
    // Records of products this catalogue does not know are kept, ahead of the
    // catalogue's own lines so that those win when read back.
    written = locked == platform::LockAttempt::Held && replaceTicketFile(&m_dialog, m_file);
  }
  // The file is as it was read: so are the products, and a failed purchase
  // never shows counts that were not saved.
  if (!written && m_read)
    setPurchaseStates(m_dialog, m_readStates.get());
  return written;
}

bool TicketTransaction::reset() {
  std::string reason;
  platform::LockAttempt locked = lock(reason);
  if (locked == platform::LockAttempt::Failed)
    debugOutputf("iapdialog: cannot write %s: its lock (%s) cannot be made: %s\n", kTicketPath,
                 lockShown().c_str(), reason.c_str());
  if (locked != platform::LockAttempt::Held || !replaceTicketFile(nullptr, m_file))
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
