/*
 * Keeps the names declared in nested scopes and answers exact and closest-spelling lookups. Each
 * scope's table maps a name to a word, a declaration pointer whose low bits carry flags. The root
 * scope also numbers its declarations and remembers the words they replace, so that a lookup can
 * be limited to what came before a horizon. It can hold declarations back too, and lookups enter
 * these before reading its table. Each change gives the scope a new revision, which
 * ClosestNameCache compares to tell whether a stored answer still holds.
 */
#include "sema/Scope.h"

#include "ast/Casting.h"
#include "ast/DeclNode.h"
#include "preprocessor/IdentifierTable.h"
#include "support/EditDistance.h"
#include "support/FatalError.h"

#include <atomic>
#include <cstring>
#include <tuple>

namespace shadelint {

namespace {

// Flags share the word with the pointer, so declarations must be aligned to at least four bytes;
// declare stops on one that is not.
constexpr uintptr_t kTypeNameBit = 1;
constexpr uintptr_t kFlagBits = 3;

bool isPowerOfTwo(uint32_t n) { return n != 0 && (n & (n - 1)) == 0; }

// Byte by byte as signed characters; a proper prefix is smaller.
bool spelledBefore(const IdentifierInfo *a, const IdentifierInfo *b) {
  // Signed comparison puts bytes from 0x80 up before ASCII: 0xC3 reads as -61 and so sorts before
  // 'a', which is 97.
  const auto *x = reinterpret_cast<const signed char *>(a->name());
  const auto *y = reinterpret_cast<const signed char *>(b->name());
  uint32_t lengthA = a->nameLength(), lengthB = b->nameLength();
  for (uint32_t i = 0; i < lengthA && i < lengthB; ++i)
    if (x[i] != y[i])
      return x[i] < y[i];
  return lengthA < lengthB;
}

} // namespace

// --- SymbolTable -----------------------------------------------------------

void SymbolTable::insert(const IdentifierInfo *key, uintptr_t value) {
  if (!key)
    internalError(FatalInternal);
  if (!buckets_) {
    // Buckets are made on the first insert, so an empty scope costs none. Both ways must yield
    // zeroed entries, because a null key marks a free slot.
    if (arena_) {
      buckets_ = static_cast<SymbolEntry *>(arena_->allocate(capacity_ * sizeof(SymbolEntry)));
      std::memset(static_cast<void *>(buckets_), 0, capacity_ * sizeof(SymbolEntry));
    } else {
      ownBuckets_.reset(new SymbolEntry[capacity_]());
      buckets_ = ownBuckets_.get();
    }
  }
  SymbolEntry *entry = slotFor(key);
  entry->value = value;
  // The key was already there: its value has been replaced and the count must not change.
  if (entry->key)
    return;
  entry->key = key;
  ++count_;
  // Grows once more than three quarters are used. With 16 buckets the twelfth name gives 48 < 48
  // and stays, while the thirteenth gives 48 < 52 and doubles the table. The 64-bit products
  // cannot overflow.
  if (3 * uint64_t(capacity_) < 4 * uint64_t(count_))
    grow();
}

void SymbolTable::grow() {
  uint32_t newCapacity = capacity_ * 2;
  // Also catches overflow, since doubling 0x80000000 wraps to zero.
  if (!isPowerOfTwo(newCapacity))
    internalError(FatalInternal);
  // Keeps a heap-allocated old table alive until its entries have moved. For a table in the arena
  // this is null, and the old block simply stays in the arena.
  std::unique_ptr<SymbolEntry[]> oldOwn = std::move(ownBuckets_);
  SymbolEntry *old = buckets_;
  uint32_t oldCapacity = capacity_;
  ownBuckets_.reset(new SymbolEntry[newCapacity]());
  buckets_ = ownBuckets_.get();
  capacity_ = newCapacity;
  for (uint32_t i = 0; i < oldCapacity; ++i)
    if (old[i].key)
      *slotFor(old[i].key) = old[i];
}

// --- Scopes ----------------------------------------------------------------

namespace {

// Revisions count across all scopes, so a scope made where an old one was
// never repeats the old one's.
std::atomic<uint64_t> gScopeRevisions{0};

} // namespace

Scope::Scope(uint32_t kind, Scope *parent, Arena *arena)
    : kind_(kind), parent_(parent), depth_(parent ? uint16_t(parent->depth_ + 1) : 0),
      revision_(++gScopeRevisions), table_(arena) {}

void Scope::revise() { revision_ = ++gScopeRevisions; }

void Scope::declare(const IdentifierInfo *name, DeclNode *decl, unsigned flag) {
  if (!(kind_ & ScopeDeclarations) || !decl)
    internalError(FatalInternal);
  auto word = reinterpret_cast<uintptr_t>(decl);
  // A pointer with a low bit set could not be told from a flagged one.
  if (word & kFlagBits)
    internalError(FatalInternal);
  if (flag == kTypeNameFlag) {
    word |= kTypeNameBit;
    name->namedType = 1;
  }
  if (!parent_) {
    // A declaration entered again keeps its first serial, so its place relative to the horizon
    // does not move.
    if (decl->globalSerial() == 0)
      decl->setGlobalSerial(++serialCount_);
    // A new overload that links to the old head needs no record, as its chain still leads there.
    // Any other replacement would make the old word unreachable for wordBeforeHorizon.
    uintptr_t *old = table_.find(name);
    if (old && *old != word) {
      auto *function = nodeAs<FunctionLikeDecl>(decl);
      if (!function || reinterpret_cast<uintptr_t>(function->nextOverload()) != *old)
        replacedWords_[decl] = *old;
    }
  }
  table_.insert(name, word);
  revise();
}

bool Scope::isVisible(const DeclNode *decl) const {
  switch (decl->kind()) {
  case DeclBuiltinPlaceholder:
  case DeclMathIntrinsic:
  case DeclTextureFunction:
  case DeclTargetIntrinsic:
    return true;
  default:
    // The horizon itself is excluded: with horizon 5, serials 1 to 4 are visible and 5 is not.
    return decl->globalSerial() < horizon_;
  }
}

uintptr_t Scope::wordBeforeHorizon(uintptr_t word) const {
  // Steps back through older declarations of the name until one is visible. If serial 7 replaced
  // serial 3 and the horizon is 5, the word for 7 is hidden and the recorded word for 3 is
  // returned. Zero means that nothing was visible yet.
  while (word && !isVisible(declarationOfWord(word))) {
    const DeclNode *decl = declarationOfWord(word);
    if (auto replaced = replacedWords_.find(decl); replaced != replacedWords_.end())
      word = replaced->second;
    else if (auto *function = nodeAs<FunctionLikeDecl>(decl))
      word = reinterpret_cast<uintptr_t>(function->nextOverload());
    else
      word = 0;
  }
  return word;
}

void Scope::holdBack(const IdentifierInfo *name, uint32_t index, PendingDeclarations &owner) {
  // Only the root scope holds names back, and for a single owner, since the stored indexes have
  // meaning only to that owner.
  if (parent_ || (pending_ && pending_ != &owner))
    internalError(FatalInternal);
  pending_ = &owner;
  if (!pendingNames_)
    pendingNames_ = std::make_unique<SymbolTable>();
  // A name can be held back once only. Its entry stays in this table after it is entered, with the
  // value zero.
  if (pendingNames_->find(name))
    internalError(FatalInternal);
  // Stored one higher, so that index 0 differs from the zero that marks an entered name.
  pendingNames_->insert(name, uintptr_t(index) + 1);
  ++pendingCount_;
  revise();
}

void Scope::enterPendingName(const IdentifierInfo *name) {
  uintptr_t *word = pendingNames_->find(name);
  if (!word || *word == 0)
    return;
  uint32_t index = uint32_t(*word - 1);
  // Taken first: entering declares the name again.
  *word = 0;
  --pendingCount_;
  pending_->enterPending(index);
}

ScopeList::~ScopeList() {
  // The scopes live in the arena, so their destructors are called by hand, newest first.
  while (!scopes_.empty()) {
    scopes_.back()->~Scope();
    scopes_.pop_back();
  }
}

Scope *ScopeList::createScope(uint32_t kind, Scope *parent) {
  scopes_.push_back(arena_.create<Scope>(kind, parent, &arena_));
  return scopes_.back();
}

// --- Lookup ----------------------------------------------------------------

ScopeLookup::ScopeLookup(Scope *scope, const IdentifierInfo *name, LookupOptions options)
    : scope_(scope), name_(name), options_(options) {
  if (options_.closest)
    runClosest();
  else
    runExact(scope_);
}

void ScopeLookup::accept(uintptr_t word, const IdentifierInfo *name) {
  word_ = word;
  result_ = declarationOfWord(word);
  matchedName_ = name;
}

void ScopeLookup::runExact(Scope *from) {
  result_ = nullptr;
  word_ = 0;
  matchedName_ = nullptr;
  if (options_.mode > LookupTypesOnly)
    return;
  // declare sets this mark when a name is entered as a type, so an unmarked name needs no walk.
  if (options_.mode == LookupTypesOnly && name_ && !name_->namedType)
    return;
  for (Scope *scope = from; scope; scope = scope->parent()) {
    // Left at the scope that matched, so that next() can go on from its parent.
    scope_ = scope;
    // Held-back declarations are all functions: a type lookup never needs
    // them.
    if (options_.mode == LookupAnyName && !scope->parent() && name_)
      scope->enterPending(name_);
    if (uintptr_t *found = scope->table().find(name_)) {
      uintptr_t word = scope->visibleWord(*found);
      // A name of the wrong sort, or one beyond the horizon, does not end the search; outer scopes
      // are still tried.
      if (word && (options_.mode == LookupAnyName || isTypeNameWord(word))) {
        accept(word, name_);
        return;
      }
    }
    if (options_.currentOnly)
      return;
  }
}

void ScopeLookup::runClosest() {
  if (options_.mode > LookupTypesOnly)
    return;
  // One above the limit, so a distance equal to the limit still counts: with limit 2 the start is
  // 3, and a distance of 2 beats it.
  uint32_t best = options_.limit + 1;
  Scope *bestScope = nullptr;
  for (Scope *scope = scope_; scope; scope = scope->parent()) {
    // The closest spelling is chosen among all names, as if all were entered.
    if (!scope->parent())
      scope->enterAllPending();
    SymbolTable &table = scope->table();
    for (uint32_t i = 0; i < table.capacity(); ++i) {
      const SymbolEntry *entry = table.bucket(i);
      if (!entry || !entry->key || entry->key->nameLength() == 0)
        continue;
      if (options_.mode == LookupTypesOnly && !isTypeNameWord(entry->value))
        continue;
      uint32_t distance = editDistance(entry->key->name(), entry->key->nameLength(), name_->name(),
                                       name_->nameLength());
      bool better = distance < best;
      // Ties are settled by spelling, so the answer does not depend on bucket order. This holds
      // only within one scope; against an outer scope the inner match stands.
      bool tieWon = distance == best && bestScope == scope && matchedName_ &&
                    spelledBefore(entry->key, matchedName_);
      if (better || tieWon) {
        best = distance;
        bestScope = scope;
        accept(entry->value, entry->key);
      }
    }
    if (options_.currentOnly)
      break;
  }
}

DeclNode *ScopeLookup::next() {
  if (options_.closest || !result_ || !scope_)
    return nullptr;
  runExact(scope_->parent());
  return result_;
}

bool ClosestNameCache::Key::operator<(const Key &other) const {
  return std::tie(scope, name, limit, mode, currentOnly) <
         std::tie(other.scope, other.name, other.limit, other.mode, other.currentOnly);
}

void ClosestNameCache::recordWalk(Scope *scope, bool currentOnly,
                                  std::vector<std::pair<const Scope *, uint64_t>> &walk) {
  // Lists the scopes a lookup from here would read, each with its revision.
  walk.clear();
  for (; scope; scope = scope->parent()) {
    walk.push_back({scope, scope->revision()});
    if (currentOnly)
      break;
  }
}

const IdentifierInfo *ClosestNameCache::find(Scope *scope, const IdentifierInfo *name,
                                             LookupOptions options, uintptr_t *word) {
  options.closest = true;
  Answer &answer =
      answers_[{scope, name, options.limit, uint8_t(options.mode), options.currentOnly}];
  std::vector<std::pair<const Scope *, uint64_t>> walk;
  recordWalk(scope, options.currentOnly, walk);
  // An empty walk marks an entry with no answer stored yet. A failed search is stored as well, so
  // a name without a close match is not searched for again until a scope changes.
  if (answer.walk.empty() || walk != answer.walk) {
    ScopeLookup lookup(scope, name, options);
    answer.word = lookup.resultWord();
    answer.matched = lookup.matchedName();
    // The search itself may enter held-back names.
    recordWalk(scope, options.currentOnly, answer.walk);
  }
  if (word)
    *word = answer.word;
  return answer.matched;
}

} // namespace shadelint
