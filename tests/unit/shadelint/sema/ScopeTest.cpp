/*
 * Exercises name tables and the lookups that walk from a scope out through its parents. Tests
 * declare names in small scope chains, then search them by exact name, by kind of name or by
 * closest spelling. A stored entry is one word that carries both the declaration and its flags,
 * which is why lookups can tell types from variables and why declarations must be aligned. The
 * fixture owns the identifiers, declarations and scopes that the tests share.
 */
#include "sema/Scope.h"
#include "TestSupport.h"
#include "ast/ASTContext.h"
#include "preprocessor/IdentifierTable.h"

#include "diagnostics/LanguageMode.h"
#include "support/Allocator.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace shadelint {
namespace {

using testutil::fatalCodeOf;

class ScopeTest : public testing::Test {
protected:
  // Tests call this again for each use of a name and rely on the same spelling giving the same
  // identifier.
  const IdentifierInfo *id(const std::string &name) {
    return getIdentifier(names_.main, name.data(), name.data() + name.size());
  }
  // Any arena-aligned declaration will do as a stored value.
  DeclNode *decl() {
    return createVarDecl(context_, nullptr, SourceLocation{1, 0},
                         context_.types().getScalar(ScalarFloat), makeStorageClass(StorageNone),
                         makeDirection(DirectionNone), nullptr, nullptr);
  }
  static DeclNode *find(Scope *scope, const IdentifierInfo *name, LookupMode mode,
                        bool currentOnly = false) {
    LookupOptions options;
    options.mode = mode;
    options.currentOnly = currentOnly;
    return ScopeLookup(scope, name, options).result();
  }
  // Gives the spelling found, or null when no name lies within the limit. The limit is inclusive,
  // as the checks with a limit of 2 show.
  static const char *closest(Scope *scope, const IdentifierInfo *name,
                             LookupMode mode = LookupAnyName, uint32_t limit = 3) {
    LookupOptions options;
    options.mode = mode;
    options.closest = true;
    options.limit = limit;
    ScopeLookup lookup(scope, name, options);
    return lookup.matchedName() ? lookup.matchedName()->name() : nullptr;
  }

  // Members are destroyed in reverse order, so the scopes go before the declarations and
  // identifiers they point to.
  IdentifierTables names_{LanguageMode(ModeCg)};
  ASTContext context_{false};
  ScopeList scopes_;
};

TEST_F(ScopeTest, TablesGrowOnTheTwentyFifthEntryAndKeepEveryName) {
  Scope *scope = scopes_.createScope(ScopeDeclarations, nullptr);
  std::vector<DeclNode *> decls;
  for (int i = 0; i < 25; ++i) {
    decls.push_back(decl());
    scope->declare(id("name" + std::to_string(i)), decls.back(), 1);
    // The table holds 24 entries in 32 slots, three quarters full; the 25th (i = 24) doubles it to
    // 64.
    EXPECT_EQ(scope->table().capacity(), i < 24 ? 32u : 64u) << "after " << i + 1;
  }
  EXPECT_EQ(scope->table().count(), 25u);
  // Searching after the growth proves that every entry was carried over to the larger table.
  for (int i = 0; i < 25; ++i)
    EXPECT_EQ(find(scope, id("name" + std::to_string(i)), LookupAnyName), decls[i]);
  EXPECT_EQ(find(scope, id("other"), LookupAnyName), nullptr);
}

TEST_F(ScopeTest, RedeclaringReplacesTheValue) {
  Scope *scope = scopes_.createScope(ScopeDeclarations, nullptr);
  DeclNode *first = decl();
  DeclNode *second = decl();
  scope->declare(id("x"), first, 1);
  // The second declaration brings the type flag that the first lacked, so the types-only search
  // below succeeds only if the flags are replaced along with the pointer.
  scope->declare(id("x"), second, Scope::kTypeNameFlag);
  EXPECT_EQ(scope->table().count(), 1u);
  EXPECT_EQ(find(scope, id("x"), LookupTypesOnly), second);
}

TEST_F(ScopeTest, TypesOnlyLookupsLookPastVariables) {
  Scope *global = scopes_.createScope(ScopeDeclarations, nullptr);
  Scope *function = scopes_.createScope(ScopeBlock, global);
  Scope *block = scopes_.createScope(ScopeBlock, function);
  // Depth counts from 0 at the scope without a parent: global 0, function 1, block 2.
  EXPECT_EQ(block->depth(), 2u);
  DeclNode *typedefT = decl();
  DeclNode *variableT = decl();
  global->declare(id("T"), typedefT, Scope::kTypeNameFlag);
  function->declare(id("T"), variableT, 2);
  EXPECT_EQ(find(block, id("T"), LookupTypesOnly), typedefT);
  EXPECT_EQ(find(block, id("T"), LookupAnyName), variableT);
  // The block declares nothing itself, so a search kept to the current scope must not reach the
  // function's T.
  EXPECT_EQ(find(block, id("T"), LookupAnyName, true), nullptr);
  EXPECT_EQ(find(block, id("T"), LookupMode(2)), nullptr);

  // Default options accept any name in any enclosing scope. The lookup stops at the nearest match,
  // and next() resumes outward from there, moving scope() along with it until nothing is left.
  LookupOptions options;
  ScopeLookup lookup(block, id("T"), options);
  EXPECT_EQ(lookup.scope(), function);
  EXPECT_FALSE(isTypeNameWord(lookup.resultWord()));
  EXPECT_EQ(lookup.next(), typedefT);
  EXPECT_EQ(lookup.scope(), global);
  EXPECT_EQ(lookup.next(), nullptr);
}

TEST_F(ScopeTest, InlineLookupFindsWhatTheLookupObjectFinds) {
  Scope *global = scopes_.createScope(ScopeDeclarations, nullptr);
  Scope *function = scopes_.createScope(ScopeBlock, global);
  Scope *empty = scopes_.createScope(ScopeBlock, function);
  Scope *block = scopes_.createScope(ScopeBlock, empty);
  global->declare(id("g"), decl(), 1);
  global->declare(id("shadowed"), decl(), 1);
  global->declare(id("T"), decl(), Scope::kTypeNameFlag);
  function->declare(id("f"), decl(), 2);
  function->declare(id("shadowed"), decl(), 2);
  block->declare(id("b"), decl(), 2);
  // Starting from each scope covers hits in the scope itself, hits further out, shadowing, and a
  // walk through a scope that has no names.
  for (Scope *from : {global, function, empty, block})
    for (const char *name : {"g", "shadowed", "T", "f", "b", "missing"})
      for (bool currentOnly : {false, true}) {
        LookupOptions options;
        options.currentOnly = currentOnly;
        ScopeLookup lookup(from, id(name), options);
        Scope *where = nullptr;
        uintptr_t word = findAnyName(from, id(name), currentOnly, where);
        // The whole word is compared, so the flags have to agree as well as the declaration.
        EXPECT_EQ(word, lookup.resultWord()) << name << " from depth " << from->depth();
        // The scope is compared only on a hit, as a miss has none to report.
        if (word) {
          EXPECT_EQ(where, lookup.scope()) << name << " from depth " << from->depth();
        }
      }
}

TEST_F(ScopeTest, ClosestSpellingPrefersTheSmallerNameInOneScopeAndTheNearerScope) {
  Scope *outer = scopes_.createScope(ScopeDeclarations, nullptr);
  Scope *inner = scopes_.createScope(ScopeBlock, outer);
  outer->declare(id("color"), decl(), 1);
  outer->declare(id("cola"), decl(), 1);
  // Both names are one edit from "colr": "color" inserts an o, "cola" replaces the r. The tie must
  // not depend on the order of declaration.
  EXPECT_STREQ(closest(outer, id("colr")), "cola");
  // Declared the other way round, the choice is the same.
  Scope *other = scopes_.createScope(ScopeDeclarations, nullptr);
  other->declare(id("cola"), decl(), 1);
  other->declare(id("color"), decl(), 1);
  EXPECT_STREQ(closest(other, id("colr")), "cola");

  // The same tie across two scopes: here the nearer scope decides, so "color" wins although "cola"
  // won above.
  Scope *near = scopes_.createScope(ScopeBlock, scopes_.createScope(ScopeDeclarations, nullptr));
  near->parent()->declare(id("cola"), decl(), 1);
  near->declare(id("color"), decl(), 1);
  EXPECT_STREQ(closest(near, id("colr")), "color");

  EXPECT_EQ(closest(inner, id("zzzzzz")), nullptr);
  // Both names were declared without the type flag, so a types-only search has no candidates
  // however close the spelling.
  EXPECT_EQ(closest(outer, id("colr"), LookupTypesOnly), nullptr);
  // "colorXY" is two deletions from "color" and just within the limit of 2; "colorXYZ" needs
  // three.
  EXPECT_STREQ(closest(outer, id("colorXY"), LookupAnyName, 2), "color");
  EXPECT_EQ(closest(outer, id("colorXYZ"), LookupAnyName, 2), nullptr);
}

TEST_F(ScopeTest, BrokenContractsAreInternalErrors) {
  // Created without ScopeDeclarations, this scope may not take names.
  Scope *noDeclarations = scopes_.createScope(0, nullptr);
  Scope *scope = scopes_.createScope(ScopeDeclarations, nullptr);
  DeclNode *valid = decl();
  // Two bytes off alignment, the address has a low bit set where the stored word needs room for
  // flags.
  auto *misaligned = reinterpret_cast<DeclNode *>(reinterpret_cast<char *>(valid) + 2);
  EXPECT_EQ(fatalCodeOf([&] { noDeclarations->declare(id("x"), valid, 1); }), FatalInternal);
  EXPECT_EQ(fatalCodeOf([&] { scope->declare(id("x"), nullptr, 1); }), FatalInternal);
  EXPECT_EQ(fatalCodeOf([&] { scope->declare(id("x"), misaligned, 1); }), FatalInternal);
  EXPECT_EQ(fatalCodeOf([&] { (void)scope->table().find(nullptr); }), FatalInternal);
}

} // namespace
} // namespace shadelint
