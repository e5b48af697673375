#pragma once

#include <memory>

#include "diagnostics/MessageCatalogue.h"

namespace shadelint {

// The front-end messages (ids in diagnostics/FrontEndMessages.h).
class FrontEndCatalogue : public TableCatalogue {
public:
  FrontEndCatalogue();
  void addDefaultSuppressions(DiagnosticEngine &engine) override;
};

// A new catalogue from the per-thread allocator; the diagnostic engine that
// registers it owns it.
std::unique_ptr<MessageCatalogue> createFrontEndCatalogue();

} // namespace shadelint
