/*
 * Answers message lookups from parallel constant tables indexed by the low bits of the id, once
 * contains() has checked its catalogue and range.
 */
#include "diagnostics/MessageCatalogue.h"

#include "support/FatalError.h"
#include "support/ThreadSlots.h"

namespace shadelint {

MessageCatalogue::~MessageCatalogue() = default;

void MessageCatalogue::addDefaultSuppressions(DiagnosticEngine &) {}

bool TableCatalogue::contains(MessageId id) const {
  uint32_t index = indexOf(id);
  return catalogueOf(id) == table_.catalogue && index >= table_.firstIndex && index < table_.slots;
}

// Ids outside the table are never reported; answer them with neutral values
// rather than reading past the table.
uint32_t TableCatalogue::diagnosticNumber(MessageId id) const {
  return contains(id) ? table_.numbers[indexOf(id)] : 0;
}

uint8_t TableCatalogue::defaultSeverity(MessageId id) const {
  return contains(id) ? table_.severities[indexOf(id)] : uint8_t(SeverityIgnored);
}

const char *TableCatalogue::text(MessageId id) const {
  // Unlike the number and the severity, a text has no neutral value here, so an unknown id is an
  // internal error.
  if (!contains(id))
    internalError(FatalInternal);
  int language = currentLanguage();
  if (language != LanguageEnglish && language != LanguageJapanese)
    internalError(FatalInternal);
  // With 50 slots, index 3 is entry 3 for language 1 and entry 53 for language 2.
  return table_.texts[static_cast<uint32_t>(language - 1) * table_.slots + indexOf(id)];
}

} // namespace shadelint
