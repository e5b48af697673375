#pragma once

// One command's work on ticket.dat under its lock.
#include "catalogue/TicketFile.h"
#include "objects/DialogRecord.h"
#include "platform/FileLock.h"

#include <cstdint>
#include <memory>
#include <string>

namespace orv::wmb::core {

// Each use of ticket.dat holds its lock, reads it afresh (a missing file means
// nothing bought yet) and replaces it whole, so that no process writes back
// counts another has changed meanwhile and no reader sees half a file. The
// lock is the file's name with ".lock" after it, beside the file that is
// replaced: games whose ticket.dat links to one file take turns on it,
// whatever folder they run in. A lock that one holder keeps is waited for a
// few seconds at most: one hung game must not freeze the purchases of every
// other. Games that take turns on it meanwhile are waited for, and never fail
// the wait.
inline constexpr const char16_t *kTicketLockSuffix = u".lock";
inline constexpr uint32_t kTicketLockWaitMilliseconds = 5000;

// One command's work on ticket.dat: the lock is held from the fresh read to
// the replacement that follows, or until the object ends. Each failure is
// named in the debugger output.
class TicketTransaction {
public:
  explicit TicketTransaction(DialogRecord &dialog);
  ~TicketTransaction();
  TicketTransaction(const TicketTransaction &) = delete;
  TicketTransaction &operator=(const TicketTransaction &) = delete;

  // Sets every product's purchase state from the file; false, changing
  // nothing, when the lock cannot be had or the file cannot be read.
  bool read();
  // As read, but also where the lock cannot be made (a folder the game may
  // only read, where no one can write either); nothing can be written after.
  bool readOnly();
  // Replaces the file with the catalogue's lines after the lines of other
  // products it held; false when it stays as it was, and then, after a read,
  // every product again holds the state the file gave it.
  bool write();
  // Replaces the file with an empty one and clears every product's state.
  bool reset();

private:
  // How many times a lock taken away while held is taken again by one write.
  static constexpr int kLockTakings = 3;

  platform::LockAttempt lock(std::string &reason);
  // The lock, or false with the reason named in the debugger output.
  bool lockForWriting();
  std::string lockShown() const;
  std::string notRegularShown() const;
  // Every product's state as the file holds it; null, with `reason` set, when
  // it cannot be read.
  std::unique_ptr<TicketState[]> readStates(std::string &reason);
  bool load(bool lockRequired);
  // Replaces the file under the lock, taken again where it was taken away.
  bool replace(const DialogRecord *dialog);

  DialogRecord &m_dialog;
  platform::FollowedFile m_file; // where ticket.dat leads, once lock() has run
  platform::FileLock *m_lock = nullptr;
  bool m_read = false;
  std::unique_ptr<TicketState[]> m_readStates; // what the file held, one per product
};

// Each in a transaction of its own; true when the file could be used.
bool readTickets(DialogRecord &dialog);
bool writeTickets(DialogRecord &dialog);
bool resetTickets(DialogRecord &dialog);

namespace testhooks {
// How long a use of ticket.dat waits for another holder of its lock;
// 0 restores kTicketLockWaitMilliseconds.
void setTicketLockWait(uint32_t milliseconds);
// Called each time the lock is found held by another, before the wait.
using TicketLockBusyHook = void (*)();
void setTicketLockBusyHook(TicketLockBusyHook hook);
} // namespace testhooks

} // namespace orv::wmb::core
