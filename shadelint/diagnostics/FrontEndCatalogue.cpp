/*
 * Instantiates the front-end message table and serves it through the lookups inherited from
 * TableCatalogue, adding only the numbers that start out suppressed.
 */
#include "diagnostics/FrontEndCatalogue.h"

#include "diagnostics/DiagnosticEngine.h"
#include "diagnostics/FrontEndMessages.h"
#include "support/Allocator.h"

namespace shadelint {

namespace {

#define SL_MESSAGES "diagnostics/FrontEndMessages.def"
#define SL_CATALOGUE CatalogueFrontEnd
#define SL_FIRST_INDEX 1
#include "diagnostics/MessageTable.inc"

} // namespace

FrontEndCatalogue::FrontEndCatalogue() : TableCatalogue(kTable) {}

// Quiet until a #pragma warning directive brings them back.
void FrontEndCatalogue::addDefaultSuppressions(DiagnosticEngine &engine) {
  DiagnosticOverridesRef overrides = engine.overrides();
  // Overrides take diagnostic numbers, so each id is looked up in the table first; an id from
  // another catalogue would come out as 0.
  for (MessageId id :
       {msg::fe::MacroNotUsed, msg::fe::ImplicitCastD5201, msg::fe::NoNewlineAtEndOfFile})
    overrides->suppress(diagnosticNumber(id));
}

std::unique_ptr<MessageCatalogue> createFrontEndCatalogue() {
  return std::make_unique<FrontEndCatalogue>();
}

} // namespace shadelint
