#pragma once

#include <memory>

#include "diagnostics/MessageCatalogue.h"

namespace shadelint {

// The middle-end messages (ids in diagnostics/MiddleEndMessages.h).
class MiddleEndCatalogue : public TableCatalogue {
public:
  MiddleEndCatalogue();
};

// A new catalogue from the per-thread allocator; the diagnostic engine that
// registers it owns it.
std::unique_ptr<MessageCatalogue> createMiddleEndCatalogue();

} // namespace shadelint
