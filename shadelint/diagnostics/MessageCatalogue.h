#pragma once

#include <cstdint>

namespace shadelint {

class DiagnosticEngine;

// Catalogue number in bits 22-31, index within the catalogue in bits 0-21.
using MessageId = uint32_t;

enum CatalogueNumber : uint32_t {
  CatalogueCore = 0,
  CatalogueMiddleEnd = 1,
  CatalogueFrontEnd = 2,
  CatalogueTarget = 3,
};

constexpr MessageId makeMessageId(uint32_t catalogue, uint32_t index) {
  return (catalogue << 22) | index;
}
constexpr uint32_t catalogueOf(MessageId id) { return id >> 22; }
constexpr uint32_t indexOf(MessageId id) { return id & 0x3FFFFFu; }

// A message's default severity type.
enum SeverityType : uint8_t {
  SeverityIgnored = 1,
  SeverityNote = 2,
  SeverityWarning = 3,
  SeverityError = 4,
  SeverityExtension = 5,
  SeverityStrict = 6,
  SeverityPerformance = 7,
};

class MessageCatalogue {
public:
  virtual ~MessageCatalogue();
  virtual int catalogueNumber() const = 0;
  // Adds the catalogue's default-suppressed numbers; most catalogues have none.
  virtual void addDefaultSuppressions(DiagnosticEngine &engine);
  virtual uint32_t diagnosticNumber(MessageId id) const = 0;
  virtual uint8_t defaultSeverity(MessageId id) const = 0;
  // The text in the calling thread's user-interface language.
  virtual const char *text(MessageId id) const = 0;
};

// The constant tables behind one catalogue. `texts` holds `slots` English
// texts followed by `slots` Japanese ones; slot 0 is unused in every catalogue
// but the core one (firstIndex 1).
struct MessageTable {
  uint32_t catalogue;
  uint32_t firstIndex;
  uint32_t slots;
  const uint32_t *numbers;
  const uint8_t *severities;
  const char *const *texts;
};

// A catalogue answered from a MessageTable.
class TableCatalogue : public MessageCatalogue {
public:
  explicit TableCatalogue(const MessageTable &table) : table_(table) {}
  int catalogueNumber() const override { return static_cast<int>(table_.catalogue); }
  uint32_t diagnosticNumber(MessageId id) const override;
  uint8_t defaultSeverity(MessageId id) const override;
  const char *text(MessageId id) const override;

  // True when `id` names one of this catalogue's messages.
  bool contains(MessageId id) const;

private:
  const MessageTable &table_;
};

} // namespace shadelint
