#pragma once

#include "diagnostics/MessageCatalogue.h"

// The front-end message ids, one per line of FrontEndMessages.def.
namespace shadelint::msg::fe {

enum : MessageId {
#define SL_MESSAGE(Name, Index, Number, Type, English, Japanese)                                   \
  Name = makeMessageId(CatalogueFrontEnd, Index),
#include "diagnostics/FrontEndMessages.def"
#undef SL_MESSAGE
};

} // namespace shadelint::msg::fe
