/*
 * Checks how names are interned and which of them count as keywords under each mode, dialect and
 * extension switch. Tables builds a pair of tables from one LanguageMode: main matches exactly,
 * folded ignores case, and kindOf asks them in that order without adding a record. The keyword
 * tests compare kindOf with listed kinds or walk the whole keyword range; the later ones look at
 * the records themselves, their stable addresses, directive ids and attached macros. Since get
 * adds a missing name and find does not, a count or a null check depends on which calls came
 * before it.
 */
#include "preprocessor/IdentifierTable.h"

#include "diagnostics/LanguageMode.h"
#include "preprocessor/MacroInfo.h"
#include "preprocessor/Token.h"
#include "support/Arena.h"

#include "PreprocessorTestSupport.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

using namespace shadelint;
using namespace shadelint::testsupport;

namespace {

// Adds a record when the name has none, so a call here changes what later lookups and counts see.
IdentifierInfo *get(NameHashTable &table, const std::string &name) {
  return getIdentifier(table, name.data(), name.data() + name.size());
}

// Gives null for an unknown name, which is what lets kindOf go on to the folded table.
IdentifierInfo *find(NameHashTable &table, const std::string &name) {
  return findIdentifier(table, name.data(), name.data() + name.size());
}

// Owns the tables of one language mode.
class Tables {
public:
  explicit Tables(LanguageModeKind mode, int dialect = 0, bool extensionKeywords = false)
      : mode_(mode) {
    // Dialect and switch have to be set before the tables are built from mode_, because they
    // decide which keywords are entered.
    mode_.dialect = dialect;
    mode_.extensionKeywords = extensionKeywords;
    tables_ = std::make_unique<IdentifierTables>(mode_);
  }
  IdentifierTables *operator->() { return tables_.get(); }

  // The kind a whole name lexes as: the exact table first, then the folded one.
  unsigned kindOf(const std::string &name) {
    // "Float" misses in main and is found in folded as KwFloat; "Half" misses in both and falls
    // through to TokenIdentifier.
    if (IdentifierInfo *info = find(tables_->main, name))
      return info->kind;
    if (IdentifierInfo *info = find(tables_->folded, name))
      return info->kind;
    return TokenIdentifier;
  }

private:
  // Declared ahead of tables_, so it is destroyed after the tables that were built from it.
  LanguageMode mode_;
  std::unique_ptr<IdentifierTables> tables_;
};

// The kind is a plain unsigned so that a row can hold a token kind or, in the DirectiveIds test, a
// directive id.
struct KeywordCase {
  const char *name;
  unsigned kind;
};

void expectKinds(Tables &tables, const std::vector<KeywordCase> &cases) {
  for (const KeywordCase &c : cases)
    EXPECT_EQ(tables.kindOf(c.name), c.kind) << c.name;
}

TEST(IdentifierTables, CgModeKeywords) {
  Tables cg(ModeCg);
  // The extension switch is off here, so bit_cast and the names with leading underscores stay
  // identifiers. "float4" shows that a keyword at the start of a longer name does not count.
  expectKinds(cg, {
                      {"float", KwFloat},
                      {"Float", KwFloat},
                      {"FLOAT", KwFloat},
                      {"half", KwHalf},
                      {"Half", TokenIdentifier},
                      {"if", KwIf},
                      {"struct", KwStruct},
                      {"sampler2D", KwSampler2D},
                      {"Texture", KwTexture},
                      {"technique", KwTechnique},
                      {"compile", KwCompile},
                      {"attribute", KwAttribute},
                      {"varying", KwVarying},
                      {"true", KwTrue},
                      {"bit_cast", TokenIdentifier},
                      {"__nativecolor", TokenIdentifier},
                      {"__regformat", TokenIdentifier},
                      {"__nostrip", TokenIdentifier},
                      {"float4", TokenIdentifier},
                  });
}

TEST(IdentifierTables, CgFxModeHasTheSameKeywords) {
  Tables cg(ModeCg);
  Tables cgfx(ModeCgFx);
  for (unsigned kind = kFirstKeywordKind; kind <= kLastTokenKind; ++kind) {
    // The English name of a keyword kind is also its spelling in source, so the loop can look up
    // each keyword without a list of its own.
    std::string name = tokenKindNameIn(kind, LanguageEnglish);
    EXPECT_EQ(cg.kindOf(name), cgfx.kindOf(name)) << name;
  }
  // The loop would also pass if both modes lacked a keyword, so two kinds are pinned by value.
  EXPECT_EQ(cgfx.kindOf("PIXELSHADER"), unsigned(KwPixelshader));
  EXPECT_EQ(cgfx.kindOf("sampler_state"), unsigned(KwSamplerState));
}

TEST(IdentifierTables, PreprocessOnlyModeKnowsOnlyAttributeAndVarying) {
  Tables pp(ModePreprocessOnly);
  for (unsigned kind = kFirstKeywordKind; kind <= kLastTokenKind; ++kind) {
    std::string name = tokenKindNameIn(kind, LanguageEnglish);
    unsigned expected = kind == KwAttribute || kind == KwVarying ? kind : unsigned(TokenIdentifier);
    EXPECT_EQ(pp.kindOf(name), expected) << name;
  }
  // Case-insensitive keywords such as float are left out in this mode, so nothing has been put in
  // the folded table.
  EXPECT_EQ(pp->folded.count(), 0u);
}

TEST(IdentifierTables, ExtensionKeywordsFollowTheSwitch) {
  Tables on(ModeCg, 0, true);
  expectKinds(on, {
                      {"bit_cast", KwBitCast},
                      {"__regformat", KwRegformat},
                      {"__msaa2x", KwMsaa2x},
                      {"__msaa4x", KwMsaa4x},
                      {"__msaa", KwMsaa},
                      {"__nativecolor", KwNativecolor},
                      {"__nostrip", KwNostrip},
                  });
  // Extension keywords carry no language bit, so preprocess-only mode keeps them.
  Tables ppOn(ModePreprocessOnly, 0, true);
  EXPECT_EQ(ppOn.kindOf("bit_cast"), unsigned(KwBitCast));
  EXPECT_EQ(ppOn.kindOf("float"), unsigned(TokenIdentifier));
}

TEST(IdentifierTables, DialectOneKeepsOnlyItsKeywords) {
  Tables dialect1(ModeCg, 1);
  for (unsigned kind = kFirstKeywordKind; kind <= kLastTokenKind; ++kind) {
    std::string name = tokenKindNameIn(kind, LanguageEnglish);
    // The expectation is read from the keyword's own flags; the short list after the loop pins a
    // few results independently of them.
    unsigned expected = (keywordFlags(kind) & KeywordDialect1) ? kind : unsigned(TokenIdentifier);
    EXPECT_EQ(dialect1.kindOf(name), expected) << name;
  }
  expectKinds(dialect1, {{"FLOAT", KwFloat}, {"uniform", KwUniform}, {"if", TokenIdentifier}});
}

TEST(IdentifierTables, OtherDialectsKeepEveryKeyword) {
  // Preprocess-only mode would otherwise leave just attribute and varying, so this pairing shows
  // that dialect 2 overrides the mode's selection.
  Tables dialect2(ModePreprocessOnly, 2);
  for (unsigned kind = kFirstKeywordKind; kind <= kLastTokenKind; ++kind) {
    std::string name = tokenKindNameIn(kind, LanguageEnglish);
    EXPECT_EQ(dialect2.kindOf(name), kind) << name;
  }
}

TEST(IdentifierTables, FoldedTableStoresUpperCaseAndMatchesAnyCase) {
  Tables cg(ModeCg);
  // Counted before the first get on this table, which could add a record and spoil the number.
  EXPECT_EQ(cg->folded.count(), 14u);
  // A case-insensitive keyword lives in the folded table alone; kindOf reaches it only because
  // main has no entry.
  EXPECT_EQ(find(cg->main, "float"), nullptr);
  IdentifierInfo *info = find(cg->folded, "float");
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(find(cg->folded, "fLoAt"), info);
  // Interning a spelling that is already present returns the keyword's record instead of adding a
  // second one.
  EXPECT_EQ(get(cg->folded, "FLOAT"), info);
  EXPECT_STREQ(info->name(), "FLOAT");
  EXPECT_EQ(info->nameLength(), 5u);
  // A name first met in lower case is stored upper-cased too.
  IdentifierInfo *fresh = get(cg->folded, "mixedCase_1");
  EXPECT_STREQ(fresh->name(), "MIXEDCASE_1");
  EXPECT_EQ(fresh->kind, TokenIdentifier);
  // The exact table keeps the two spellings apart.
  EXPECT_NE(get(cg->main, "abc"), get(cg->main, "ABC"));
}

TEST(IdentifierTables, InterningGivesOneStableRecordPerName) {
  Tables cg(ModeCg);
  IdentifierInfo *first = get(cg->main, "position");
  EXPECT_EQ(first->kind, TokenIdentifier);
  EXPECT_EQ(first->hasMacro, 0);
  EXPECT_EQ(first->isExtension, 0);
  EXPECT_EQ(first->noExpand, 0);
  EXPECT_EQ(first->macro, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(first) % alignof(IdentifierInfo), 0u);

  // The name is taken from [begin, end) only.
  const char text[] = "position_and_more";
  // The first 8 characters spell "position"; reading on to the terminator would give a different
  // name and so a different record.
  EXPECT_EQ(getIdentifier(cg->main, text, text + 8), first);

  // Enough names to grow the 4096-bucket table twice.
  std::vector<IdentifierInfo *> records;
  for (int i = 0; i < 8000; ++i)
    records.push_back(get(cg->main, "name" + std::to_string(i)));
  // Growing must not move or copy records, because callers keep the pointers they were given.
  EXPECT_EQ(get(cg->main, "position"), first);
  EXPECT_STREQ(first->name(), "position");
  EXPECT_EQ(first->nameLength(), 8u);
  // Steps of 997 sample nine names, from name0 to name7976, so early and late insertions are both
  // looked up after the growth.
  for (int i = 0; i < 8000; i += 997) {
    std::string name = "name" + std::to_string(i);
    EXPECT_EQ(get(cg->main, name), records[i]);
    EXPECT_EQ(records[i]->name(), name);
    EXPECT_EQ(records[i]->nameLength(), name.size());
  }
  // For a keyword, get must hand back the record entered at construction, not a fresh one marked
  // as an identifier.
  EXPECT_EQ(get(cg->main, "int"), find(cg->main, "int"));
  EXPECT_EQ(find(cg->main, "int")->kind, KwInt);
}

TEST(IdentifierTables, EmptyNameIsARecordToo) {
  Tables cg(ModeCg);
  const char *empty = "";
  // Begin equals end, so the length is 0; the second call below must find this record again.
  IdentifierInfo *info = getIdentifier(cg->main, empty, empty);
  EXPECT_EQ(info->nameLength(), 0u);
  EXPECT_STREQ(info->name(), "");
  EXPECT_EQ(getIdentifier(cg->main, empty, empty), info);
}

TEST(IdentifierInfo, DirectiveIds) {
  Tables cg(ModeCg);
  // Ids follow the exact spelling and length, hence the near misses "iff", "Define" and
  // "includes". They do not depend on the token kind: "if" is a Cg keyword and still gives
  // DirectiveIf.
  const KeywordCase cases[] = {
      {"if", DirectiveIf},           {"ifdef", DirectiveIfdef},     {"ifndef", DirectiveIfndef},
      {"elif", DirectiveElif},       {"else", DirectiveElse},       {"endif", DirectiveEndif},
      {"defined", DirectiveDefined}, {"include", DirectiveInclude}, {"define", DirectiveDefine},
      {"undef", DirectiveUndef},     {"line", DirectiveLine},       {"error", DirectiveError},
      {"pragma", DirectivePragma},   {"warning", DirectiveWarning}, {"i", DirectiveNone},
      {"iff", DirectiveNone},        {"Define", DirectiveNone},     {"includes", DirectiveNone},
      {"ELSE", DirectiveNone},       {"x", DirectiveNone},          {"pragmas", DirectiveNone},
  };
  for (const KeywordCase &c : cases)
    EXPECT_EQ(unsigned(get(cg->main, c.name)->directiveId()), c.kind) << c.name;
}

TEST(IdentifierInfo, MacroAttachment) {
  Tables cg(ModeCg);
  Arena arena(4096);
  auto makeMacroBlock = [&] {
    return createMacroInfo(arena, SourceRange{}, 0, nullptr, 0, nullptr);
  };
  IdentifierInfo *info = get(cg->main, "WIDTH");

  MacroInfo *macro = makeMacroBlock();
  // Attaching needs the hasMacro flag first. The refused call must leave the pointer null.
  EXPECT_EQ(fatalCodeOf([&] { info->setMacro(macro); }), FatalInternal);
  EXPECT_EQ(info->macro, nullptr);

  info->setHasMacro(true);
  info->setMacro(macro);
  EXPECT_EQ(info->macro, macro);
  MacroInfo *second = makeMacroBlock();
  // A record holds one macro at a time, so a second is refused even with the flag set, and the
  // first stays attached.
  EXPECT_EQ(fatalCodeOf([&] { info->setMacro(second); }), FatalInternal);
  EXPECT_EQ(info->macro, macro);

  // Clearing the flag forgets the macro; a new one may be attached.
  info->setHasMacro(false);
  EXPECT_EQ(info->macro, nullptr);
  EXPECT_EQ(info->hasMacro, 0);
  info->setHasMacro(true);
  info->setMacro(second);
  EXPECT_EQ(info->macro, second);
}

} // namespace
