#pragma once

#include <memory>

#include "diagnostics/MessageCatalogue.h"

namespace shadelint {

// The target messages (ids in diagnostics/TargetMessages.h).
class TargetCatalogue : public TableCatalogue {
public:
  TargetCatalogue();
  void addDefaultSuppressions(DiagnosticEngine &engine) override;
};

// A new catalogue from the per-thread allocator; the diagnostic engine that
// registers it owns it.
std::unique_ptr<MessageCatalogue> createTargetCatalogue();

} // namespace shadelint
