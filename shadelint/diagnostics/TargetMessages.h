#pragma once

#include "diagnostics/MessageCatalogue.h"

// The target message ids, one per line of TargetMessages.def.
namespace shadelint::msg::tgt {

enum : MessageId {
#define SL_MESSAGE(Name, Index, Number, Type, English, Japanese)                                   \
  Name = makeMessageId(CatalogueTarget, Index),
#include "diagnostics/TargetMessages.def"
#undef SL_MESSAGE
};

} // namespace shadelint::msg::tgt
