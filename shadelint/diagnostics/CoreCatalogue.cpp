#include "diagnostics/CoreMessages.h"
#include "diagnostics/MiscTexts.h"

#include "support/Allocator.h"
#include "support/FatalError.h"
#include "support/ThreadSlots.h"

namespace shadelint {

namespace {

// Each entry's index must equal its position: the tables are read by index.
constexpr uint32_t kCoreIndexes[] = {
#define SL_MESSAGE(Name, Index, Number, Type, English, Japanese) Index,
#include "diagnostics/CoreMessages.def"
#undef SL_MESSAGE
};
constexpr uint32_t kCoreSlots = sizeof(kCoreIndexes) / sizeof(kCoreIndexes[0]);

constexpr bool indexesAreDense(const uint32_t *indexes, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i)
    if (indexes[i] != i)
      return false;
  return true;
}
static_assert(indexesAreDense(kCoreIndexes, kCoreSlots));

constexpr uint32_t kCoreNumbers[] = {
#define SL_MESSAGE(Name, Index, Number, Type, English, Japanese) Number,
#include "diagnostics/CoreMessages.def"
#undef SL_MESSAGE
};

constexpr uint8_t kCoreSeverities[] = {
#define SL_MESSAGE(Name, Index, Number, Type, English, Japanese) Type,
#include "diagnostics/CoreMessages.def"
#undef SL_MESSAGE
};

constexpr bool severitiesInRange() {
  for (uint8_t type : kCoreSeverities)
    if (type < SeverityIgnored || type > SeverityPerformance)
      return false;
  return true;
}
static_assert(severitiesInRange(), "CoreMessages.def has a severity type outside 1-7");

// English texts, then Japanese texts in the same order.
constexpr const char *kCoreTexts[] = {
#define SL_MESSAGE(Name, Index, Number, Type, English, Japanese) English,
#include "diagnostics/CoreMessages.def"
#undef SL_MESSAGE
#define SL_MESSAGE(Name, Index, Number, Type, English, Japanese) Japanese,
#include "diagnostics/CoreMessages.def"
#undef SL_MESSAGE
};
static_assert(sizeof(kCoreTexts) / sizeof(kCoreTexts[0]) == 2 * kCoreSlots);

constexpr MessageTable kCoreTable = {CatalogueCore,   0,         kCoreSlots, kCoreNumbers,
                                     kCoreSeverities, kCoreTexts};

class CoreCatalogue final : public TableCatalogue {
public:
  CoreCatalogue() : TableCatalogue(kCoreTable) {}
};

constexpr uint32_t kMiscIndexes[] = {
#define SL_MISC_TEXT(Name, Index, English, Japanese) Index,
#include "diagnostics/MiscTexts.def"
#undef SL_MISC_TEXT
};
constexpr int kMiscSlots = sizeof(kMiscIndexes) / sizeof(kMiscIndexes[0]);
static_assert(indexesAreDense(kMiscIndexes, kMiscSlots));

constexpr const char *kMiscTexts[] = {
#define SL_MISC_TEXT(Name, Index, English, Japanese) English,
#include "diagnostics/MiscTexts.def"
#undef SL_MISC_TEXT
#define SL_MISC_TEXT(Name, Index, English, Japanese) Japanese,
#include "diagnostics/MiscTexts.def"
#undef SL_MISC_TEXT
};

} // namespace

MessageCatalogue *createCoreCatalogue() { return allocateObject<CoreCatalogue>(); }

const char *miscText(int index) {
  if (index < 0 || index >= kMiscSlots)
    internalError(FatalInternal);
  int language = currentLanguage();
  if (language != LanguageEnglish && language != LanguageJapanese)
    internalError(FatalInternal);
  return kMiscTexts[(language - 1) * kMiscSlots + index];
}

} // namespace shadelint
