#pragma once

#include "support/Arena.h"
#include "support/TextConversion.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace shadelint {

// The case-blind hash of a name: h = h * 33 + c for each byte, with a-z taken
// as A-Z and bytes 0x80-0xFF as negative values, then h + (h >> 5).
uint32_t nameHash(const char *text, size_t length);

// The hash in steps, for a caller that sees the name one byte at a time:
// fold each byte into a running value, then finish it. 33 is odd, so a step
// can be undone, which gives the running value of any prefix.
constexpr uint32_t nameHashStep(uint32_t running, char c) {
  int32_t value = static_cast<signed char>(toUpperAscii(c));
  return running * 33 + uint32_t(value);
}
constexpr uint32_t nameHashUnstep(uint32_t running, char c) {
  constexpr uint32_t kInverseOf33 = 0x3E0F83E1u; // 33 * this == 1 (mod 2^32)
  return (running - nameHashStep(0, c)) * kInverseOf33;
}
constexpr uint32_t nameHashFinish(uint32_t running) { return running + (running >> 5); }

// The head of every entry of a NameHashTable: its key length. The key text
// with a NUL follows at the table's text offset; what lies between belongs to
// the table's user (the identifier tables keep their records there).
struct NameEntry {
  uint32_t length;
};

// An open-addressing table of names with triangular probing. Entries live in
// the table's arena (or with the caller, through setEntry) and are never
// removed.
class NameHashTable {
public:
  static constexpr uint32_t kStringEntryTextOffset = 8; // {length, 0, text}
  static constexpr size_t kArenaBlockSize = 4096;
  static constexpr uint32_t kFirstBucketCount = 16;

  struct Slot {
    uint32_t hash;
    NameEntry *entry;
  };

  // `initialBuckets` is 0 (buckets come with the first insertion) or a power
  // of two; anything else is internal error 1.
  NameHashTable(uint32_t initialBuckets, uint32_t textOffset, bool foldsCase);
  // The string-pool form: string entries, the count rounded up to a power of two.
  static NameHashTable forStrings(bool foldsCase, uint32_t initialCount);
  NameHashTable(NameHashTable &&other) noexcept;
  NameHashTable(const NameHashTable &) = delete;
  NameHashTable &operator=(const NameHashTable &) = delete;
  ~NameHashTable();

  // The bucket index of the key, or -1. With `insert`, a missing key claims
  // an empty bucket (its hash stored) for the caller to fill with setEntry.
  int32_t lookup(const char *text, uint32_t length, bool insert);
  // The same with the key's nameHash already known.
  int32_t lookupHashed(const char *text, uint32_t length, uint32_t hash, bool insert);
  // Fills a bucket claimed by lookup; the table may grow, moving buckets.
  void setEntry(int32_t index, NameEntry *entry);
  // Doubles the bucket count and re-inserts every entry.
  void grow();

  // Writes the key as the table stores it (upper-cased in a folding table).
  void copyKey(char *destination, const char *text, uint32_t length) const;

  // The entry of the key, created zero-filled (apart from its length and
  // text) in the arena on first use, when `*created` is set.
  NameEntry *intern(const char *text, uint32_t length, bool *created = nullptr);
  NameEntry *intern(const char *text);
  NameEntry *internHashed(const char *text, uint32_t length, uint32_t hash,
                          bool *created = nullptr);

  class Iterator {
  public:
    explicit Iterator(const Slot *slot) : slot_(slot) {}
    NameEntry *operator*() const { return slot_->entry; }
    const Slot *slot() const { return slot_; }
    Iterator &operator++();
    bool operator==(const Iterator &other) const { return slot_ == other.slot_; }

  private:
    const Slot *slot_;
  };
  // Occupied buckets in index order.
  Iterator begin() const;
  Iterator end() const { return Iterator(buckets_ ? buckets_ + bucketCount_ : nullptr); }
  Iterator find(const char *text, uint32_t length);
  Iterator find(const char *text);
  Iterator findHashed(const char *text, uint32_t length, uint32_t hash);

  static uint32_t entryLength(const NameEntry *entry) { return entry->length; }
  const char *entryText(const NameEntry *entry) const {
    return reinterpret_cast<const char *>(entry) + textOffset_;
  }
  NameEntry *entryAt(uint32_t index) const { return buckets_[index].entry; }
  uint32_t hashAt(uint32_t index) const { return buckets_[index].hash; }

  uint32_t bucketCount() const { return bucketCount_; }
  uint32_t count() const { return count_; }
  uint32_t textOffset() const { return textOffset_; }
  bool foldsCase() const { return foldsCase_ != 0; }
  Arena &arena() { return arena_; }

private:
  // Names are short: compared here in a few word loads rather than through a
  // library call. Reads stay within the two names.
  static bool equalBytes(const char *a, const char *b, uint32_t length) {
    auto same = [&](uint32_t at, auto word) {
      std::memcpy(&word, a + at, sizeof word);
      decltype(word) other;
      std::memcpy(&other, b + at, sizeof other);
      return word == other;
    };
    if (length >= 8) {
      for (uint32_t at = 0; at + 8 < length; at += 8)
        if (!same(at, uint64_t()))
          return false;
      return same(length - 8, uint64_t());
    }
    if (length >= 4)
      return same(0, uint32_t()) && same(length - 4, uint32_t());
    if (length >= 2)
      return same(0, uint16_t()) && same(length - 2, uint16_t());
    return length == 0 || *a == *b;
  }
  // `stored` is already upper-cased; the key may be in any case.
  static bool equalsUpperCased(const char *stored, const char *key, uint32_t length) {
    for (uint32_t i = 0; i < length; ++i)
      if (stored[i] != toUpperAscii(key[i]))
        return false;
    return true;
  }
  void allocateBuckets(uint32_t count);

  Slot *buckets_ = nullptr;
  uint32_t bucketCount_ = 0;
  uint32_t count_ = 0;
  uint32_t textOffset_;
  uint8_t foldsCase_;
  Arena arena_;
};

// Inline: the lexer asks this for every name it reads.
inline int32_t NameHashTable::lookupHashed(const char *text, uint32_t length, uint32_t hash,
                                           bool insert) {
  if (!buckets_) {
    if (!insert)
      return -1;
    allocateBuckets(kFirstBucketCount);
  }
  uint32_t mask = bucketCount_ - 1;
  uint32_t index = hash & mask;
  for (uint32_t step = 1; buckets_[index].entry; ++step) {
    const Slot &slot = buckets_[index];
    if (slot.hash == hash && entryLength(slot.entry) == length) {
      const char *stored = entryText(slot.entry);
      if (foldsCase_ ? equalsUpperCased(stored, text, length) : equalBytes(stored, text, length))
        return int32_t(index);
    }
    index = (index + step) & mask;
  }
  if (!insert)
    return -1;
  buckets_[index].hash = hash;
  return int32_t(index);
}

} // namespace shadelint
