/*
 * Checks the message catalogues against the .def files of their messages, then checks how a
 * DiagnosticEngine treats them once registered. Each .def file is expanded into a plain table of
 * entries, and kCatalogues joins these tables to the factories so that one loop covers the three
 * catalogues. Lookups go by message id, while overrides go by the printed number, which several
 * messages may share. Text comes in the language set by the surrounding LanguageScope, so the
 * tests that compare text open one first. An id or language without a text raises FatalInternal,
 * which small helpers turn into a code to compare.
 */
#include "diagnostics/DiagnosticEngine.h"
#include "diagnostics/FrontEndCatalogue.h"
#include "diagnostics/FrontEndMessages.h"
#include "diagnostics/MiddleEndCatalogue.h"
#include "diagnostics/MiddleEndMessages.h"
#include "diagnostics/TargetCatalogue.h"
#include "diagnostics/TargetMessages.h"
#include "support/Allocator.h"
#include "support/FatalError.h"
#include "support/ThreadSlots.h"

#include "CatalogueText.h"
#include "LanguageScope.h"
#include "RecordingConsumer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

using namespace shadelint;

namespace {

// One line of a .def file as the tests expect it back: the id is the key, and the other fields are
// what the catalogue must answer for it.
struct Entry {
  MessageId id;
  uint32_t number;
  uint8_t type;
  const char *english;
  const char *japanese;
};

// The macro shapes each .def line into an Entry and drops Index, so the position in the array
// stands in for it. It is defined anew for each file because the ids live in a different namespace
// each time.
#define SL_MESSAGE(Name, Index, Number, Type, English, Japanese)                                   \
  {msg::fe::Name, Number, Type, English, Japanese},
const Entry kFrontEnd[] = {
#include "diagnostics/FrontEndMessages.def"
};
#undef SL_MESSAGE
#define SL_MESSAGE(Name, Index, Number, Type, English, Japanese)                                   \
  {msg::me::Name, Number, Type, English, Japanese},
const Entry kMiddleEnd[] = {
#include "diagnostics/MiddleEndMessages.def"
};
#undef SL_MESSAGE
#define SL_MESSAGE(Name, Index, Number, Type, English, Japanese)                                   \
  {msg::tgt::Name, Number, Type, English, Japanese},
const Entry kTarget[] = {
#include "diagnostics/TargetMessages.def"
};
#undef SL_MESSAGE

// Ties a factory to the contents expected of its catalogue. The count is written by hand and
// entryCount comes from the .def file, so a message added or lost in the file shows up as a
// difference between the two.
struct Catalogue {
  const char *name;
  std::unique_ptr<MessageCatalogue> (*create)();
  uint32_t number;
  uint32_t count;
  const Entry *entries;
  size_t entryCount;
};

// When a message is added to a .def file, the literal count here has to change with it. Later
// tests also use the positions 0, 1 and 2 for front end, middle end and target.
const Catalogue kCatalogues[] = {
    {"front end", createFrontEndCatalogue, CatalogueFrontEnd, 392, kFrontEnd, std::size(kFrontEnd)},
    {"middle end", createMiddleEndCatalogue, CatalogueMiddleEnd, 30, kMiddleEnd,
     std::size(kMiddleEnd)},
    {"target", createTargetCatalogue, CatalogueTarget, 54, kTarget, std::size(kTarget)},
};

// Owns one catalogue made by its factory, as the engine would.
class Made {
public:
  explicit Made(const Catalogue &c) : catalogue_(c.create()) {}
  MessageCatalogue *operator->() const { return catalogue_.get(); }
  MessageCatalogue *get() const { return catalogue_.get(); }

private:
  std::unique_ptr<MessageCatalogue> catalogue_;
};

using testsupport::hasNonAscii;
using testsupport::isValidUtf8;
using testsupport::LanguageScope;
using testsupport::placeholdersOf;

// Gives the code of the FatalError that the lookup throws, or 0 if it returns a text. Other
// exceptions pass through and fail the test.
int fatalCodeOfText(const MessageCatalogue &catalogue, MessageId id) {
  try {
    catalogue.text(id);
  } catch (const FatalError &error) {
    return error.code();
  }
  return 0;
}

// Ids must run without gaps in .def order: the entry at position 0 has index 1, and the last front
// end entry has index 392. A line out of order would break the comparison at its position.
TEST(MessageTables, EachCatalogueHasItsCountOfIdsFromIndexOne) {
  for (const Catalogue &c : kCatalogues) {
    SCOPED_TRACE(c.name);
    Made catalogue(c);
    EXPECT_EQ(catalogue->catalogueNumber(), static_cast<int>(c.number));
    EXPECT_EQ(c.entryCount, c.count);
    for (size_t i = 0; i < c.entryCount; ++i)
      EXPECT_EQ(c.entries[i].id, makeMessageId(c.number, static_cast<uint32_t>(i + 1)));
    // contains is reached through TableCatalogue, and the cast is not checked at run time, so each
    // factory listed in kCatalogues must return that type.
    auto *table = static_cast<TableCatalogue *>(catalogue.get());
    // Index 0 is never a message. For the target catalogue the four checks use the indexes 0, 1,
    // 54 and 55, the two sides of each end of the range.
    EXPECT_FALSE(table->contains(makeMessageId(c.number, 0)));
    EXPECT_TRUE(table->contains(makeMessageId(c.number, 1)));
    EXPECT_TRUE(table->contains(makeMessageId(c.number, c.count)));
    EXPECT_FALSE(table->contains(makeMessageId(c.number, c.count + 1)));
  }
}

// Every id answers the number, severity and both texts of its own line, so no
// table is shifted against another or against the enum.
TEST(MessageTables, EveryIdAnswersItsOwnLine) {
  for (const Catalogue &c : kCatalogues) {
    SCOPED_TRACE(c.name);
    Made catalogue(c);
    for (size_t i = 0; i < c.entryCount; ++i) {
      const Entry &e = c.entries[i];
      SCOPED_TRACE(e.english);
      EXPECT_EQ(catalogue->diagnosticNumber(e.id), e.number);
      EXPECT_EQ(catalogue->defaultSeverity(e.id), e.type);
      LanguageScope english(LanguageEnglish);
      EXPECT_STREQ(catalogue->text(e.id), e.english);
      // This scope opens while the English one is still alive, so the inner language must win.
      // Both close at the end of the iteration, the Japanese one first, and the next entry starts
      // afresh.
      LanguageScope japanese(LanguageJapanese);
      EXPECT_STREQ(catalogue->text(e.id), e.japanese);
    }
  }
}

// The expected values are written out here instead of being taken from the .def files. A wrong
// number or text in a .def file would pass the previous test, which reads both sides from the same
// source, but not this one.
TEST(MessageTables, SpotChecksAgainstTheCatalogueTables) {
  struct Case {
    const MessageCatalogue *catalogue;
    MessageId id;
    uint32_t number;
    uint8_t type;
    const char *english;
  };
  // These own the catalogues that the cases point to, so they must be declared first and live as
  // long as the table.
  Made fe(kCatalogues[0]), me(kCatalogues[1]), tgt(kCatalogues[2]);
  // Several numbers occur twice with different texts, such as 3203, 3436 and 5417. This shows that
  // a number does not identify a message and that the lookup has to go by id. Texts that look
  // misspelt are part of the expected output and must match byte for byte.
  const Case cases[] = {
      {fe.get(), msg::fe::BinaryLiteralExtension, 2100, 5,
       "binary integer literals are an extension"},
      {fe.get(), msg::fe::UnrecognizedEscapeSequence, 2302, 6,
       "unrecognized escape sequence '\\%1'"},
      {fe.get(), msg::fe::MissingTerminatingDoubleQuote, 2401, 4,
       "missing terminating \" character"},
      {fe.get(), msg::fe::HexEscapeWithoutDigits, 2411, 4, "\\x used with no following hex digits"},
      {fe.get(), msg::fe::PreprocessorWarningText, 3200, 3, "%1"},
      {fe.get(), msg::fe::MacroNotUsed, 3202, 3, "macro is not used"},
      {fe.get(), msg::fe::ImplicitLeftOperandConversion, 3203, 3,
       "implicitly converted left hand side of operator from %1 to %2"},
      {fe.get(), msg::fe::ImplicitRightOperandConversion, 3203, 3,
       "implicitly converted right hand side of operator from %1 to %2"},
      {fe.get(), msg::fe::StringizedArgumentUnterminated, 3419, 4,
       "stringified arguments result in missing terminating \""},
      {fe.get(), msg::fe::PreprocessorDivisionByZero, 3436, 4,
       "division by zero in pre-processor expression"},
      {fe.get(), msg::fe::PreprocessorModuloByZero, 3436, 4,
       "modulo by zero in pre-processor expression"},
      {fe.get(), msg::fe::OpeningParenHere, 4000, 2, "opening '(' was here"},
      {fe.get(), msg::fe::FoundUnexpectedD4438, 4438, 4, "found unexpected '%1'"},
      {fe.get(), msg::fe::InvalidInitializationOperator, 4438, 4,
       "'%1' is not a valid initialization operator. Please use '=' instead"},
      {fe.get(), msg::fe::CandidateResultFormats, 5002, 2,
       "          with result formats:\n          %1"},
      {fe.get(), msg::fe::ImplicitCastD5201, 5201, 3, "implicit cast from '%1' to '%2'"},
      {fe.get(), msg::fe::ShiftRequiresInteger, 5417, 4,
       "shift operator '%1' may only be used with integer types"},
      {fe.get(), msg::fe::UndeclaredIdentifierSuggestion, 5417, 4,
       "unexpected undeclared identifier '%1'. Did you mean '%2'?"},
      {fe.get(), msg::fe::IncompatibleTypes, 5420, 4, "'%1' and '%2' are incompatible types"},
      {fe.get(), msg::fe::NotAllowedInCast, 5420, 4, "'%1' is not allowed as part of a cast"},
      {fe.get(), msg::fe::CastCannotWidenVector, 5424, 4,
       "can't cast from '%1' to '%2'. Please use swizzles to widen vectors"},
      {fe.get(), msg::fe::OutOnNonVarying, 5424, 4,
       "'out' can only be used on varyings or function parameters"},
      {fe.get(), msg::fe::UniformAsLValue, 6300, 7,
       "using uniforms as l-values will result in them being duplicated in temps each time the "
       "shader is run. Did you mean to declare the variable as 'static'?"},
      {fe.get(), msg::fe::MissingReturn, 6421, 4,
       "control reaches end of non-void function. Please add an explicit 'return' or 'discard' "
       "statment"},
      {fe.get(), msg::fe::ContinueOutsideLoop, 6448, 4,
       "'continue' statement is not within a loop"},
      {me.get(), msg::me::UsedUninitialized, 8200, 3,
       "'%1' is being used uninitialized (only the first use will be reported)"},
      {me.get(), msg::me::DiscardAlwaysExecuted, 8210, 3,
       "'discard' is always executed. The program will not output any fragments"},
      {me.get(), msg::me::ResourceIndexOutOfBounds, 8421, 4,
       "resource index %1 out of bounds for '%2'. Profile '%3' specifies a maximum of %4"},
      {me.get(), msg::me::PixelOutputResourceClaimed, 8423, 4,
       "pixel shader output '%1' cannot be bound as the resource has already been claimed"},
      {tgt.get(), msg::tgt::NotEnoughRegisters, 7203, 3,
       "not enough registers available for the entire program. In order to permit spilling to "
       "memory please either disable this error via '#pragma warning (disable:7203)' or reduce "
       "it to a warning via '#pragma warning (default:7203)'"},
      {tgt.get(), msg::tgt::ScalarTextureCoordinate, 7301, 7,
       "scalar texture coordinates will be written to the p-buffer as two coefficient vectors. "
       "If possible, try merging the scalar value with another varying"},
      {tgt.get(), msg::tgt::UnsafeDerivative, 7304, 3,
       "Derivative calculation is unsafe because the derivative source is not constant over the "
       "pixel stamp"},
      {tgt.get(), msg::tgt::NoStripIgnored, 7452, 3,
       "'__nostrip' has no effect in this context and it will be ignored"},
      {tgt.get(), msg::tgt::ReadWriteBufferInRegisters, 7464, 4,
       "buffer index %1 is can't be declared read/write and in-register, read/write buffers must "
       "be located in memory"},
  };
  LanguageScope english(LanguageEnglish);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.english);
    EXPECT_EQ(c.catalogue->diagnosticNumber(c.id), c.number);
    EXPECT_EQ(c.catalogue->defaultSeverity(c.id), c.type);
    EXPECT_STREQ(c.catalogue->text(c.id), c.english);
  }
}

// A translation must take the same arguments as the English text, since a report supplies its
// arguments without regard to the language. A placeholder found in only one of the two would lose
// an argument or leave a gap in the other.
TEST(MessageTables, BothTextsArePresentWellFormedAndShareTheirPlaceholders) {
  for (const Catalogue &c : kCatalogues) {
    SCOPED_TRACE(c.name);
    for (size_t i = 0; i < c.entryCount; ++i) {
      const Entry &e = c.entries[i];
      SCOPED_TRACE(e.english);
      EXPECT_NE(e.english[0], '\0');
      EXPECT_NE(e.japanese[0], '\0');
      EXPECT_TRUE(isValidUtf8(e.english));
      EXPECT_TRUE(isValidUtf8(e.japanese));
      EXPECT_EQ(placeholdersOf(e.english), placeholdersOf(e.japanese));
      // Only the bare "%1" texts read the same in both languages.
      if (std::strcmp(e.english, "%1") != 0) {
        // Catches an English text left in the Japanese column.
        EXPECT_TRUE(hasNonAscii(e.japanese));
      }
    }
  }
}

TEST(MessageTables, OnlyTheCandidateFormatsTextHoldsALineBreak) {
  for (const Catalogue &c : kCatalogues) {
    for (size_t i = 0; i < c.entryCount; ++i) {
      const Entry &e = c.entries[i];
      // An id carries the number of its catalogue, so this front end id cannot match an entry of
      // the other two, and there the expectation stays false.
      bool expectBreak = e.id == msg::fe::CandidateResultFormats;
      EXPECT_EQ(std::strchr(e.english, '\n') != nullptr, expectBreak) << e.english;
      EXPECT_EQ(std::strchr(e.japanese, '\n') != nullptr, expectBreak) << e.japanese;
    }
  }
}

// Covers each way an id can miss: index 0, the index after the last, a very large index, and an id
// that belongs to another catalogue. The lookup must throw instead of reading past its table or
// answering with a neighbour's text.
TEST(MessageTables, TextOfAnIdOutsideTheCatalogueIsAnInternalError) {
  for (const Catalogue &c : kCatalogues) {
    SCOPED_TRACE(c.name);
    Made catalogue(c);
    // Adding 4 leaves the two lowest bits of the catalogue number as they were, so the last id
    // would slip past a check that looked at those bits alone.
    std::vector<MessageId> outside = {
        makeMessageId(c.number, 0),
        makeMessageId(c.number, c.count + 1),
        makeMessageId(c.number, 0x3FFFFF),
        makeMessageId(c.number + 4, 1),
    };
    // Index 1 exists in the three catalogues tested, so these ids are wrong only in their
    // catalogue number. A check of the index alone would accept them.
    for (uint32_t other = 0; other < 4; ++other)
      if (other != c.number)
        outside.push_back(makeMessageId(other, 1));
    for (MessageId id : outside)
      EXPECT_EQ(fatalCodeOfText(*catalogue.get(), id), FatalInternal) << std::hex << id;
  }
}

TEST(MessageTables, TextInAnUnknownLanguageIsAnInternalError) {
  for (const Catalogue &c : kCatalogues) {
    SCOPED_TRACE(c.name);
    Made catalogue(c);
    // The id is a valid one, so the error can only come from the language.
    MessageId first = makeMessageId(c.number, 1);
    for (Language language : {LanguageNone, static_cast<Language>(3)}) {
      LanguageScope scope(language);
      EXPECT_EQ(fatalCodeOfText(*catalogue.get(), first), FatalInternal) << language;
    }
  }
}

// Literal Japanese texts are compared here, so a file read or saved in the wrong encoding shows up
// even if the .def table and the catalogue agree with each other.
TEST(MessageTables, JapaneseLookupReturnsTheJapaneseText) {
  Made fe(kCatalogues[0]);
  LanguageScope japanese(LanguageJapanese);
  EXPECT_STREQ(fe->text(msg::fe::MacroNotUsed), "マクロが使用されていません");
  EXPECT_STREQ(fe->text(msg::fe::ImplicitCastD5201), "「%1」から「%2」への暗黙的なキャストです");
}

// An engine with the compile path's catalogues registered in its order.
class CatalogueRegistration : public testing::Test {
protected:
  // The engine takes over each catalogue. Registering also puts the catalogue's default
  // suppressions into the engine's overrides, which is what the tests below observe.
  void SetUp() override {
    engine = std::make_unique<DiagnosticEngine>(&consumer, &language, nullptr, nullptr);
    engine->registerCatalogue(createFrontEndCatalogue());
    engine->registerCatalogue(createMiddleEndCatalogue());
    engine->registerCatalogue(createTargetCatalogue());
  }
  void TearDown() override { engine.reset(); }

  // The numbers the consumer was given for reporting `id`.
  std::vector<uint32_t> shownFor(MessageId id) {
    // Numbers from earlier reports are dropped first, so an empty result means that this report
    // was hidden.
    consumer.clear();
    // Two arguments are passed whatever the text needs. MacroNotUsed has no placeholder and must
    // still be reported normally.
    engine->report(id).addString("a").addString("b");
    return consumer.numbers();
  }

  // The engine holds pointers to the consumer and the language, so both are declared before it and
  // outlive it even without the reset in TearDown.
  testsupport::RecordingConsumer consumer;
  Language language = LanguageEnglish;
  std::unique_ptr<DiagnosticEngine> engine;
};

TEST_F(CatalogueRegistration, FrontEndHidesItsDefaultQuietMessagesUntilRestored) {
  for (MessageId id :
       {msg::fe::MacroNotUsed, msg::fe::ImplicitCastD5201, msg::fe::NoNewlineAtEndOfFile}) {
    // The hidden state is checked twice: in the severity the engine computes, and in what reaches
    // the consumer.
    EXPECT_EQ(engine->severityFor(id), SeverityIgnored) << std::hex << id;
    EXPECT_TRUE(shownFor(id).empty()) << std::hex << id;
  }
  // The same text under another number stays visible.
  EXPECT_EQ(shownFor(msg::fe::ImplicitCastD5202), std::vector<uint32_t>{5202});

  // Restoring acts on one number only: 3202 becomes visible while 5201 stays ignored.
  engine->overrides()->restoreDefault(3202);
  EXPECT_EQ(shownFor(msg::fe::MacroNotUsed), std::vector<uint32_t>{3202});
  EXPECT_EQ(engine->severityFor(msg::fe::ImplicitCastD5201), SeverityIgnored);
}

// The left and right operand messages have different ids but share the number 3203. Overrides are
// keyed by number, so one call has to change both.
TEST_F(CatalogueRegistration, OverridesOfASharedNumberActOnBothMessages) {
  const MessageId shared[] = {msg::fe::ImplicitLeftOperandConversion,
                              msg::fe::ImplicitRightOperandConversion};
  for (MessageId id : shared)
    EXPECT_EQ(shownFor(id), std::vector<uint32_t>{3203});

  engine->overrides()->suppress(3203);
  for (MessageId id : shared)
    EXPECT_TRUE(shownFor(id).empty());

  // Suppression is lifted first, so the result rests on makeError alone and not on which of the
  // two settings would win.
  engine->overrides()->unsuppress(3203);
  engine->overrides()->makeError(3203);
  for (MessageId id : shared)
    EXPECT_EQ(engine->severityFor(id), SeverityError);
}

TEST_F(CatalogueRegistration, TargetQuietensOnly7201AndMiddleEndNothing) {
  DiagnosticOverridesRef overrides = engine->overrides();
  EXPECT_TRUE(overrides->isSuppressed(7201));
  EXPECT_FALSE(overrides->isSuppressed(7203));
  EXPECT_EQ(shownFor(msg::tgt::NotEnoughRegisters), std::vector<uint32_t>{7203});
  // Stepping through the range by adding 1 works because the ids of a catalogue are consecutive,
  // which the first test in this file checks.
  for (MessageId id = msg::me::UsedUninitialized; id <= msg::me::PixelOutputResourceClaimed; ++id)
    EXPECT_NE(engine->severityFor(id), SeverityIgnored) << std::hex << id;
}

// Gives 0 if the engine accepts the catalogue, otherwise the code of the FatalError. The catalogue
// is created inside the try block, so an error from the factory would be reported in the same way.
int fatalCodeOfRegistering(DiagnosticEngine &engine,
                           std::unique_ptr<MessageCatalogue> (*create)()) {
  try {
    engine.registerCatalogue(create());
  } catch (const FatalError &error) {
    return error.code();
  }
  return 0;
}

TEST_F(CatalogueRegistration, EachCatalogueRegistersOnceAndNotIntoFrozenOverrides) {
  // SetUp has already registered these catalogues, so a second copy must be refused.
  EXPECT_EQ(fatalCodeOfRegistering(*engine, createFrontEndCatalogue), FatalInternal);
  EXPECT_EQ(fatalCodeOfRegistering(*engine, createTargetCatalogue), FatalInternal);

  // A fresh engine has no catalogues yet, so the errors below come from the frozen overrides and
  // not from a duplicate. Front end and target both add suppressions when they register, which a
  // frozen object refuses.
  auto frozen = std::make_unique<DiagnosticEngine>(&consumer, &language, nullptr, nullptr);
  frozen->overrides()->freeze();
  EXPECT_EQ(fatalCodeOfRegistering(*frozen, createFrontEndCatalogue), FatalInternal);
  EXPECT_EQ(fatalCodeOfRegistering(*frozen, createTargetCatalogue), FatalInternal);
  // It adds nothing, so a frozen object is no obstacle.
  EXPECT_EQ(fatalCodeOfRegistering(*frozen, createMiddleEndCatalogue), 0);
  frozen.reset();
}

} // namespace
