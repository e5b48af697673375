#include "diagnostics/TargetCatalogue.h"

#include "diagnostics/DiagnosticEngine.h"
#include "support/Allocator.h"

namespace shadelint {

namespace {

#define SL_MESSAGES "diagnostics/TargetMessages.def"
#define SL_CATALOGUE CatalogueTarget
#define SL_FIRST_INDEX 1
#include "diagnostics/MessageTable.inc"

} // namespace

TargetCatalogue::TargetCatalogue() : TableCatalogue(kTable) {}

// 7201 names no message here but is quiet by default all the same.
void TargetCatalogue::addDefaultSuppressions(DiagnosticEngine &engine) {
  constexpr uint32_t kQuietNumber = 7201;
  engine.overrides()->suppress(kQuietNumber);
}

std::unique_ptr<MessageCatalogue> createTargetCatalogue() {
  return std::make_unique<TargetCatalogue>();
}

} // namespace shadelint
