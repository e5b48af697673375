#pragma once

#include "preprocessor/TokenKinds.h"
#include "support/NameHashTable.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace shadelint {

class DiagnosticEngine;
class LanguageMode;
// A macro definition, in its preprocessor's arena.
struct MacroInfo;

// One record per distinct name. It lives inside its table entry, laid out as
// {32-bit name length, the record, the name's bytes, a NUL}, so the name
// follows the record directly and its length precedes it. Records are never
// freed one by one, so their addresses identify names.
struct IdentifierInfo {
  uint16_t kind = TokenIdentifier; // the kind the name lexes as
  uint8_t hasMacro = 0;
  uint8_t isExtension = 0; // every use reports "extension identifier used"
  uint8_t noExpand = 0;    // never macro-expanded
  // Set once some scope declares the name as a type name; until then a
  // lookup for type names only has nothing to find.
  mutable uint8_t namedType = 0;
  MacroInfo *macro = nullptr;

  const char *name() const { return reinterpret_cast<const char *>(this + 1); }
  uint32_t nameLength() const {
    uint32_t length;
    std::memcpy(&length, reinterpret_cast<const char *>(this) - sizeof length, sizeof length);
    return length;
  }

  // Clearing the flag forgets the macro.
  void setHasMacro(bool flag);
  // Requires hasMacro and no macro attached yet.
  void setMacro(MacroInfo *macroInfo);

  // The directive the name spells (DirectiveId), or 0.
  int directiveId() const;
};

// Where an identifier entry's name text starts.
constexpr uint32_t kIdentifierEntryTextOffset = sizeof(NameEntry) + sizeof(IdentifierInfo);

// The record of the name, created as a plain identifier on first use. A
// folding table stores and matches the name upper-cased.
IdentifierInfo *getIdentifier(NameHashTable &table, const char *begin, const char *end);
// The record of the name, or null.
IdentifierInfo *findIdentifier(NameHashTable &table, const char *begin, const char *end);
// The same two with the name's nameHash already known.
IdentifierInfo *getIdentifier(NameHashTable &table, const char *begin, const char *end,
                              uint32_t hash);
IdentifierInfo *findIdentifier(NameHashTable &table, const char *begin, const char *end,
                               uint32_t hash);
// The record inside an entry of such a table.
inline IdentifierInfo *identifierOfEntry(NameEntry *entry) {
  return reinterpret_cast<IdentifierInfo *>(reinterpret_cast<char *>(entry) + sizeof(NameEntry));
}

// The names of one preprocessor run: every identifier and the keywords of
// its language mode. Both tables hold IdentifierInfo records.
struct IdentifierTables {
  NameHashTable main;   // case-sensitive
  NameHashTable folded; // names matched without regard to case
  // While a token image is recorded: every name the lexer looks up, in order.
  // Set only through `LookupLogScope`.
  std::vector<std::string> *lookupLog = nullptr;

  explicit IdentifierTables(const LanguageMode &languageMode);

  void registerKeywords(const LanguageMode &languageMode);
  // D3202 for every macro of the main table that was never used.
  void warnUnusedMacros(DiagnosticEngine &engine) const;
};

// Logs every name the lexer looks up into `log` while it lives, and stops
// however the reading ends.
class LookupLogScope {
public:
  LookupLogScope(IdentifierTables &tables, std::vector<std::string> &log) : tables_(tables) {
    tables_.lookupLog = &log;
  }
  ~LookupLogScope() { tables_.lookupLog = nullptr; }
  LookupLogScope(const LookupLogScope &) = delete;
  LookupLogScope &operator=(const LookupLogScope &) = delete;

private:
  IdentifierTables &tables_;
};

} // namespace shadelint
