/*
 * Keeps one record per distinct name in hash tables, so that keyword kind, macro state and
 * directive lookup all hang off the same identifier. A lookup hashes the name and either reports
 * it absent or, in the getting form, builds a new entry in the table's arena: length, record, then
 * text. Constructing the tables registers the keywords allowed by the language mode, so a later
 * lookup of such a spelling returns a record that already carries its token kind. Directive names
 * are not registered; they are recognised from a record's text through a fixed hash table.
 */
#include "preprocessor/IdentifierTable.h"

#include "diagnostics/LanguageMode.h"
#include "preprocessor/Token.h"
#include "support/FatalError.h"
#include "support/ThreadSlots.h"

#include <cstddef>

namespace shadelint {

namespace {

constexpr uint32_t kMainTableBuckets = 4096;
constexpr uint32_t kFoldedTableBuckets = 16;

// The record is aligned for its pointer; the length word sits just before it.
constexpr size_t kRecordOffset = (sizeof(NameEntry) + alignof(IdentifierInfo) - 1) /
                                 alignof(IdentifierInfo) * alignof(IdentifierInfo);
// With a 4-byte NameEntry and 8-byte alignment, the record lands at offset 8 and the entry starts
// at 4, leaving the first 4 bytes as padding.
constexpr size_t kEntryStart = kRecordOffset - sizeof(NameEntry);

uint32_t nameLengthOf(const char *begin, const char *end) {
  // An empty range is accepted and gives 0, but a null start is not. UINT32_MAX itself is refused,
  // so length + 1 still fits in 32 bits.
  if (!begin || end < begin || size_t(end - begin) >= UINT32_MAX)
    internalError(FatalInternal);
  return static_cast<uint32_t>(end - begin);
}

struct DirectiveBucket {
  int id;
  uint32_t length;
  const char *name;
};

// A name's bucket is its hash mod 32 (h = 5381, then h * 17 + c for every
// byte); the fourteen names do not collide.
const DirectiveBucket directiveBuckets[32] = {
    {0, 0, nullptr},    // 0
    {0, 0, nullptr},    // 1
    {0, 0, nullptr},    // 2
    {2, 5, "ifdef"},    // 3
    {1, 2, "if"},       // 4
    {4, 4, "elif"},     // 5
    {0, 0, nullptr},    // 6
    {0, 0, nullptr},    // 7
    {0, 0, nullptr},    // 8
    {0, 0, nullptr},    // 9
    {0, 0, nullptr},    // 10
    {6, 5, "endif"},    // 11
    {0, 0, nullptr},    // 12
    {11, 4, "line"},    // 13
    {5, 4, "else"},     // 14
    {12, 5, "error"},   // 15
    {9, 6, "define"},   // 16
    {3, 6, "ifndef"},   // 17
    {0, 0, nullptr},    // 18
    {0, 0, nullptr},    // 19
    {7, 7, "defined"},  // 20
    {0, 0, nullptr},    // 21
    {0, 0, nullptr},    // 22
    {10, 5, "undef"},   // 23
    {0, 0, nullptr},    // 24
    {8, 7, "include"},  // 25
    {0, 0, nullptr},    // 26
    {14, 7, "warning"}, // 27
    {0, 0, nullptr},    // 28
    {13, 6, "pragma"},  // 29
    {0, 0, nullptr},    // 30
    {0, 0, nullptr},    // 31
};

uint32_t directiveHash(const char *name, uint32_t length) {
  uint32_t h = 5381;
  // The signed cast makes bytes from 0x80 up hash alike whether plain char is signed or not.
  for (uint32_t i = 0; i < length; ++i)
    h = h * 17 + uint32_t(int32_t(static_cast<signed char>(name[i])));
  return h;
}

} // namespace

// Clearing the flag also drops the pointer, which lets a later definition pass the check in
// setMacro. Setting it leaves the pointer alone, so the flag can be set while macro is still null.
void IdentifierInfo::setHasMacro(bool flag) {
  hasMacro = flag;
  if (!flag)
    macro = nullptr;
}

void IdentifierInfo::setMacro(MacroInfo *macroInfo) {
  if (!hasMacro || macro)
    internalError(FatalInternal);
  macro = macroInfo;
}

int IdentifierInfo::directiveId() const {
  uint32_t length = nameLength();
  if (length < 2)
    return DirectiveNone;
  // The hash only picks a candidate: "if" goes from 5381 to bucket 4, but other names land there
  // too. Length is compared first, so memcmp stays within both strings.
  const DirectiveBucket &bucket = directiveBuckets[directiveHash(name(), length) % 32];
  if (bucket.id == DirectiveNone || bucket.length != length ||
      std::memcmp(bucket.name, name(), length) != 0)
    return DirectiveNone;
  return bucket.id;
}

IdentifierInfo *findIdentifier(NameHashTable &table, const char *begin, const char *end) {
  uint32_t length = nameLengthOf(begin, end);
  return findIdentifier(table, begin, end, nameHash(begin, length));
}

IdentifierInfo *findIdentifier(NameHashTable &table, const char *begin, const char *end,
                               uint32_t hash) {
  int32_t index = table.lookupHashed(begin, nameLengthOf(begin, end), hash, false);
  return index < 0 ? nullptr : identifierOfEntry(table.entryAt(uint32_t(index)));
}

IdentifierInfo *getIdentifier(NameHashTable &table, const char *begin, const char *end) {
  uint32_t length = nameLengthOf(begin, end);
  return getIdentifier(table, begin, end, nameHash(begin, length));
}

// The hash must be the one nameHash gives for these bytes, since the overload without a hash looks
// names up by it.
IdentifierInfo *getIdentifier(NameHashTable &table, const char *begin, const char *end,
                              uint32_t hash) {
  uint32_t length = nameLengthOf(begin, end);
  int32_t index = table.lookupHashed(begin, length, hash, true);
  // A null entry marks a slot reserved for a new name, which setEntry fills below.
  if (NameEntry *existing = table.entryAt(uint32_t(index)))
    return identifierOfEntry(existing);

  char *block = static_cast<char *>(
      table.arena().allocate(kRecordOffset + sizeof(IdentifierInfo) + length + 1));
  char *entry = block + kEntryStart;
  NameEntry *head = new (entry) NameEntry{length};
  IdentifierInfo *info = new (entry + sizeof(NameEntry)) IdentifierInfo();
  char *text = entry + kIdentifierEntryTextOffset;
  table.copyKey(text, begin, length);
  text[length] = '\0';
  table.setEntry(index, head);
  return info;
}

IdentifierTables::IdentifierTables(const LanguageMode &languageMode)
    : main(kMainTableBuckets, kIdentifierEntryTextOffset, false),
      folded(kFoldedTableBuckets, kIdentifierEntryTextOffset, true) {
  registerKeywords(languageMode);
}

// Dialect 0 filters by language and extension, dialect 1 takes just its own keywords, and other
// values register every kind in the range.
void IdentifierTables::registerKeywords(const LanguageMode &languageMode) {
  for (unsigned kind = kFirstKeywordKind; kind <= kLastTokenKind; ++kind) {
    uint16_t flags = keywordFlags(kind);
    if (languageMode.dialect == 0) {
      bool languageKeyword = flags & (KeywordCg | KeywordCgFx);
      bool cgOrCgFx = languageMode.mode == ModeCg || languageMode.mode == ModeCgFx;
      if (languageKeyword && !cgOrCgFx)
        continue;
      if ((flags & KeywordExtension) && !languageMode.extensionKeywords)
        continue;
    } else if (languageMode.dialect == 1) {
      if (!(flags & KeywordDialect1))
        continue;
    }
    const char *spelling = tokenKindNameIn(kind, LanguageEnglish);
    NameHashTable &table = (flags & KeywordFolded) ? folded : main;
    getIdentifier(table, spelling, spelling + std::strlen(spelling))->kind = uint16_t(kind);
  }
}

} // namespace shadelint
