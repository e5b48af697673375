/*
 * Checks a hash table of names and the hash it runs on. The hash ignores case in every table,
 * while the text comparison ignores it only in a folding table, so case variants either share one
 * entry or sit in one probe chain. A name goes in through intern, or through lookup with claiming
 * followed by setEntry, and the hashed entry points take a hash the caller already has. Growth
 * moves the buckets but not the entries. Misuse is expected to end in FatalInternal, which
 * fatalCodeOf hands back for comparison.
 */
#include "support/NameHashTable.h"
#include "support/FatalError.h"

#include <gtest/gtest.h>

#include "TestSupport.h"
#include <cstring>
#include <set>
#include <string>
#include <vector>

using namespace shadelint;

namespace {

using shadelint::testutil::fatalCodeOf;

// Each step is h * 33 plus the upper-cased character, and the finish adds h >> 5 once at the end.
// "AB" gives 65 * 33 + 66 = 2211, then 2211 + 69 = 2280.
TEST(NameHash, IgnoresCaseAndTakesHighBytesAsNegative) {
  struct Case {
    const char *text;
    uint32_t hash;
  } cases[] = {
      {"", 0},
      {"A", 65 + (65 >> 5)},
      {"a", 65 + (65 >> 5)},
      {"AB", 2211 + (2211 >> 5)}, // 65 * 33 + 66
      {"aB", 2211 + (2211 >> 5)},
      {"\x80", 0x07FFFF7Cu},   // h = -128 = 0xFFFFFF80, plus h >> 5
      {"{", 123 + (123 >> 5)}, // only a-z fold
  };
  for (const Case &c : cases)
    EXPECT_EQ(nameHash(c.text, std::strlen(c.text)), c.hash) << c.text;
}

// Names of every kind the hash treats apart: case, digits, high bytes (hashed
// as negative values), and prefixes of one another.
const char *const kAssortedNames[] = {
    "float",    "Float",    "FLOAT",
    "f",        "fl",       "flo",
    "floa",     "float4",   "float4x4",
    "_",        "_under_9", "a1b2c3",
    "\x80",     "\xFF\xFE", "na\xEFve",
    "NA\xEFVE", "x\x80y",   "@`[{",
    "AZ",       "B9",       "a_very_long_name_of_forty_bytes_or_more_",
};

TEST(NameHash, StepsFinishAndUndoToTheWholeHash) {
  for (const char *name : kAssortedNames) {
    size_t length = std::strlen(name);
    std::vector<uint32_t> prefixes{0};
    // prefixes[i] is the unfinished hash of the first i characters. Steps must chain on unfinished
    // values, since the finish belongs only at the end of a name.
    for (size_t i = 0; i < length; ++i)
      prefixes.push_back(nameHashStep(prefixes.back(), name[i]));
    EXPECT_EQ(nameHashFinish(prefixes.back()), nameHash(name, length)) << name;
    // Undoing the steps from the end gives back every prefix.
    uint32_t running = prefixes.back();
    // A step can be undone because 33 is odd, and multiplying by an odd number loses nothing in
    // 32-bit arithmetic. The characters must come off in reverse order.
    for (size_t i = length; i > 0; --i) {
      running = nameHashUnstep(running, name[i - 1]);
      EXPECT_EQ(running, prefixes[i - 1]) << name << " at " << i;
      EXPECT_EQ(nameHashFinish(running), nameHash(name, i - 1)) << name << " at " << i;
    }
  }
}

// Folds a-z alone and leaves high bytes as they are, in step with the hash. A locale-dependent
// conversion could change bytes such as 0xEF.
std::string upperCased(std::string text) {
  for (char &c : text)
    if (c >= 'a' && c <= 'z')
      c = char(c - 'a' + 'A');
  return text;
}

// The hashed entry points must find, claim and order buckets exactly as the
// plain ones do: unused-macro warnings list a table in bucket order. The
// reference is a case-sensitive table fed plain calls; for a folding table it
// gets the keys upper-cased, which is how folding tables used to match.
TEST(NameHashTable, HashedEntryPointsAgreeWithThePlainOnes) {
  for (bool folds : {false, true}) {
    SCOPED_TRACE(folds ? "folding" : "case-sensitive");
    // Stays case-sensitive in both rounds; in the folding round the upper-cased keys do the
    // folding instead.
    NameHashTable reference(16, 8, false);
    NameHashTable hashed(16, 8, folds);
    auto referenceKey = [&](const std::string &name) { return folds ? upperCased(name) : name; };
    std::vector<std::string> names;
    for (const char *name : kAssortedNames)
      names.push_back(name);
    // Enough more to grow the tables several times while inserting.
    for (int i = 0; i < 60; ++i)
      names.push_back((i % 2 ? "Name" : "name") + std::to_string(i * 37));
    for (const std::string &name : names) {
      auto length = uint32_t(name.size());
      bool referenceCreated = false;
      bool hashedCreated = false;
      NameEntry *referenceEntry =
          reference.intern(referenceKey(name).c_str(), length, &referenceCreated);
      // The name goes in unfolded along with its own hash, which equals the hash of the
      // upper-cased key because hashing ignores case.
      NameEntry *hashedEntry =
          hashed.internHashed(name.data(), length, nameHash(name.data(), length), &hashedCreated);
      EXPECT_EQ(hashedCreated, referenceCreated) << name;
      EXPECT_STREQ(hashed.entryText(hashedEntry), reference.entryText(referenceEntry)) << name;
      // Both tables must grow on the same insertion, or the bucket indexes compared later would
      // mean different things.
      ASSERT_EQ(hashed.bucketCount(), reference.bucketCount()) << name;
    }
    // At a load of three quarters 64 buckets hold 48 entries. The 81 names, or 78 after folding,
    // therefore need 128.
    EXPECT_GT(hashed.bucketCount(), 64u);
    EXPECT_EQ(hashed.count(), reference.count());
    for (const std::string &name : names) {
      auto length = uint32_t(name.size());
      std::string key = referenceKey(name);
      // The last argument, false, asks for a search only: a missing name gives -1 and claims no
      // bucket.
      int32_t index =
          hashed.lookupHashed(name.data(), length, nameHash(name.data(), length), false);
      ASSERT_GE(index, 0) << name;
      EXPECT_EQ(index, reference.lookup(key.data(), length, false)) << name;
      EXPECT_EQ(index, hashed.lookup(name.data(), length, false)) << name;
      EXPECT_EQ(*hashed.findHashed(name.data(), length, nameHash(name.data(), length)),
                hashed.entryAt(uint32_t(index)));
      // Prefixes, names or not, come out the same way.
      for (uint32_t cut = 1; cut < length; ++cut)
        EXPECT_EQ(hashed.lookupHashed(name.data(), cut, nameHash(name.data(), cut), false),
                  reference.lookup(key.data(), cut, false))
            << name << " cut at " << cut;
    }
    std::vector<std::string> referenceOrder;
    std::vector<std::string> hashedOrder;
    // Iteration follows the buckets, so equal sequences show that colliding names also landed in
    // the same places.
    for (NameEntry *entry : reference)
      referenceOrder.push_back(reference.entryText(entry));
    for (NameEntry *entry : hashed)
      hashedOrder.push_back(hashed.entryText(entry));
    EXPECT_EQ(hashedOrder, referenceOrder);
  }
}

// Every length a word-wise comparison splits differently, and a difference
// at every position: given the stored name's hash, only the same text is
// found.
TEST(NameHashTable, AnEqualHashFindsOnlyTheSameText) {
  for (uint32_t length = 1; length <= 24; ++length) {
    NameHashTable table(16, 8, false);
    std::string name;
    // At most 24 letters are used, so the name runs from 'a' to 'x' without repeating and holds no
    // upper-case letter.
    for (uint32_t i = 0; i < length; ++i)
      name.push_back(char('a' + i % 26));
    uint32_t hash = nameHash(name.data(), length);
    bool created = false;
    table.internHashed(name.data(), length, hash, &created);
    ASSERT_TRUE(created);
    std::string same = name;
    EXPECT_GE(table.lookupHashed(same.data(), length, hash, false), 0) << name;
    for (uint32_t at = 0; at < length; ++at) {
      std::string other = name;
      other[at] = 'Z';
      // The stored name's hash is passed on purpose, although the changed text hashes differently.
      // The search thus reaches the stored entry, and only the text comparison can reject it.
      EXPECT_EQ(table.lookupHashed(other.data(), length, hash, false), -1)
          << other << " against " << name;
    }
  }
}

TEST(NameHashTable, FoldedMatchingIgnoresCaseButNeverMatchesAnotherName) {
  // "AZ" and "B9" share a hash: 65 * 33 + 90 == 66 * 33 + 57.
  ASSERT_EQ(nameHash("AZ", 2), nameHash("B9", 2));
  NameHashTable table(16, 8, true);
  NameEntry *floatEntry = table.internHashed("float", 5, nameHash("float", 5));
  NameEntry *az = table.intern("az");
  // The stored text is the folded form, not the spelling that was inserted.
  EXPECT_STREQ(table.entryText(floatEntry), "FLOAT");
  EXPECT_STREQ(table.entryText(az), "AZ");
  for (const char *key : {"float", "Float", "FLOAT", "fLoAt"})
    EXPECT_EQ(*table.findHashed(key, 5, nameHash(key, 5)), floatEntry) << key;
  for (const char *key : {"aZ", "AZ"})
    EXPECT_EQ(*table.findHashed(key, 2, nameHash(key, 2)), az) << key;
  // This search arrives with the hash of "AZ" and must still miss, because folding applies to the
  // text and does not make equal hashes enough.
  EXPECT_TRUE(table.findHashed("B9", 2, nameHash("B9", 2)) == table.end());
  EXPECT_TRUE(table.findHashed("b9", 2, nameHash("b9", 2)) == table.end());
  // Only a-z fold: '`' and '{' are not '@' and '['.
  NameEntry *symbols = table.intern("@[");
  // Each of these characters is 0x20 above its counterpart, the same distance as between the two
  // cases of a letter, so folding must test the a-z range.
  EXPECT_TRUE(table.findHashed("`{", 2, nameHash("`{", 2)) == table.end());
  EXPECT_EQ(*table.find("@["), symbols);
  // The colliding name gets its own entry, next in the probe chain.
  bool created = false;
  NameEntry *b9 = table.internHashed("b9", 2, nameHash("b9", 2), &created);
  EXPECT_TRUE(created);
  EXPECT_NE(b9, az);
  EXPECT_STREQ(table.entryText(b9), "B9");
  // FLOAT, AZ, @[ and B9; the searches that missed added nothing.
  EXPECT_EQ(table.count(), 4u);
}

TEST(NameHashTable, BucketsComeWithTheFirstInsertion) {
  NameHashTable table(0, NameHashTable::kStringEntryTextOffset, false);
  // Searching and iterating must cope with zero buckets, and must not create them.
  EXPECT_EQ(table.lookup("x", 1, false), -1);
  EXPECT_EQ(table.bucketCount(), 0u);
  EXPECT_TRUE(table.begin() == table.end());
  EXPECT_TRUE(table.find("x") == table.end());
  table.intern("x");
  EXPECT_EQ(table.bucketCount(), 16u);
  EXPECT_EQ(table.count(), 1u);
}

TEST(NameHashTable, InitialBucketCounts) {
  EXPECT_EQ(NameHashTable(4096, 8, false).bucketCount(), 4096u);
  // The requested number is rounded up to a power of two: 5 becomes 8, 16 stays, and 0 puts off
  // the buckets until the first insertion.
  EXPECT_EQ(NameHashTable::forStrings(false, 5).bucketCount(), 8u);
  EXPECT_EQ(NameHashTable::forStrings(false, 16).bucketCount(), 16u);
  EXPECT_EQ(NameHashTable::forStrings(false, 0).bucketCount(), 0u);
  // A direct bucket count is not rounded: 12 is no power of two, so it is refused.
  EXPECT_EQ(fatalCodeOf([] { NameHashTable bad(12, 8, false); }), FatalInternal);
}

TEST(NameHashTable, StringEntriesHoldLengthZeroWordAndText) {
  NameHashTable table = NameHashTable::forStrings(false, 0);
  NameEntry *entry = table.intern("hello");
  const char *bytes = reinterpret_cast<const char *>(entry);
  uint32_t words[2];
  // Copying the bytes out reads the two header words without assuming what type lies behind the
  // entry pointer.
  std::memcpy(words, bytes, sizeof words);
  EXPECT_EQ(words[0], 5u);
  EXPECT_EQ(words[1], 0u);
  EXPECT_STREQ(bytes + 8, "hello");
  EXPECT_EQ(table.entryText(entry), bytes + 8);
  EXPECT_EQ(NameHashTable::entryLength(entry), 5u);
}

TEST(NameHashTable, FoldingTableStoresUpperCaseAndMatchesAnyCase) {
  NameHashTable table(16, 8, true);
  bool created = false;
  NameEntry *lower = table.intern("float", 5, &created);
  EXPECT_TRUE(created);
  // The flag is still true from the first call, so the second call must write false and not merely
  // leave it alone.
  NameEntry *mixed = table.intern("FlOaT", 5, &created);
  EXPECT_FALSE(created);
  EXPECT_EQ(lower, mixed);
  EXPECT_STREQ(table.entryText(lower), "FLOAT");
  EXPECT_EQ(table.count(), 1u);
  EXPECT_EQ(*table.find("FLOAT"), lower);
  EXPECT_EQ(table.lookup("Float", 5, false), table.lookup("float", 5, false));
}

TEST(NameHashTable, CaseSensitiveTableKeepsCaseVariantsInOneProbeChain) {
  NameHashTable table(16, 8, false);
  NameEntry *lower = table.intern("abc");
  NameEntry *upper = table.intern("ABC");
  EXPECT_NE(lower, upper);
  EXPECT_EQ(table.count(), 2u);
  int32_t lowerIndex = table.lookup("abc", 3, false);
  int32_t upperIndex = table.lookup("ABC", 3, false);
  ASSERT_GE(lowerIndex, 0);
  ASSERT_GE(upperIndex, 0);
  EXPECT_NE(lowerIndex, upperIndex);
  // Equal hashes start both names at the same bucket. The second moves one bucket on, and the mask
  // with 15 wraps it from the last bucket to the first.
  EXPECT_EQ(table.hashAt(lowerIndex), table.hashAt(upperIndex));
  // The second one took the next triangular probe.
  EXPECT_EQ(uint32_t(upperIndex), (uint32_t(lowerIndex) + 1) & 15);
  EXPECT_EQ(table.lookup("Abc", 3, false), -1);
  // A prefix with the same start is a different key.
  EXPECT_TRUE(table.find("ab") == table.end());
}

TEST(NameHashTable, ThirteenthInsertionGrowsSixteenBucketsToThirtyTwo) {
  NameHashTable table(16, 8, false);
  std::vector<std::string> names;
  std::vector<NameEntry *> entries;
  for (int i = 0; i < 13; ++i) {
    names.push_back("name" + std::to_string(i));
    entries.push_back(table.intern(names.back().c_str()));
    // Twelve entries fill exactly three quarters of 16 buckets. The thirteenth would pass that
    // limit, so that insertion doubles them.
    EXPECT_EQ(table.bucketCount(), i < 12 ? 16u : 32u) << i;
  }
  for (size_t i = 0; i < names.size(); ++i) {
    auto found = table.find(names[i].c_str());
    ASSERT_FALSE(found == table.end()) << names[i];
    EXPECT_EQ(*found, entries[i]);
    // Entries stay where they are; only the buckets move.
    EXPECT_STREQ(table.entryText(entries[i]), names[i].c_str());
  }
}

TEST(NameHashTable, ManyKeysKeepTheLoadAtThreeQuarters) {
  NameHashTable table(0, 8, true);
  std::set<NameEntry *> distinct;
  for (int i = 0; i < 2000; ++i) {
    std::string name = "k" + std::to_string(i * 7919);
    distinct.insert(table.intern(name.c_str()));
    // Load compared without division: count / buckets <= 3/4, multiplied out in 64 bits so that
    // the products cannot overflow.
    ASSERT_LE(uint64_t(table.count()) * 4, uint64_t(table.bucketCount()) * 3);
  }
  EXPECT_EQ(distinct.size(), 2000u);
  // 2048 buckets would hold only 1536 entries at this load, so 2000 keys need the next power of
  // two.
  EXPECT_EQ(table.bucketCount(), 4096u);
  // Iteration visits every entry once.
  std::set<NameEntry *> seen;
  // A repeated visit fails here at the insertion; a skipped entry shows in the set comparison
  // after the loop.
  for (NameEntry *entry : table)
    EXPECT_TRUE(seen.insert(entry).second);
  EXPECT_EQ(seen, distinct);
}

// The identifier tables put their own record between the length and the text.
TEST(NameHashTable, OwnEntryLayoutThroughLookupAndSetEntry) {
  struct Record {
    NameEntry head;
    uint32_t pad;
    const char *payload;
    char text[8];
  };
  // The offset tells the table where the text begins, which leaves room for the record's own
  // fields after the length.
  NameHashTable table(16, offsetof(Record, text), false);
  bool created = false;
  // The cast relies on head being the first member. The text array has room for "ident" and its
  // terminating NUL.
  Record *record = reinterpret_cast<Record *>(table.intern("ident", 5, &created));
  EXPECT_TRUE(created);
  // The bytes between length and text must come back zeroed, so a new record starts with a null
  // payload.
  EXPECT_EQ(record->payload, nullptr);
  EXPECT_STREQ(record->text, "ident");

  // The two-step form: claim a bucket, then fill it.
  static Record manual = {{3}, 0, nullptr, "two"};
  // With true, a missing name claims a bucket and returns its index. The entry there stays null
  // until setEntry supplies it.
  int32_t index = table.lookup("two", 3, true);
  ASSERT_GE(index, 0);
  EXPECT_EQ(table.entryAt(index), nullptr);
  table.setEntry(index, &manual.head);
  EXPECT_EQ(table.count(), 2u);
  EXPECT_EQ(table.lookup("two", 3, false), index);
  // A bucket can be filled only once; a second setEntry on the same index is an internal error.
  EXPECT_EQ(fatalCodeOf([&] { table.setEntry(index, &manual.head); }), FatalInternal);
}

TEST(NameHashTable, BadUsesAreInternalErrors) {
  NameHashTable table(0, 8, false);
  EXPECT_EQ(fatalCodeOf([&] { table.grow(); }), FatalInternal); // 0 buckets
  // The literal has one character, so this length has to be refused before any text is read.
  EXPECT_EQ(fatalCodeOf([&] { table.intern("x", UINT32_MAX); }), FatalInternal);
  EXPECT_EQ(fatalCodeOf([&] { table.intern(nullptr); }), FatalInternal);
  // The text offset of 2 would fall inside the four-byte length at the start of an entry.
  EXPECT_EQ(fatalCodeOf([] { NameHashTable tooSmall(16, 2, false); }), FatalInternal);
}

} // namespace
