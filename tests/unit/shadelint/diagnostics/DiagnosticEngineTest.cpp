/*
 * Checks how the diagnostic engine decides a message's effective severity, fills in its text and
 * delivers it to a consumer. Reporting returns a builder that collects arguments and ranges in a
 * pooled record; destroying the builder formats the text, counts the message and hands it to the
 * recording consumer, whose list the tests inspect. Severity starts from the catalogue's default
 * type and is then changed by the engine's switches, the shared overrides object and, for located
 * warnings, the buffer they point into. One fixture runs without source services, the other with
 * two buffers and a fake token resolver.
 */
#include "diagnostics/DiagnosticEngine.h"
#include "diagnostics/CoreMessages.h"
#include "diagnostics/SourceBuffer.h"
#include "diagnostics/SourceManager.h"

#include "support/Allocator.h"
#include "support/FatalError.h"
#include "support/ThreadSlots.h"

#include "RecordingConsumer.h"

#include <gtest/gtest.h>

#include "TestSupport.h"
#include <climits>
#include <functional>
#include <string>
#include <vector>

using namespace shadelint;

namespace {

using shadelint::testutil::fatalCodeOf;

using testsupport::RecordedMessage;
using testsupport::RecordingConsumer;

// A catalogue in the middle end's slot with one message per severity type
// and texts that exercise the placeholder rules.
enum TestMessage : MessageId {
  // Ids start at index 1 and run on without gaps, so the order here must match the number,
  // severity and text tables below. TestLong is index 14, the last of the 15 slots, and slot 0 is
  // filled in the tables but has no name.
  TestIgnored = makeMessageId(CatalogueMiddleEnd, 1),
  TestNote,
  TestWarning,
  TestError,
  TestExtension,
  TestStrict,
  TestPerformance,
  TestReordered,
  TestSharedNumber,
  TestRepeated,
  TestStrayPercent,
  TestWideNumbers,
  TestBadType,
  TestLong,
};

constexpr uint32_t kTestSlots = 15;
// Indexes 1 to 7 carry 100 times their severity type, which the severity matrix relies on. Index 9
// repeats 300 so that tests can tell rules keyed on the number from rules keyed on the id.
const uint32_t kTestNumbers[kTestSlots] = {0,   100, 200, 300, 400, 500, 600, 700,
                                           800, 300, 900, 901, 902, 903, 904};
// Indexes 1 to 7 have types 1 to 7 in turn. Index 13, TestBadType, has type 8, which the engine
// does not know.
const uint8_t kTestSeverities[kTestSlots] = {0, 1, 2, 3, 4, 5, 6, 7, 3, 3, 3, 3, 3, 8, 3};
// All English texts come first, then all Japanese ones in the same order. The Japanese text of an
// index is therefore kTestSlots further on: TestReordered is 8 in English and 15 + 8 = 23 in
// Japanese.
const char *const kTestTexts[2 * kTestSlots] = {
    "",
    "ignored",
    "note",
    "warning",
    "error",
    "extension",
    "strict",
    "performance",
    "component '%2' of '%1' is being used uninitialized",
    "another warning numbered 300",
    "a %1 b %1 c",
    "100%% %x 5%",
    "%10 then %2",
    "bad type",
    "a text long enough that formatting it needs more than the sixty-four bytes of inline room",
    // Japanese
    "",
    "無視",
    "注記",
    "警告",
    "エラー",
    "拡張",
    "厳密",
    "性能",
    "「%1」の成分「%2」が初期化されずに使用されています",
    "番号 300 の別の警告",
    "a %1 b %1 c",
    "100%% %x 5%",
    "%10 と %2",
    "不正な種類",
    "長いテキスト",
};
const MessageTable kTestTable = {CatalogueMiddleEnd, 1,         kTestSlots, kTestNumbers,
                                 kTestSeverities,    kTestTexts};

class TestCatalogue : public TableCatalogue {
public:
  TestCatalogue() : TableCatalogue(kTestTable) {}
};

// Suppresses D0300 by default, as the front end does with its own numbers.
class QuietCatalogue : public TableCatalogue {
public:
  QuietCatalogue() : TableCatalogue(kTestTable) {}
  // The engine calls this during registration, so the suppression is in force before the first
  // message can be reported from this catalogue.
  void addDefaultSuppressions(DiagnosticEngine &engine) override {
    engine.overrides()->suppress(300);
  }
};

class DiagnosticEngineTest : public testing::Test {
protected:
  DiagnosticEngineTest() {
    // There is no token resolver and no source manager, so the tests on this fixture report
    // messages without a location.
    engine = std::make_unique<DiagnosticEngine>(&consumer, &uiLanguage, nullptr, nullptr);
    engine->registerCatalogue(std::make_unique<TestCatalogue>());
  }
  ~DiagnosticEngineTest() override { engine.reset(); }

  std::vector<std::string> texts() const {
    std::vector<std::string> result;
    for (const RecordedMessage &shown : consumer.messages)
      result.push_back(shown.text);
    return result;
  }

  Language uiLanguage = LanguageEnglish;
  RecordingConsumer consumer;
  std::unique_ptr<DiagnosticEngine> engine;
};

// ---- Severities --------------------------------------------------------

struct Switches {
  const char *name;
  bool warningsOff, warningsAsErrors, pedantic, pedanticErrors, performance;
  // Expected effective severity for default types 1 to 7.
  int expected[7];
};

// Types 5 and 7 are ignored until pedantic or performance turns them into warnings, while type 6
// is a warning already. Turning warnings off beats treating them as errors, so type 3 ends at 1
// when both are set. Pedantic errors are stronger still: types 5 and 6 stay at 4 even with
// warnings off. Notes and errors, types 2 and 4, come out the same in all rows.
const Switches kSeverityMatrix[] = {
    // name                   off    werror ped    pederr perf     1  2  3  4  5  6  7
    {"defaults", false, false, false, false, false, {1, 2, 3, 4, 1, 3, 1}},
    {"warnings off", true, false, false, false, false, {1, 2, 1, 4, 1, 1, 1}},
    {"warnings as errors", false, true, false, false, false, {1, 2, 4, 4, 1, 4, 1}},
    {"off beats as errors", true, true, false, false, false, {1, 2, 1, 4, 1, 1, 1}},
    {"pedantic", false, false, true, false, false, {1, 2, 3, 4, 3, 3, 1}},
    {"pedantic, as errors", false, true, true, false, false, {1, 2, 4, 4, 4, 4, 1}},
    {"pedantic, off", true, false, true, false, false, {1, 2, 1, 4, 1, 1, 1}},
    {"pedantic errors", false, false, false, true, false, {1, 2, 3, 4, 4, 4, 1}},
    {"pedantic errors, off", true, false, false, true, false, {1, 2, 1, 4, 4, 4, 1}},
    {"performance", false, false, false, false, true, {1, 2, 3, 4, 1, 3, 3}},
    {"performance, as errors", false, true, false, false, true, {1, 2, 4, 4, 1, 4, 4}},
    {"performance, off", true, false, false, false, true, {1, 2, 1, 4, 1, 1, 1}},
};

TEST_F(DiagnosticEngineTest, SeverityMatrix) {
  const MessageId byType[7] = {TestIgnored,   TestNote,   TestWarning,    TestError,
                               TestExtension, TestStrict, TestPerformance};
  for (const Switches &row : kSeverityMatrix) {
    // All five switches are assigned for each row, so nothing carries over from the row before.
    engine->warningsOff = row.warningsOff;
    engine->warningsAsErrors = row.warningsAsErrors;
    engine->pedantic = row.pedantic;
    engine->pedanticErrors = row.pedanticErrors;
    engine->performanceWarnings = row.performance;
    for (int type = 1; type <= 7; ++type) {
      SCOPED_TRACE(testing::Message() << row.name << ", type " << type);
      MessageId id = byType[type - 1];
      int expected = row.expected[type - 1];
      EXPECT_EQ(engine->severityFor(id), expected);
      // An empty location names no buffer, so the answer must equal the one from severityFor, and
      // no source manager is needed.
      EXPECT_EQ(engine->severityAt(id, SourceLocation()), expected);
      EXPECT_EQ(engine->isIgnored(id), expected == SeverityIgnored);

      consumer.clear();
      engine->report(id);
      if (expected == SeverityIgnored) {
        EXPECT_TRUE(consumer.messages.empty());
      } else {
        ASSERT_EQ(consumer.messages.size(), 1u);
        EXPECT_EQ(consumer.messages[0].severity, expected);
        // The number comes from the message, not from the effective severity: type 5 shown as an
        // error still carries 500.
        EXPECT_EQ(consumer.messages[0].number, static_cast<uint32_t>(type) * 100);
      }
    }
  }
}

TEST_F(DiagnosticEngineTest, UnknownSeverityTypeIsAnInternalError) {
  EXPECT_EQ(fatalCodeOf([&] { engine->severityFor(TestBadType); }), FatalInternal);
  // The severity is worked out before anything is sent, so the failed report leaves the consumer's
  // list empty.
  EXPECT_EQ(fatalCodeOf([&] { engine->report(TestBadType); }), FatalInternal);
  EXPECT_TRUE(consumer.messages.empty());
}

TEST_F(DiagnosticEngineTest, OverridesChangeWarningsAndNotesOnly) {
  // This is a handle to the object the engine itself consults, so changes made through it count
  // from the next query on.
  DiagnosticOverridesRef overrides = engine->overrides();
  overrides->suppress(300);
  EXPECT_EQ(engine->severityFor(TestWarning), SeverityIgnored);
  // Suppression acts on the number, so it hides every message bearing it.
  EXPECT_EQ(engine->severityFor(TestSharedNumber), SeverityIgnored);

  // Suppressed and forced are separate marks on a number. Forcing 300 does not lift its
  // suppression, and lifting the suppression afterwards uncovers the forced error.
  overrides->makeError(300);
  EXPECT_EQ(engine->severityFor(TestWarning), SeverityIgnored) << "suppressed beats forced";
  overrides->unsuppress(300);
  EXPECT_EQ(engine->severityFor(TestWarning), SeverityError);
  overrides->restoreDefault(300);
  EXPECT_EQ(engine->severityFor(TestWarning), SeverityWarning);

  overrides->makeError(200);
  EXPECT_EQ(engine->severityFor(TestNote), SeverityError);
  // An extension message is ignored here just because pedantic is off, so it can still be raised.
  // That differs from TestIgnored below, whose default type is ignored.
  overrides->makeError(500);
  EXPECT_EQ(engine->severityFor(TestExtension), SeverityError);

  // Errors cannot be hidden and ignored messages cannot be raised.
  overrides->suppress(400);
  overrides->makeError(100);
  EXPECT_EQ(engine->severityFor(TestError), SeverityError);
  EXPECT_EQ(engine->severityFor(TestIgnored), SeverityIgnored);
  engine->report(TestError);
  engine->report(TestIgnored);
  ASSERT_EQ(consumer.messages.size(), 1u);
  EXPECT_EQ(consumer.messages[0].number, 400u);

  // Without an overrides object the defaults hold.
  engine->setOverrides(DiagnosticOverridesRef());
  EXPECT_EQ(engine->severityFor(TestNote), SeverityNote);
  EXPECT_FALSE(engine->overrides());
}

TEST_F(DiagnosticEngineTest, OverridesAreCountedAndSwapped) {
  DiagnosticOverridesRef first = engine->overrides();
  // One reference is the engine's and one is this local handle.
  EXPECT_EQ(first->refCount(), 2);

  DiagnosticOverridesRef second = createDiagnosticOverrides();
  EXPECT_EQ(second->refCount(), 1);
  second->suppressAll(std::vector<uint32_t>{300, 600});
  engine->setOverrides(second);
  // The engine has let go of the first object, leaving the local handle, and now shares the
  // second.
  EXPECT_EQ(first->refCount(), 1);
  EXPECT_EQ(second->refCount(), 2);
  EXPECT_EQ(engine->severityFor(TestStrict), SeverityIgnored);

  engine->setOverrides(first);
  // The first object has no mark on number 600, so the strict message returns to its usual
  // warning.
  EXPECT_EQ(engine->severityFor(TestStrict), SeverityWarning);
  EXPECT_EQ(second->refCount(), 1);
}

// Freezing blocks changes but not queries, and a refused change leaves the object as it was. A
// clone takes over both kinds of mark but not the frozen state, and later changes to it do not
// reach the original.
TEST(DiagnosticOverrides, FrozenObjectsRefuseChangesAndCloneUnfrozen) {
  DiagnosticOverridesRef frozen = createDiagnosticOverrides();
  frozen->suppress(1);
  frozen->makeError(2);
  frozen->freeze();
  const std::vector<uint32_t> numbers = {3};
  const std::function<void()> changes[] = {
      [&] { frozen->suppress(5); },          [&] { frozen->makeError(5); },
      [&] { frozen->unsuppress(1); },        [&] { frozen->restoreDefault(2); },
      [&] { frozen->suppressAll(numbers); },
  };
  for (const auto &change : changes)
    EXPECT_EQ(fatalCodeOf(change), FatalInternal);
  EXPECT_TRUE(frozen->isSuppressed(1));
  EXPECT_TRUE(frozen->isForcedError(2));
  EXPECT_FALSE(frozen->isSuppressed(5));

  DiagnosticOverridesRef copy = cloneDiagnosticOverrides(frozen);
  EXPECT_FALSE(copy->isFrozen());
  EXPECT_EQ(copy->refCount(), 1);
  EXPECT_TRUE(copy->isSuppressed(1));
  EXPECT_TRUE(copy->isForcedError(2));
  // Restoring the default lifts a suppression as well, not just a forced error.
  copy->restoreDefault(1);
  copy->suppress(7);
  EXPECT_FALSE(copy->isSuppressed(1));
  EXPECT_TRUE(frozen->isSuppressed(1));
  EXPECT_FALSE(frozen->isSuppressed(7));

  // An empty handle cannot be cloned; it is an internal error, not an empty result.
  EXPECT_EQ(fatalCodeOf([] { cloneDiagnosticOverrides(DiagnosticOverridesRef()); }), FatalInternal);
}

// Once a registered number has been shown, later warnings with that number are held back. The key
// is the number, so TestSharedNumber, also 300, is dropped after TestWarning has been shown.
TEST_F(DiagnosticEngineTest, ReportOnceHoldsBackRepeatedWarningsButNeverErrors) {
  engine->addReportOnce(300);
  engine->addReportOnce(400);
  engine->report(TestWarning);
  engine->report(TestSharedNumber);
  engine->report(TestWarning);
  // Registering again does not make the number new.
  engine->addReportOnce(300);
  engine->report(TestWarning);
  engine->report(TestError);
  engine->report(TestError);
  engine->report(TestStrict); // not registered: every time
  engine->report(TestStrict);
  // Of the eight reports five arrive: the first warning, both errors although 400 is registered,
  // and both strict warnings.
  EXPECT_EQ(texts(), (std::vector<std::string>{"warning", "error", "error", "strict", "strict"}));

  // Under -Werror the warning is an error and no longer held back.
  engine->addReportOnce(700);
  engine->performanceWarnings = true;
  engine->warningsAsErrors = true;
  engine->report(TestPerformance);
  engine->report(TestPerformance);
  EXPECT_EQ(consumer.messages.size(), 7u);
}

TEST_F(DiagnosticEngineTest, CountsEveryShownMessageAndEveryError) {
  engine->report(TestWarning);
  engine->report(TestNote);
  engine->report(TestError);
  engine->report(TestIgnored);
  engine->report(TestExtension);
  // The warning, the note and the error are counted. TestIgnored is not, nor is the extension,
  // which is ignored while pedantic is off.
  EXPECT_EQ(engine->totalCount(), 3u);
  EXPECT_EQ(engine->errorCount(), 1u);

  // Counting follows the effective severity: both messages below are shown as errors, so the total
  // goes from 3 to 5 and the error count from 1 to 3.
  engine->warningsAsErrors = true;
  engine->report(TestWarning);
  engine->pedanticErrors = true;
  engine->report(TestExtension);
  EXPECT_EQ(engine->totalCount(), 5u);
  EXPECT_EQ(engine->errorCount(), 3u);
}

TEST_F(DiagnosticEngineTest, CatalogueRegistration) {
  // The core catalogue is there from the start.
  uint32_t number = 0;
  uint8_t type = 0;
  const char *text = nullptr;
  engine->describe(msg::core::UnrecognizedFlag, &number, &type, &text);
  EXPECT_EQ(number, 405u);
  EXPECT_EQ(type, SeverityError);
  EXPECT_STREQ(text, "'%1' is not a recognized flag");
  // Null is accepted for an output that is not wanted. The type returned is the catalogue's
  // default, strict, and not the warning that severityFor would give.
  engine->describe(TestStrict, nullptr, &type, nullptr);
  EXPECT_EQ(type, SeverityStrict);

  // A catalogue slot can be filled once. The engine registers the core catalogue itself and the
  // fixture has taken the middle end's slot, so both attempts are refused, as is a null catalogue.
  EXPECT_EQ(fatalCodeOf([&] { engine->registerCatalogue(createCoreCatalogue()); }), FatalInternal);
  EXPECT_EQ(fatalCodeOf([&] { engine->registerCatalogue(std::make_unique<TestCatalogue>()); }),
            FatalInternal);
  EXPECT_EQ(fatalCodeOf([&] { engine->registerCatalogue(nullptr); }), FatalInternal);

  // No catalogue is registered for the front end here, so its ids can be neither described nor
  // reported.
  MessageId frontEnd = makeMessageId(CatalogueFrontEnd, 1);
  EXPECT_EQ(fatalCodeOf([&] { engine->describe(frontEnd, &number, nullptr, nullptr); }),
            FatalInternal);
  EXPECT_EQ(fatalCodeOf([&] { engine->report(frontEnd); }), FatalInternal);
}

TEST(DiagnosticEngine, DefaultSuppressionsAreAddedAtRegistration) {
  RecordingConsumer consumer;
  Language language = LanguageEnglish;
  auto engine = std::make_unique<DiagnosticEngine>(&consumer, &language, nullptr, nullptr);
  engine->registerCatalogue(std::make_unique<QuietCatalogue>());
  EXPECT_EQ(engine->severityFor(TestWarning), SeverityIgnored);
  EXPECT_EQ(engine->severityFor(TestStrict), SeverityWarning);
  engine.reset();

  // Adding them to a frozen object is a broken contract.
  engine = std::make_unique<DiagnosticEngine>(&consumer, &language, nullptr, nullptr);
  // Registration then calls suppress() on a frozen object, and that refusal is the error expected
  // here.
  engine->overrides()->freeze();
  EXPECT_EQ(fatalCodeOf([&] { engine->registerCatalogue(std::make_unique<QuietCatalogue>()); }),
            FatalInternal);
  engine.reset();
}

TEST(DiagnosticEngine, ConstructionNeedsConsumerAndLanguage) {
  RecordingConsumer consumer;
  Language language = LanguageEnglish;
  EXPECT_EQ(fatalCodeOf(
                [&] { std::make_unique<DiagnosticEngine>(nullptr, &language, nullptr, nullptr); }),
            FatalInternal);
  EXPECT_EQ(fatalCodeOf(
                [&] { std::make_unique<DiagnosticEngine>(&consumer, nullptr, nullptr, nullptr); }),
            FatalInternal);

  auto engine = std::make_unique<DiagnosticEngine>(&consumer, &language, nullptr, nullptr);
  engine->registerCatalogue(std::make_unique<TestCatalogue>());
  EXPECT_EQ(engine->uiLanguage(), &language);
  EXPECT_EQ(engine->totalCount(), 0u);
  EXPECT_TRUE(engine->showSourceLines);
  EXPECT_FALSE(engine->warningsOff || engine->warningsAsErrors || engine->pedantic ||
               engine->pedanticErrors || engine->performanceWarnings);
  // The missing services are needed only when used.
  EXPECT_EQ(fatalCodeOf([&] { engine->sourceManager(); }), FatalInternal);
  EXPECT_EQ(fatalCodeOf([&] { engine->rangeResolver(); }), FatalInternal);
  EXPECT_EQ(fatalCodeOf([&] { engine->resolveRange(SourceLocation{1, 0}); }), FatalInternal);
  // A located warning has to ask the source manager whether its buffer drops warnings, and there
  // is none.
  EXPECT_EQ(fatalCodeOf([&] {
              engine->reportAt(SourceLocation{1, 0}, TestWarning);
            }),
            FatalInternal);
  // An error needs no look at its location's file.
  engine->reportAt(SourceLocation{1, 0}, TestError);
  ASSERT_EQ(consumer.messages.size(), 1u);
  EXPECT_EQ(consumer.messages[0].location, (SourceLocation{1, 0}));
  engine.reset();
}

// ---- Formatting ----------------------------------------------------------

struct FormatCase {
  const char *what;
  MessageId id;
  std::function<void(MessageBuilder &)> arguments;
  const char *expected;
};

TEST_F(DiagnosticEngineTest, PlaceholdersAreSubstitutedInOnePass) {
  // Placeholders are ranked by number and arguments are handed out in that order, so a number is a
  // rank and not an index. In "%10 then %2" with A and B, %2 ranks first and takes A, %10 takes B,
  // and the text is "B then A". Equal numbers rank from left to right and use one argument apiece.
  // Whole reals keep a ".0", even before an exponent.
  const FormatCase cases[] = {
      {"arguments follow the placeholder numbers", TestReordered,
       [](MessageBuilder &b) { b.addString("v").addString("x"); },
       "component 'x' of 'v' is being used uninitialized"},
      {"argument text is never rescanned", msg::core::InvalidValueForOption,
       [](MessageBuilder &b) { b.addString("%1x").addString("%2"); },
       "'%1x' is not a valid value for '%2'"},
      {"an argument that is just a placeholder", TestReordered,
       [](MessageBuilder &b) { b.addString("%2").addString("%1"); },
       "component '%1' of '%2' is being used uninitialized"},
      {"a repeated number takes the next argument", TestRepeated,
       [](MessageBuilder &b) { b.addString("X").addString("Y"); }, "a X b Y c"},
      {"'%' without a digit stays", TestStrayPercent, [](MessageBuilder &) {}, "100%% %x 5%"},
      {"numbers compare as numbers", TestWideNumbers,
       [](MessageBuilder &b) { b.addString("A").addString("B"); }, "B then A"},
      {"extra arguments are unused", msg::core::InvalidFeatureId,
       [](MessageBuilder &b) { b.addInt(7).addInt(8); }, "Invalid feature ID (7)"},
      {"no placeholders", TestWarning, [](MessageBuilder &b) { b.addInt(1); }, "warning"},
      {"char", msg::core::InvalidFeatureId, [](MessageBuilder &b) { b.addChar('c'); },
       "Invalid feature ID (c)"},
      {"negative int", msg::core::InvalidFeatureId, [](MessageBuilder &b) { b.addInt(-42); },
       "Invalid feature ID (-42)"},
      {"smallest int", msg::core::InvalidFeatureId,
       [](MessageBuilder &b) { b.appendInt(INT32_MIN); }, "Invalid feature ID (-2147483648)"},
      {"whole real", msg::core::InvalidFeatureId, [](MessageBuilder &b) { b.addReal(1.0); },
       "Invalid feature ID (1.0)"},
      {"fraction", msg::core::InvalidFeatureId, [](MessageBuilder &b) { b.appendReal(100.25); },
       "Invalid feature ID (100.25)"},
      {"large real", msg::core::InvalidFeatureId, [](MessageBuilder &b) { b.addReal(1e7); },
       "Invalid feature ID (1.0e+07)"},
      {"null string", msg::core::InvalidFeatureId,
       [](MessageBuilder &b) { b.appendString(nullptr); }, "Invalid feature ID ()"},
      {"UTF-8 string", msg::core::InvalidFeatureId, [](MessageBuilder &b) { b.addString("名前"); },
       "Invalid feature ID (名前)"},
      {"every kind", msg::core::BinaryVersionMismatch,
       [](MessageBuilder &b) { b.addInt(1).addChar('2').addReal(0.5).addString("four"); },
       "expected binary version 1.2, found 0.5.four"},
  };
  for (const FormatCase &c : cases) {
    consumer.clear();
    {
      // The inner block ends the builder's life, and with it emits the message, before the checks
      // that follow.
      MessageBuilder builder = engine->report(c.id);
      c.arguments(builder);
    }
    ASSERT_EQ(consumer.messages.size(), 1u) << c.what;
    EXPECT_EQ(consumer.messages[0].text, c.expected) << c.what;
  }
}

TEST_F(DiagnosticEngineTest, MissingArgumentIsAnInternalErrorAndFreesTheRecord) {
  // Whether an argument is missing is known once no more can be added, which is when the builder
  // is destroyed, so the error leaves the statement from there. The next line needs two arguments
  // although both of its placeholders are %1.
  EXPECT_EQ(fatalCodeOf([&] { engine->report(msg::core::InvalidValueForOption).addString("a"); }),
            FatalInternal);
  EXPECT_EQ(fatalCodeOf([&] { engine->report(TestRepeated).addString("a"); }), FatalInternal);
  EXPECT_TRUE(consumer.messages.empty());
  // A message that could not be formatted is not counted. The complete report after it shows that
  // the engine is still usable.
  EXPECT_EQ(engine->totalCount(), 0u);
  engine->report(msg::core::InvalidValueForOption).addString("a").addString("b");
  EXPECT_EQ(texts(), std::vector<std::string>{"'a' is not a valid value for 'b'"});
}

// Temporaries are destroyed in reverse order of creation, so the strings made after the builder
// are gone by the time it formats the text. It passes only if the builder holds its own copies.
// The lengths keep both strings out of the small buffer inside std::string.
TEST_F(DiagnosticEngineTest, StringArgumentsOutliveTheirTemporaries) {
  engine->report(TestReordered)
      .addString(std::string("a variable name too long for any small-string buffer").c_str())
      .addString(std::string(80, 'y').c_str());
  ASSERT_EQ(consumer.messages.size(), 1u);
  EXPECT_EQ(consumer.messages[0].text, "component '" + std::string(80, 'y') +
                                           "' of 'a variable name too long for any small-string "
                                           "buffer' is being used uninitialized");
}

TEST_F(DiagnosticEngineTest, TextsFollowTheCurrentLanguage) {
  // The engine's `uiLanguage` stays English throughout; it is the current language at the time of
  // the report that picks the text.
  setCurrentLanguage(LanguageJapanese);
  engine->report(msg::core::UnrecognizedFlag).addString("-foo");
  // The arguments are the same in both languages. The Japanese text names %1 before %2 and the
  // English one the other way round, but "v" goes to %1 in each.
  engine->report(TestReordered).addString("v").addString("x");
  setCurrentLanguage(LanguageEnglish);
  engine->report(msg::core::UnrecognizedFlag).addString("-foo");
  EXPECT_EQ(texts(), (std::vector<std::string>{"「-foo」はフラグとして認められていません",
                                               "「v」の成分「x」が初期化されずに使用されています",
                                               "'-foo' is not a recognized flag"}));
}

// ---- Builders and records --------------------------------------------------

TEST_F(DiagnosticEngineTest, RecordsCarryRangesAndTheSourceLineFlag) {
  SourceRange first{{3, 10}, 4};
  // A negative length must reach the consumer unchanged, since the record stores ranges as they
  // are given.
  SourceRange second{{3, 20}, -2};
  engine->report(TestWarning).addRange(first).appendRange(second);
  engine->report(TestWarning).showSourceLine(false);
  engine->report(TestWarning).showSourceLine(true);
  // The engine's switch sets the starting value for later records, while the builder's call
  // changes a single message.
  engine->showSourceLines = false;
  engine->report(TestWarning);
  ASSERT_EQ(consumer.messages.size(), 4u);
  EXPECT_EQ(consumer.messages[0].ranges, (std::vector<SourceRange>{first, second}));
  EXPECT_EQ(consumer.messages[0].location, SourceLocation());
  EXPECT_FALSE(consumer.messages[0].noSourceLine);
  EXPECT_TRUE(consumer.messages[1].noSourceLine);
  EXPECT_FALSE(consumer.messages[2].noSourceLine);
  EXPECT_TRUE(consumer.messages[3].noSourceLine);
}

// A finished record goes back to a pool and is used again, so arguments, ranges and the
// source-line flag have to be cleared in between. The first message sets all three and the second
// must show none of them.
TEST_F(DiagnosticEngineTest, RecordsAreReusedWithoutStaleContents) {
  std::vector<SourceRange> many;
  for (int32_t i = 0; i < 9; ++i)
    many.push_back({{1, static_cast<uint32_t>(i)}, i});
  {
    MessageBuilder builder = engine->report(TestRepeated);
    builder.addString("one").addString("two");
    for (const SourceRange &range : many)
      builder.addRange(range);
    builder.showSourceLine(false);
  }
  engine->report(TestRepeated).addString("three").addString("four");
  ASSERT_EQ(consumer.messages.size(), 2u);
  EXPECT_EQ(consumer.messages[0].ranges, many);
  EXPECT_EQ(consumer.messages[1].text, "a three b four c");
  EXPECT_TRUE(consumer.messages[1].ranges.empty());
  EXPECT_FALSE(consumer.messages[1].noSourceLine);
}

// While the outer builder is alive its record is in use, so the inner report has to take another
// one. The inner message arrives first because its builder is destroyed first, and the outer one
// keeps "outer" as its first argument.
TEST_F(DiagnosticEngineTest, NestedBuildersUseSeparateRecords) {
  {
    MessageBuilder outer = engine->report(TestRepeated);
    outer.addString("outer");
    engine->report(TestReordered).addString("v").addString("x");
    outer.addString("later");
  }
  EXPECT_EQ(texts(), (std::vector<std::string>{"component 'x' of 'v' is being used uninitialized",
                                               "a outer b later c"}));
}

TEST_F(DiagnosticEngineTest, MovedBuilderEmitsOnce) {
  {
    MessageBuilder first = engine->report(TestReordered);
    first.addString("v");
    // The move hands over the record with "v" already in it, so "x" becomes the second argument.
    // The emptied builder refuses further arguments and emits nothing when it is destroyed.
    MessageBuilder second(std::move(first));
    second.addString("x");
    EXPECT_EQ(fatalCodeOf([&] { first.addString("lost"); }), FatalInternal);
  }
  EXPECT_EQ(texts(), std::vector<std::string>{"component 'x' of 'v' is being used uninitialized"});
}

// The error is raised while the builder is alive, so its destructor runs during unwinding. It must
// then release the record without formatting, sending or counting the message.
TEST_F(DiagnosticEngineTest, BuilderStaysSilentWhileAnExceptionUnwinds) {
  EXPECT_EQ(fatalCodeOf([&] {
              MessageBuilder builder = engine->report(TestWarning);
              internalError(FatalInternal);
            }),
            FatalInternal);
  EXPECT_TRUE(consumer.messages.empty());
  EXPECT_EQ(engine->totalCount(), 0u);
  // The record went back to the pool.
  engine->report(TestWarning);
  EXPECT_EQ(consumer.messages.size(), 1u);
}

TEST_F(DiagnosticEngineTest, OutOfMemoryWhileEmittingReachesTheCallerAsFatalCode2) {
  // With a free record at hand, the next report does not have to allocate one, so the failing
  // allocation falls in the formatting of the long text.
  engine->report(TestWarning); // the pool now holds a free record
  int code = fatalCodeOf([&] {
    // Zero makes the very next allocation fail, and -1 below switches the failure off again. It
    // has to be off before the checks, which may allocate themselves.
    testhooks::failAllocationAfter(0);
    engine->report(TestLong);
  });
  testhooks::failAllocationAfter(-1);
  EXPECT_EQ(code, FatalOutOfMemory);
  // Only the first warning counts; the message that ran out of memory was neither sent nor
  // counted.
  EXPECT_EQ(engine->totalCount(), 1u);
  engine->report(TestLong);
  ASSERT_EQ(consumer.messages.size(), 2u);
  EXPECT_EQ(consumer.messages[1].text, kTestTexts[indexOf(TestLong)]);
}

// ---- Located messages -----------------------------------------------------

// Answers every location with a five-byte token and remembers what it was asked.
class FakeResolver : public TokenRangeResolver {
public:
  SourceRange rangeAt(SourceManager &sourceManager, SourceLocation location) override {
    // The request is noted before the location is checked, so questions about invalid locations
    // count too.
    askedWith.push_back(&sourceManager);
    if (!location.isValid())
      return {};
    return {location, 5};
  }
  std::vector<SourceManager *> askedWith;
};

// Adds an ordinary buffer and a command-line buffer whose warnings are dropped, and gives the
// engine both source services. In the main text offset 7 is the 'm' of "main" and offset 16 the
// 'C' of "COLOR"; offset 8 of the other is the 'D' of "DEBUG".
class LocatedMessageTest : public testing::Test {
protected:
  LocatedMessageTest() {
    static const char kMain[] = "float4 main() : COLOR { return 0; }\n";
    static const char kCommandLine[] = "#define DEBUG 1\n";
    sources = std::make_unique<SourceManager>();
    // The length is sizeof minus 1 so that the terminating null is not part of the text.
    mainId = sources->addRootBuffer(
        createSourceBuffer(kMain, sizeof kMain - 1, "main.cg", false, nullptr, 0, 0, nullptr), true,
        false);
    builtInId = sources->addRootBuffer(createSourceBuffer(kCommandLine, sizeof kCommandLine - 1,
                                                          kCommandLineBufferName, false, nullptr, 0,
                                                          0, nullptr),
                                       false, true);
    engine = std::make_unique<DiagnosticEngine>(&consumer, &uiLanguage, &resolver, sources.get());
    engine->registerCatalogue(std::make_unique<TestCatalogue>());
  }
  ~LocatedMessageTest() override {
    // The engine holds a pointer to the source manager, so it is destroyed before it.
    engine.reset();
    sources.reset();
  }

  Language uiLanguage = LanguageEnglish;
  RecordingConsumer consumer;
  FakeResolver resolver;
  std::unique_ptr<SourceManager> sources;
  int32_t mainId;
  int32_t builtInId;
  std::unique_ptr<DiagnosticEngine> engine;
};

TEST_F(LocatedMessageTest, WarningsInBuiltInTextsAreDropped) {
  SourceLocation builtIn = sources->makeLocation(builtInId, 8);
  SourceLocation inMain = sources->makeLocation(mainId, 7);
  EXPECT_EQ(engine->severityAt(TestWarning, builtIn), SeverityIgnored);
  // severityFor knows nothing of a location, so it still answers warning for the same message.
  EXPECT_EQ(engine->severityFor(TestWarning), SeverityWarning);
  EXPECT_EQ(engine->severityAt(TestWarning, inMain), SeverityWarning);
  EXPECT_EQ(engine->severityAt(TestStrict, builtIn), SeverityIgnored);
  // Errors and notes are still shown there.
  EXPECT_EQ(engine->severityAt(TestError, builtIn), SeverityError);
  EXPECT_EQ(engine->severityAt(TestNote, builtIn), SeverityNote);

  engine->reportAt(builtIn, TestWarning);
  engine->report(TestWarning);
  engine->reportAt(inMain, TestWarning);
  engine->reportAt(builtIn, TestError);
  // Of the four reports just the warning inside the command-line text is missing.
  ASSERT_EQ(consumer.messages.size(), 3u);
  EXPECT_EQ(consumer.messages[0].location, SourceLocation());
  EXPECT_EQ(consumer.messages[1].location, inMain);
  EXPECT_EQ(consumer.messages[2].location, builtIn);
  EXPECT_EQ(consumer.messages[2].severity, SeverityError);

  // A number forced to error is decided before the location is looked at.
  engine->overrides()->makeError(300);
  EXPECT_EQ(engine->severityAt(TestWarning, builtIn), SeverityError);
}

TEST_F(LocatedMessageTest, RangesOfTokensComeFromTheResolver) {
  SourceLocation at = sources->makeLocation(mainId, 7);
  SourceLocation other = sources->makeLocation(mainId, 16);
  EXPECT_EQ(engine->resolveRange(at), (SourceRange{at, 5}));
  EXPECT_EQ(engine->resolveRange(SourceLocation()), SourceRange());

  engine->reportAt(at, TestWarning).addRangeOf(other).appendRangeOf(SourceLocation());
  engine->report(TestWarning).appendRangeOf(at);
  ASSERT_EQ(consumer.messages.size(), 2u);
  // An invalid location still adds an entry, an empty range, so the list stays in step with the
  // calls.
  EXPECT_EQ(consumer.messages[0].ranges, (std::vector<SourceRange>{{other, 5}, {}}));
  EXPECT_EQ(consumer.messages[1].ranges, (std::vector<SourceRange>{{at, 5}}));
  // Five requests: two from resolveRange, two from the first message and one from the second.
  EXPECT_EQ(resolver.askedWith, std::vector<SourceManager *>(5, sources.get()));
}

TEST_F(LocatedMessageTest, AfterACutOnlyMessagesWithoutALocationShowAndCount) {
  SourceLocation inMain = sources->makeLocation(mainId, 7);
  engine->reportAt(inMain, TestError);
  // From here on located messages are dropped whatever their severity, errors included, and they
  // do not raise the counts. The unlocated error still gets through, so both counts end at 2.
  engine->dropLaterSourceMessages();
  engine->reportAt(inMain, TestError);
  engine->reportAt(inMain, TestWarning);
  engine->report(TestError);
  ASSERT_EQ(consumer.messages.size(), 2u);
  EXPECT_EQ(consumer.messages[0].location, inMain);
  EXPECT_EQ(consumer.messages[1].location, SourceLocation());
  EXPECT_EQ(engine->errorCount(), 2u);
  EXPECT_EQ(engine->totalCount(), 2u);
}

TEST_F(LocatedMessageTest, OnlyLocatedRecordsCarryTheSourceManager) {
  RecordingConsumer probe;
  // This second engine has the core catalogue alone, which is why the test reports core messages
  // and not the test ones.
  auto probed = std::make_unique<DiagnosticEngine>(&probe, &uiLanguage, &resolver, sources.get());
  probed->reportAt(sources->makeLocation(mainId, 0), msg::core::GenericError);
  probed->report(msg::core::GenericError);
  ASSERT_EQ(probe.messages.size(), 2u);
  EXPECT_EQ(probe.messages[0].sourceManager, sources.get());
  // Without a location there is nothing to look up, so the record's pointer is null and a consumer
  // has to check it before use.
  EXPECT_EQ(probe.messages[1].sourceManager, nullptr);
  probed.reset();
}

} // namespace
