#include "diagnostics/FrontEndCatalogue.h"

#include "diagnostics/DiagnosticEngine.h"
#include "diagnostics/FrontEndMessages.h"
#include "support/Allocator.h"

namespace shadelint {

namespace {

#define SL_MESSAGES "diagnostics/FrontEndMessages.def"

// Slot 0 is unused: indexes start at 1.
constexpr uint32_t kIndexes[] = {
    0,
#define SL_MESSAGE(Name, Index, Number, Type, English, Japanese) Index,
#include SL_MESSAGES
#undef SL_MESSAGE
};
constexpr uint32_t kSlots = sizeof(kIndexes) / sizeof(kIndexes[0]);

// The tables are indexed by slot, so the lines must number themselves 1, 2, 3, ...
constexpr bool indexesAreSlots() {
  for (uint32_t slot = 0; slot < kSlots; ++slot)
    if (kIndexes[slot] != slot)
      return false;
  return true;
}
static_assert(indexesAreSlots(), "FrontEndMessages.def must list its indexes in order from 1");

constexpr uint32_t kNumbers[kSlots] = {
    0,
#define SL_MESSAGE(Name, Index, Number, Type, English, Japanese) Number,
#include SL_MESSAGES
#undef SL_MESSAGE
};

constexpr uint8_t kSeverities[kSlots] = {
    SeverityIgnored,
#define SL_MESSAGE(Name, Index, Number, Type, English, Japanese) Type,
#include SL_MESSAGES
#undef SL_MESSAGE
};

constexpr bool severitiesInRange() {
  for (uint32_t slot = 1; slot < kSlots; ++slot)
    if (kSeverities[slot] < SeverityIgnored || kSeverities[slot] > SeverityPerformance)
      return false;
  return true;
}
static_assert(severitiesInRange(), "FrontEndMessages.def has a severity type outside 1-7");

// English texts, then Japanese ones.
constexpr const char *kTexts[2 * kSlots] = {
    "",
#define SL_MESSAGE(Name, Index, Number, Type, English, Japanese) English,
#include SL_MESSAGES
#undef SL_MESSAGE
    "",
#define SL_MESSAGE(Name, Index, Number, Type, English, Japanese) Japanese,
#include SL_MESSAGES
#undef SL_MESSAGE
};

#undef SL_MESSAGES

constexpr MessageTable kTable = {CatalogueFrontEnd, 1, kSlots, kNumbers, kSeverities, kTexts};

} // namespace

FrontEndCatalogue::FrontEndCatalogue() : TableCatalogue(kTable) {}

// Quiet until a #pragma warning directive brings them back.
void FrontEndCatalogue::addDefaultSuppressions(DiagnosticEngine &engine) {
  DiagnosticOverridesRef overrides = engine.overrides();
  for (MessageId id :
       {msg::fe::MacroNotUsed, msg::fe::ImplicitCastD5201, msg::fe::NoNewlineAtEndOfFile})
    overrides->suppress(diagnosticNumber(id));
}

MessageCatalogue *createFrontEndCatalogue() { return allocateObject<FrontEndCatalogue>(); }

} // namespace shadelint
