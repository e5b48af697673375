#pragma once

#include "support/Arena.h"
#include "support/FatalError.h"

#include <cstdint>
#include <map>
#include <memory>
#include <unordered_map>
#include <vector>

namespace shadelint {

class DeclNode;
struct IdentifierInfo;

// One name of a scope: the declaration's address with bit 0 set for a type
// name (a typedef or struct tag). The word is as wide as a pointer.
struct SymbolEntry {
  const IdentifierInfo *key = nullptr;
  uintptr_t value = 0;
};

// An open-addressing table keyed by the interned name pointer, so a lookup
// never reads the characters of a name.
class SymbolTable {
public:
  static constexpr uint32_t kInitialCapacity = 32;

  // With an arena, the first buckets come from it: scopes are made by the
  // thousand and live as long as their list.
  explicit SymbolTable(Arena *arena = nullptr) : arena_(arena) {}
  SymbolTable(const SymbolTable &) = delete;
  SymbolTable &operator=(const SymbolTable &) = delete;

  // The stored word, or null; a null key is internal error 1.
  uintptr_t *find(const IdentifierInfo *key) {
    if (!key)
      internalError(FatalInternal);
    if (count_ == 0)
      return nullptr;
    SymbolEntry *entry = slotFor(key);
    return entry->key ? &entry->value : nullptr;
  }
  // Replaces the word of a name already present. Grows (doubling) when more
  // than three quarters full, so 32 buckets grow on the 25th entry.
  void insert(const IdentifierInfo *key, uintptr_t value);

  uint32_t capacity() const { return capacity_; }
  uint32_t count() const { return count_; }
  // The bucket `index` holds, or null.
  const SymbolEntry *bucket(uint32_t index) const {
    return buckets_ && buckets_[index].key ? &buckets_[index] : nullptr;
  }

private:
  // The bucket of the key, or the empty one where it would go. Linear
  // probing from the key's address modulo capacity - 1; the last bucket is
  // thus never used, as the table has always worked.
  SymbolEntry *slotFor(const IdentifierInfo *key) {
    uintptr_t modulus = capacity_ > 1 ? capacity_ - 1 : 1;
    uintptr_t index = reinterpret_cast<uintptr_t>(key);
    for (;;) {
      index %= modulus;
      SymbolEntry &slot = buckets_[index];
      if (!slot.key || slot.key == key)
        return &slot;
      ++index;
    }
  }
  void grow();

  // Made on the first insert: most block scopes declare nothing. Entries
  // live in their buckets, so a table costs one allocation. Grown buckets
  // are the table's own.
  SymbolEntry *buckets_ = nullptr;
  std::unique_ptr<SymbolEntry[]> ownBuckets_;
  Arena *arena_;
  uint32_t capacity_ = kInitialCapacity;
  uint32_t count_ = 0;
};

// Declarations held back unparsed at global scope (the built-in library's
// functions), entered the first time their name is looked up.
class PendingDeclarations {
public:
  virtual ~PendingDeclarations() = default;
  // Parses and enters every held-back declaration of name number `index`,
  // in the order they stood.
  virtual void enterPending(uint32_t index) = 0;
  // The same for every name still held back, in the order first held back.
  virtual void enterAllPending() = 0;
  // The same for the name spelled `name`, if one is held back.
  virtual void enterPendingNamed(const char *name) = 0;
};

// Bit 0 of the kind allows declarations; the parser uses these two.
enum ScopeKind : uint32_t {
  ScopeDeclarations = 1, // global, struct body, parameter list
  ScopeBlock = 3,        // function body, compound statement, branch and loop
};

class Scope {
public:
  Scope(uint32_t kind, Scope *parent, Arena *arena = nullptr);

  uint32_t kind() const { return kind_; }
  Scope *parent() const { return parent_; }
  unsigned depth() const { return depth_; }
  SymbolTable &table() { return table_; }
  // A member function's body looks up names in its struct first.
  void reparent(Scope *parent) {
    parent_ = parent;
    depth_ = uint16_t(parent->depth() + 1);
    revise();
  }
  // Changes whenever what the scope answers may change, to a number no
  // scope held before.
  uint64_t revision() const { return revision_; }

  // Flag 3 marks a type name; other flags store the declaration alone. A
  // scope that allows no declarations, or a null or misaligned declaration,
  // is internal error 1.
  void declare(const IdentifierInfo *name, DeclNode *decl, unsigned flag);
  static constexpr unsigned kTypeNameFlag = 3;

  // The global scope numbers what it is given, so that a body checked late
  // can see it as it stood: with a horizon set, lookups here find only
  // built-ins and what was entered before the horizon.
  uint32_t serialCount() const { return serialCount_; }
  void setHorizon(uint32_t horizon) {
    horizon_ = horizon;
    revise();
  }
  // The word as lookups see it: under a horizon the newest earlier word of
  // the same name, or 0.
  uintptr_t visibleWord(uintptr_t word) const {
    return horizon_ == 0 ? word : wordBeforeHorizon(word);
  }
  uint32_t horizon() const { return horizon_; }
  // A number for a declaration entered later that must count as entered now.
  uint32_t reserveSerial() { return ++serialCount_; }

  // Held-back declarations of the global scope: `owner` enters them.
  void holdBack(const IdentifierInfo *name, uint32_t index, PendingDeclarations &owner);
  bool hasPending() const { return pendingCount_ != 0; }
  // Enters the name's held-back declarations, once.
  void enterPending(const IdentifierInfo *name) {
    if (pendingCount_ != 0)
      enterPendingName(name);
  }
  void enterAllPending() {
    if (pendingCount_ != 0)
      pending_->enterAllPending();
  }
  void enterPendingNamed(const char *name) {
    if (pendingCount_ != 0)
      pending_->enterPendingNamed(name);
  }

private:
  void revise();
  void enterPendingName(const IdentifierInfo *name);
  uintptr_t wordBeforeHorizon(uintptr_t word) const;

  bool isVisible(const DeclNode *decl) const;

  uint32_t kind_;
  Scope *parent_;
  uint16_t depth_;
  uint32_t serialCount_ = 0;
  uint32_t horizon_ = 0;
  uint64_t revision_;
  SymbolTable table_;
  // Words replaced in the global scope by a node that does not chain to
  // them as an overload.
  std::unordered_map<const DeclNode *, uintptr_t> replacedWords_;
  // Name -> its number plus one, 0 once entered; made with the first.
  std::unique_ptr<SymbolTable> pendingNames_;
  PendingDeclarations *pending_ = nullptr;
  uint32_t pendingCount_ = 0;
};

// Owns every scope the parser makes; scopes outlive their stay on the scope
// stack, since declarations of finished blocks stay reachable.
class ScopeList {
public:
  ScopeList() = default;
  ScopeList(const ScopeList &) = delete;
  ScopeList &operator=(const ScopeList &) = delete;
  ~ScopeList();

  Scope *createScope(uint32_t kind, Scope *parent);
  size_t size() const { return scopes_.size(); }

private:
  // Holds the scopes and their first buckets; outlives the scopes, which are
  // destroyed newest first.
  Arena arena_{8192};
  std::vector<Scope *> scopes_;
};

enum LookupMode : uint8_t {
  LookupAnyName = 0,
  LookupTypesOnly = 1,
};

struct LookupOptions {
  LookupMode mode = LookupAnyName;
  bool currentOnly = false; // do not walk out to the parents
  bool closest = false;     // closest spelling instead of the exact name
  uint32_t limit = 3;       // the largest edit distance a closest lookup accepts
};

// A lookup, run at construction.
class ScopeLookup {
public:
  ScopeLookup(Scope *scope, const IdentifierInfo *name, LookupOptions options);

  DeclNode *result() const { return result_; }
  // The whole stored word: the declaration and its type-name bit.
  uintptr_t resultWord() const { return word_; }
  const IdentifierInfo *matchedName() const { return matchedName_; }
  // Where an exact lookup found the name.
  Scope *scope() const { return scope_; }

  // Continues an exact lookup outside the scope of the last match; a closest
  // lookup has no next.
  DeclNode *next();

private:
  void runExact(Scope *from);
  void runClosest();
  void accept(uintptr_t word, const IdentifierInfo *name);

  Scope *scope_;
  const IdentifierInfo *name_;
  LookupOptions options_;
  DeclNode *result_ = nullptr;
  uintptr_t word_ = 0;
  const IdentifierInfo *matchedName_ = nullptr;
};

// The answers of closest-spelling lookups, each kept while no scope on its
// walk has changed since: a name misspelt many times is searched for once
// (the search reads every name in reach), with the answer the search gives.
class ClosestNameCache {
public:
  // What ScopeLookup(scope, name, options) with `closest` set finds: the
  // name matched, or null, and the stored word in `word`.
  const IdentifierInfo *find(Scope *scope, const IdentifierInfo *name, LookupOptions options,
                             uintptr_t *word = nullptr);

private:
  struct Key {
    const Scope *scope;
    const IdentifierInfo *name;
    uint32_t limit;
    uint8_t mode;
    bool currentOnly;
    bool operator<(const Key &other) const;
  };
  struct Answer {
    // The scopes walked and their revisions when the answer was found.
    std::vector<std::pair<const Scope *, uint64_t>> walk;
    uintptr_t word = 0;
    const IdentifierInfo *matched = nullptr;
  };
  static void recordWalk(Scope *scope, bool currentOnly,
                         std::vector<std::pair<const Scope *, uint64_t>> &walk);

  std::map<Key, Answer> answers_;
};

// Whether a stored word marks a type name; the declaration it holds.
inline bool isTypeNameWord(uintptr_t word) { return (word & 1) != 0; }
inline DeclNode *declarationOfWord(uintptr_t word) {
  if (word == 0)
    internalError(FatalInternal);
  return reinterpret_cast<DeclNode *>(word & ~uintptr_t(3));
}

// The exact lookup of any name as ScopeLookup makes it, without one: nearly
// every name in a body asks it. The word the innermost scope holding the
// name shows, and that scope in `where`; 0 if none does.
inline uintptr_t findAnyName(Scope *scope, const IdentifierInfo *name, bool currentOnly,
                             Scope *&where) {
  for (; scope; scope = scope->parent()) {
    if (!scope->parent())
      scope->enterPending(name);
    if (uintptr_t *found = scope->table().find(name)) {
      if (uintptr_t word = scope->visibleWord(*found)) {
        where = scope;
        return word;
      }
    }
    if (currentOnly)
      break;
  }
  return 0;
}

} // namespace shadelint
