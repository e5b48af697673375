#include "diagnostics/TargetCatalogue.h"

#include "diagnostics/DiagnosticEngine.h"
#include "support/Allocator.h"

namespace shadelint {

namespace {

#define SL_MESSAGES "diagnostics/TargetMessages.def"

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
static_assert(indexesAreSlots(), "TargetMessages.def must list its indexes in order from 1");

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
static_assert(severitiesInRange(), "TargetMessages.def has a severity type outside 1-7");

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

constexpr MessageTable kTable = {CatalogueTarget, 1, kSlots, kNumbers, kSeverities, kTexts};

} // namespace

TargetCatalogue::TargetCatalogue() : TableCatalogue(kTable) {}

// 7201 names no message here but is quiet by default all the same.
void TargetCatalogue::addDefaultSuppressions(DiagnosticEngine &engine) {
  constexpr uint32_t kQuietNumber = 7201;
  engine.overrides()->suppress(kQuietNumber);
}

MessageCatalogue *createTargetCatalogue() { return allocateObject<TargetCatalogue>(); }

} // namespace shadelint
