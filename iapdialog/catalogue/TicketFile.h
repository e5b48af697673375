#pragma once

// ticket.dat, the purchase state that every process of the game shares: one
// line per product, its label first and five numbers after it.
#include "objects/DialogRecord.h"
#include "platform/FileLock.h"

#include <cstdint>
#include <cstdio>
#include <memory>

namespace orv::wmb::core {

inline constexpr const char *kTicketPath = "ticket.dat";
inline constexpr const char16_t *kTicketPathWide = u"ticket.dat";

// One product's purchase state as its ticket.dat line gives it.
struct TicketState {
  bool purchased = false;
  uint64_t valueA = 0;
  uint64_t valueB = 0;
  int32_t remaining = 0;
  int32_t consumed = 0;

  bool operator==(const TicketState &) const = default;
};

// The lines of ticket.dat, read one at a time: the fixed fields stand at the
// end of a line, so the label before them may hold anything but a line break.
// Sets every product's purchase state from them (lines of other products
// change nothing); false, changing nothing, when the file cannot be read.
bool readTicketLines(std::FILE *file, DialogRecord &dialog);

// Room for the state of every product of `dialog`, each as no line gives it;
// null when there is no memory for it.
std::unique_ptr<TicketState[]> newPurchaseStates(const DialogRecord &dialog);

// Every product's state from the file into `states`, one per product; false,
// with `error` set, when the file cannot be read. A line that cannot be read
// changes nothing, as any other, but where it begins with a product's label
// the product may read less than was bought: each such line is named.
bool readPurchaseStates(std::FILE *file, const DialogRecord &dialog, TicketState *states,
                        int &error);

void setPurchaseState(ProductRecord &product, const TicketState &state);
void setPurchaseStates(DialogRecord &dialog, const TicketState *states);

// Puts a new version of `file`, where ticket.dat leads, in its place while
// `heldLock` is (platform::commitReplacement): the lines of the old one that
// are no product's of `dialog`, then the catalogue's lines; empty without a
// dialog. Done, or the file as it was; a failure is named in the debugger
// output, a lock taken away left to the caller.
platform::Commit replaceTicketFile(const DialogRecord *dialog, const platform::FollowedFile &file,
                                   const platform::FileLock *heldLock);

} // namespace orv::wmb::core
