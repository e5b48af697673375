/*
 * Pins down LanguageMode through its public fields and methods: the state a new object starts in,
 * how dialect and mode together decide whether only preprocessing is done, and how a scalar type
 * code and a component count become a type name in a CharBuffer. Each test builds its own
 * LanguageMode, so nothing carries over between them. Values outside the accepted ranges must end
 * in FatalInternal.
 */
#include "diagnostics/LanguageMode.h"
#include "support/CharBuffer.h"

#include "PreprocessorTestSupport.h"

#include <gtest/gtest.h>

using namespace shadelint;
using namespace shadelint::testsupport;

namespace {

TEST(LanguageMode, StartsWithDialectZeroAndExtensionKeywordsOn) {
  LanguageMode mode(ModeCgFx);
  EXPECT_EQ(mode.dialect, 0);
  EXPECT_EQ(mode.mode, ModeCgFx);
  EXPECT_EQ(mode.extensionKeywords, 1);
  EXPECT_EQ(mode.includeDirectiveTokens, 0);
  EXPECT_EQ(mode.unsuffixedIntegerBits(), 32);
  EXPECT_EQ(mode.unsuffixedFloatKind(), 1);
}

// The dialect turns the answer round for two kinds: ModeCgFx is preprocess-only in dialect 1 but
// not in 0, ModePreprocessOnly in 0 but not in 1. Dialect 2 is fatal rather than false.
TEST(LanguageMode, PreprocessOnlyDependsOnTheDialect) {
  const struct {
    int dialect;
    LanguageModeKind mode;
    bool preprocessOnly;
  } cases[] = {
      {0, ModeCg, false}, {0, ModeCgFx, false}, {0, ModePreprocessOnly, true},
      {1, ModeCg, false}, {1, ModeCgFx, true},  {1, ModePreprocessOnly, false},
  };
  for (const auto &c : cases) {
    LanguageMode mode(c.mode);
    mode.dialect = c.dialect;
    EXPECT_EQ(mode.isPreprocessOnly(), c.preprocessOnly) << c.dialect << " " << c.mode;
  }
  EXPECT_EQ(fatalCodeOf([] {
              LanguageMode mode(ModePreprocessOnly);
              mode.dialect = 2;
              (void)mode.isPreprocessOnly();
            }),
            FatalInternal);
}

} // namespace

namespace {

TEST(LanguageMode, ScalarTypeNames) {
  const struct {
    int code;
    unsigned count;
    const char *name;
  } cases[] = {
      {0, 1, "bool"},
      {1, 2, "double2"},
      {2, 4, "float4"},
      {3, 3, "half3"},
      {4, 1, "fixed"},
      {5, 1, "long"},
      {6, 2, "int2"},
      {7, 1, "short"},
      {8, 1, "char"},
      {9, 1, "unsigned long"},
      {10, 4, "unsigned int4"},
      {11, 1, "unsigned short"},
      {12, 3, "unsigned char3"},
      {2, 16, "float16"},
  };
  LanguageMode mode(ModeCg);
  CharBuffer buffer;
  for (const auto &c : cases) {
    // The old text must vanish because the last argument is true. The name's closing NUL counts in
    // length().
    buffer.initFromString("stale");
    mode.scalarTypeName(buffer, c.code, c.count, true);
    ASSERT_FALSE(buffer.empty());
    EXPECT_EQ(buffer[buffer.length() - 1], '\0');
    EXPECT_STREQ(buffer.data(), c.name);
  }
  // Without clearing, the name is appended.
  buffer.initFromString("a ");
  mode.scalarTypeName(buffer, 6, 1, false);
  EXPECT_STREQ(buffer.data(), "a int");
  // Codes run from 0 to 12, so 13 and -1 lie just outside.
  EXPECT_EQ(fatalCodeOf([&] { mode.scalarTypeName(buffer, 13, 1, true); }), FatalInternal);
  EXPECT_EQ(fatalCodeOf([&] { mode.scalarTypeName(buffer, -1, 1, true); }), FatalInternal);
}

} // namespace
