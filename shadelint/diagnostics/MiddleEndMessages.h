#pragma once

#include "diagnostics/MessageCatalogue.h"

// The middle-end message ids, one per line of MiddleEndMessages.def.
namespace shadelint::msg::me {

enum : MessageId {
#define SL_MESSAGE(Name, Index, Number, Type, English, Japanese)                                   \
  Name = makeMessageId(CatalogueMiddleEnd, Index),
#include "diagnostics/MiddleEndMessages.def"
#undef SL_MESSAGE
};

} // namespace shadelint::msg::me
