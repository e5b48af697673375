#include "diagnostics/LanguageMode.h"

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

TEST(LanguageMode, PreprocessOnlyDependsOnTheDialect) {
  const struct {
    int dialect, mode;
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
