/*
 * Keeps one entry per interned name in an open-addressing hash table. intern hashes the key and
 * probes for it; if it is missing, the probe claims an empty bucket, a block is built in the
 * arena, and setEntry fills the bucket, doubling the table once it is more than three quarters
 * full. That limit leaves an empty bucket to end a probe, and a power-of-two size lets triangular
 * steps reach every bucket. Growth moves slots but not entries, so entry pointers outlast it while
 * bucket indices and iterators do not.
 */
#include "support/NameHashTable.h"

#include "support/Allocator.h"
#include "support/FatalError.h"

#include <cstring>
#include <new>
#include <utility>

namespace shadelint {

namespace {

// Marks the slot after the last bucket so that iteration stops there.
NameEntry *const kSentinel = reinterpret_cast<NameEntry *>(uintptr_t(1337));

bool isPowerOfTwo(uint32_t n) { return n && !(n & (n - 1)); }

uint32_t roundUpToPowerOfTwo(uint32_t n) {
  if (n == 0)
    return 0;
  uint32_t power = 1;
  while (power < n) {
    // Another shift would give 0 and the loop would not end, so n above 2^31 stops here.
    if (power == 0x80000000u)
      internalError(FatalOutOfMemory);
    power <<= 1;
  }
  return power;
}

uint32_t keyLength(const char *text) {
  if (!text)
    internalError(FatalInternal);
  size_t length = std::strlen(text);
  if (length >= UINT32_MAX)
    internalError(FatalInternal);
  return uint32_t(length);
}

} // namespace

// Case is folded whatever the table's setting, so in a case-keeping table Foo and FOO share a hash
// and the byte compare tells them apart.
uint32_t nameHash(const char *text, size_t length) {
  uint32_t h = 0;
  for (size_t i = 0; i < length; ++i)
    h = nameHashStep(h, text[i]);
  return nameHashFinish(h);
}

NameHashTable::NameHashTable(uint32_t initialBuckets, uint32_t textOffset, bool foldsCase)
    : textOffset_(textOffset), foldsCase_(foldsCase), arena_(kArenaBlockSize) {
  // The text must start past the length field, or writing it would overwrite the length.
  if (textOffset < sizeof(uint32_t))
    internalError(FatalInternal);
  if (initialBuckets) {
    if (!isPowerOfTwo(initialBuckets))
      internalError(FatalInternal);
    allocateBuckets(initialBuckets);
  }
}

NameHashTable NameHashTable::forStrings(bool foldsCase, uint32_t initialCount) {
  return NameHashTable(roundUpToPowerOfTwo(initialCount), kStringEntryTextOffset, foldsCase);
}

// The source is left without buckets, so its destructor does not free the array taken here.
NameHashTable::NameHashTable(NameHashTable &&other) noexcept
    : buckets_(std::exchange(other.buckets_, nullptr)),
      bucketCount_(std::exchange(other.bucketCount_, 0)), count_(std::exchange(other.count_, 0)),
      textOffset_(other.textOffset_), foldsCase_(other.foldsCase_),
      arena_(std::move(other.arena_)) {}

NameHashTable::~NameHashTable() { releaseIfNotNull(buckets_); }

void NameHashTable::allocateBuckets(uint32_t count) {
  // One slot more for the sentinel.
  if (size_t(count) + 1 > SIZE_MAX / sizeof(Slot))
    internalError(FatalOutOfMemory);
  size_t bytes = (size_t(count) + 1) * sizeof(Slot);
  buckets_ = static_cast<Slot *>(allocate(bytes));
  std::memset(static_cast<void *>(buckets_), 0, bytes);
  buckets_[count].entry = kSentinel;
  bucketCount_ = count;
}

void NameHashTable::copyKey(char *destination, const char *text, uint32_t length) const {
  if (!foldsCase_) {
    std::memcpy(destination, text, length);
    return;
  }
  for (uint32_t i = 0; i < length; ++i)
    destination[i] = toUpperAscii(text[i]);
}

int32_t NameHashTable::lookup(const char *text, uint32_t length, bool insert) {
  return lookupHashed(text, length, nameHash(text, length), insert);
}

void NameHashTable::setEntry(int32_t index, NameEntry *entry) {
  // A claimed bucket looks empty until it is filled here, so no other insertion may come between
  // the lookup and this call.
  if (index < 0 || uint32_t(index) >= bucketCount_ || !entry || buckets_[index].entry)
    internalError(FatalInternal);
  buckets_[index].entry = entry;
  ++count_;
  // With 16 buckets the 12th entry still fits and the 13th doubles the table; the 64-bit products
  // cannot overflow.
  if (uint64_t(count_) * 4 > uint64_t(bucketCount_) * 3)
    grow();
}

void NameHashTable::grow() {
  if (!isPowerOfTwo(bucketCount_))
    internalError(FatalInternal);
  if (bucketCount_ > 0x40000000u)
    internalError(FatalOutOfMemory);
  Slot *old = buckets_;
  uint32_t oldCount = bucketCount_;
  allocateBuckets(oldCount * 2);
  uint32_t mask = bucketCount_ - 1;
  for (uint32_t i = 0; i < oldCount; ++i) {
    if (!old[i].entry)
      continue;
    // Follows the same probe order as lookupHashed, at offsets 0, 1, 3, 6 and so on; the stored
    // hash spares reading the keys again.
    uint32_t index = old[i].hash & mask;
    for (uint32_t step = 1; buckets_[index].entry; ++step)
      index = (index + step) & mask;
    buckets_[index] = old[i];
  }
  release(old);
}

NameEntry *NameHashTable::intern(const char *text, uint32_t length, bool *created) {
  if (length == UINT32_MAX)
    internalError(FatalInternal);
  return internHashed(text, length, nameHash(text, length), created);
}

NameEntry *NameHashTable::internHashed(const char *text, uint32_t length, uint32_t hash,
                                       bool *created) {
  if (length == UINT32_MAX)
    internalError(FatalInternal);
  int32_t index = lookupHashed(text, length, hash, true);
  if (NameEntry *entry = buckets_[index].entry) {
    if (created)
      *created = false;
    return entry;
  }
  size_t bytes = size_t(textOffset_) + length + 1;
  char *block = static_cast<char *>(arena_.allocate(bytes));
  // Clears up to the text so that the user's area starts as zeros; this must precede writing the
  // length.
  std::memset(block, 0, textOffset_);
  auto *entry = new (block) NameEntry{length};
  copyKey(block + textOffset_, text, length);
  block[textOffset_ + length] = '\0';
  // This may grow the table and make index stale, so the entry pointer is used from here on.
  setEntry(index, entry);
  if (created)
    *created = true;
  return entry;
}

NameEntry *NameHashTable::intern(const char *text) { return intern(text, keyLength(text)); }

NameHashTable::Iterator &NameHashTable::Iterator::operator++() {
  // The sentinel after the last bucket is non-null and stops the loop; end() itself must not be
  // advanced.
  do
    ++slot_;
  while (!slot_->entry);
  return *this;
}

NameHashTable::Iterator NameHashTable::begin() const {
  if (!buckets_)
    return end();
  const Slot *slot = buckets_;
  while (!slot->entry)
    ++slot;
  return Iterator(slot);
}

NameHashTable::Iterator NameHashTable::find(const char *text, uint32_t length) {
  return findHashed(text, length, nameHash(text, length));
}

NameHashTable::Iterator NameHashTable::findHashed(const char *text, uint32_t length,
                                                  uint32_t hash) {
  int32_t index = lookupHashed(text, length, hash, false);
  return index < 0 ? end() : Iterator(buckets_ + index);
}

NameHashTable::Iterator NameHashTable::find(const char *text) {
  return find(text, keyLength(text));
}

} // namespace shadelint
