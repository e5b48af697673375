/*
 * Instantiates the middle-end message table and serves it through the lookups inherited from
 * TableCatalogue; the inherited addDefaultSuppressions adds nothing.
 */
#include "diagnostics/MiddleEndCatalogue.h"

#include "support/Allocator.h"

namespace shadelint {

namespace {

#define SL_MESSAGES "diagnostics/MiddleEndMessages.def"
#define SL_CATALOGUE CatalogueMiddleEnd
#define SL_FIRST_INDEX 1
#include "diagnostics/MessageTable.inc"

} // namespace

MiddleEndCatalogue::MiddleEndCatalogue() : TableCatalogue(kTable) {}

std::unique_ptr<MessageCatalogue> createMiddleEndCatalogue() {
  return std::make_unique<MiddleEndCatalogue>();
}

} // namespace shadelint
