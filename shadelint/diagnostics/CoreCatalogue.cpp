/*
 * Defines the core message catalogue and the lookup of short interface texts in the current
 * language. The texts come from one .def file, included several times with a different
 * SL_MISC_TEXT so that the index list and both languages stay in step.
 */
#include "diagnostics/CoreMessages.h"
#include "diagnostics/MiscTexts.h"

#include "support/Allocator.h"
#include "support/FatalError.h"
#include "support/ThreadSlots.h"

namespace shadelint {

namespace {

#define SL_MESSAGES "diagnostics/CoreMessages.def"
#define SL_CATALOGUE CatalogueCore
#define SL_FIRST_INDEX 0
#include "diagnostics/MessageTable.inc"

class CoreCatalogue final : public TableCatalogue {
public:
  CoreCatalogue() : TableCatalogue(kTable) {}
};

constexpr uint32_t kMiscIndexes[] = {
#define SL_MISC_TEXT(Name, Index, English, Japanese) Index,
#include "diagnostics/MiscTexts.def"
#undef SL_MISC_TEXT
};
constexpr int kMiscSlots = sizeof(kMiscIndexes) / sizeof(kMiscIndexes[0]);
// miscText uses an index directly as a table position, so every entry's index must equal its place
// in the file. A gap, duplicate or swap stops the build.
constexpr bool miscIndexesInOrder() {
  for (int slot = 0; slot < kMiscSlots; ++slot)
    if (kMiscIndexes[slot] != static_cast<uint32_t>(slot))
      return false;
  return true;
}
static_assert(miscIndexesInOrder(), "MiscTexts.def must give its indexes in order");

// All English texts come first, then all Japanese ones in the same order.
constexpr const char *kMiscTexts[] = {
#define SL_MISC_TEXT(Name, Index, English, Japanese) English,
#include "diagnostics/MiscTexts.def"
#undef SL_MISC_TEXT
#define SL_MISC_TEXT(Name, Index, English, Japanese) Japanese,
#include "diagnostics/MiscTexts.def"
#undef SL_MISC_TEXT
};

} // namespace

std::unique_ptr<MessageCatalogue> createCoreCatalogue() {
  return std::make_unique<CoreCatalogue>();
}

const char *miscText(int index) {
  if (index < 0 || index >= kMiscSlots)
    internalError(FatalInternal);
  int language = currentLanguage();
  if (language != LanguageEnglish && language != LanguageJapanese)
    internalError(FatalInternal);
  // The language selects the half of the table, which needs English to be 1 and Japanese 2. With
  // 10 slots, index 3 in Japanese is 1 * 10 + 3 = 13.
  return kMiscTexts[(language - 1) * kMiscSlots + index];
}

} // namespace shadelint
