/*
 * Checks the built-in message catalogue and the table of short miscellaneous texts against fixed
 * expectations. Diagnostic numbers and severities are looked up by message id alone, while texts
 * depend on the current language, which the tests switch with a scope object around each lookup.
 * The two counts below bound the loops and also serve as the first index past each table in the
 * failure cases. Adding or moving an entry therefore means changing the counts, the number list
 * and the named indexes together.
 */
#include "diagnostics/CoreMessages.h"
#include "diagnostics/MiscTexts.h"

#include "support/Allocator.h"
#include "support/FatalError.h"
#include "support/ThreadSlots.h"

#include "CatalogueText.h"
#include "LanguageScope.h"

#include <gtest/gtest.h>

#include "TestSupport.h"
#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace shadelint;

namespace {

using shadelint::testutil::fatalCodeOf;

using testsupport::hasNonAscii;
using testsupport::isValidUtf8;
using testsupport::LanguageScope;
using testsupport::placeholdersOf;

using CataloguePtr = std::unique_ptr<MessageCatalogue>;

// The count is the sum of the ranges in the first test: 1 + 17 + 6 + 1 + 10 + 1 = 36, giving
// indexes 0 to 35.
constexpr uint32_t kCoreCount = 36;
constexpr int kMiscCount = 21;

TEST(CoreCatalogue, NumbersAndSeveritiesFollowTheirRanges) {
  CataloguePtr core(createCoreCatalogue());
  EXPECT_EQ(core->catalogueNumber(), 0);

  // D0000, D0401-D0417, the notes D1000-D1005, D1300, D1401-D1410, and D1401
  // again for UTF-16 without a mark.
  std::vector<uint32_t> expected = {0};
  for (uint32_t n = 401; n <= 417; ++n)
    expected.push_back(n);
  for (uint32_t n = 1000; n <= 1005; ++n)
    expected.push_back(n);
  expected.push_back(1300);
  for (uint32_t n = 1401; n <= 1410; ++n)
    expected.push_back(n);
  // The number D1401 stands at index 25 and again at index 35, so a diagnostic number does not
  // identify a single message; the id does.
  expected.push_back(1401);
  ASSERT_EQ(expected.size(), kCoreCount);

  for (uint32_t index = 0; index < kCoreCount; ++index) {
    SCOPED_TRACE(index);
    uint32_t number = core->diagnosticNumber(makeMessageId(CatalogueCore, index));
    EXPECT_EQ(number, expected[index]);
    uint8_t severity = core->defaultSeverity(makeMessageId(CatalogueCore, index));
    // The tests run from special to general: 0 is ignored, 1000 to 1299 are notes, 1300 is the
    // warning, and what is left, 401 to 417 and 1401 to 1410, are errors.
    uint8_t expectedSeverity = number == 0                       ? SeverityIgnored
                               : number >= 1000 && number < 1300 ? SeverityNote
                               : number == 1300                  ? SeverityWarning
                                                                 : SeverityError;
    EXPECT_EQ(severity, expectedSeverity);
  }
}

TEST(CoreCatalogue, NamedIdsAreTheirIndexes) {
  // The core catalogue has number 0, so its ids equal the plain indexes. The values pinned here
  // sit mostly at the edges of ranges: 17 is D0417, 18 is D1000, 34 is D1410 and 35 is the second
  // D1401.
  EXPECT_EQ(msg::core::Success, 0u);
  EXPECT_EQ(msg::core::UnrecognizedFlag, 5u);
  EXPECT_EQ(msg::core::OutOfFileIds, 17u);
  EXPECT_EQ(msg::core::PreviousDefinitionIsHere, 18u);
  EXPECT_EQ(msg::core::InvalidFeatureId, 34u);
  EXPECT_EQ(msg::core::UnmarkedUtf16Encoding, 35u);
  EXPECT_EQ(misc::ErrorWord, 16);
  EXPECT_EQ(misc::FileTimeUnavailable, 20);
}

TEST(CoreCatalogue, TextsInBothLanguages) {
  CataloguePtr core(createCoreCatalogue());
  {
    LanguageScope english(LanguageEnglish);
    EXPECT_STREQ(core->text(msg::core::Success), "success");
    EXPECT_STREQ(core->text(msg::core::UnrecognizedFlag), "'%1' is not a recognized flag");
    EXPECT_STREQ(core->text(msg::core::CacheFilesWithPreprocessOnly),
                 "cache files cannot not be written if only pre-processing is performed");
    EXPECT_STREQ(core->text(msg::core::InvalidFeatureId), "Invalid feature ID (%1)");
    // This text and the two severity words end in a blank because the printer puts more text
    // straight after them.
    EXPECT_STREQ(miscText(misc::InMacroInstantiationAt), "In macro instantiation at ");
    EXPECT_STREQ(miscText(misc::WarningWord), "warning ");
    EXPECT_STREQ(miscText(misc::ErrorWord), "error ");
    EXPECT_STREQ(miscText(misc::FatalInternalError), "fatal internal error");
  }
  {
    LanguageScope japanese(LanguageJapanese);
    EXPECT_STREQ(core->text(msg::core::UnrecognizedFlag), "「%1」はフラグとして認められていません");
    EXPECT_STREQ(miscText(misc::WarningWord), "警告 ");
    EXPECT_STREQ(miscText(misc::ErrorWord), "エラー ");
  }
}

// Every Japanese text is a translation of its English one: valid UTF-8, not
// the English text, and holding the same placeholders.
TEST(CoreCatalogue, JapaneseTextsMatchTheEnglishOnes) {
  CataloguePtr core(createCoreCatalogue());
  // Both texts must be non-empty, since back() is called on them. Placeholders are compared
  // because arguments are matched to them by number, so a translation that drops or adds one would
  // need a different argument list.
  auto check = [](const std::string &english, const std::string &japanese) {
    EXPECT_TRUE(isValidUtf8(english)) << english;
    EXPECT_FALSE(hasNonAscii(english)) << english;
    EXPECT_TRUE(isValidUtf8(japanese)) << japanese;
    EXPECT_TRUE(hasNonAscii(japanese)) << japanese;
    EXPECT_EQ(placeholdersOf(english), placeholdersOf(japanese)) << english;
    // Texts that other words follow keep their trailing blank.
    EXPECT_EQ(english.back() == ' ', japanese.back() == ' ') << english;
  };
  for (uint32_t index = 0; index < kCoreCount; ++index) {
    MessageId id = makeMessageId(CatalogueCore, index);
    // The language in force at the lookup decides the text, so each one is fetched in its own
    // scope and copied out for comparison after both scopes have ended.
    std::string english, japanese;
    {
      LanguageScope scope(LanguageEnglish);
      english = core->text(id);
    }
    {
      LanguageScope scope(LanguageJapanese);
      japanese = core->text(id);
    }
    check(english, japanese);
  }
  for (int index = 0; index < kMiscCount; ++index) {
    std::string english, japanese;
    {
      LanguageScope scope(LanguageEnglish);
      english = miscText(index);
    }
    {
      LanguageScope scope(LanguageJapanese);
      japanese = miscText(index);
    }
    check(english, japanese);
  }
}

TEST(CoreCatalogue, LookupsOutsideTheTablesAreInternalErrors) {
  CataloguePtr core(createCoreCatalogue());
  struct Case {
    const char *what;
    std::function<void()> body;
  };
  // The first bad index of each table is its count, 36 and 21, one past the last entries 35 and
  // 20. The language cases open their scope inside the callable, so it ends as the error unwinds
  // and the next case starts with the earlier language.
  const Case cases[] = {
      {"core id 36", [&] { core->text(makeMessageId(CatalogueCore, kCoreCount)); }},
      {"largest index", [&] { core->text(makeMessageId(CatalogueCore, 0x3FFFFF)); }},
      {"other catalogue", [&] { core->text(makeMessageId(CatalogueFrontEnd, 1)); }},
      {"misc index 21", [] { miscText(kMiscCount); }},
      {"misc index -1", [] { miscText(-1); }},
      {"no language",
       [&] {
         LanguageScope scope(LanguageNone);
         core->text(msg::core::Success);
       }},
      {"an unknown language",
       [] {
         LanguageScope scope(static_cast<Language>(3));
         miscText(0);
       }},
  };
  for (const Case &c : cases)
    EXPECT_EQ(fatalCodeOf(c.body), FatalInternal) << c.what;
}

} // namespace
