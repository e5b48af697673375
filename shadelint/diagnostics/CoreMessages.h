#pragma once

#include "diagnostics/MessageCatalogue.h"

namespace shadelint {

// The catalogue of start-up, command-line, file and source-text messages; the
// caller (the diagnostic engine) owns it and frees it with releaseObject.
MessageCatalogue *createCoreCatalogue();

namespace msg::core {
enum : MessageId {
#define SL_MESSAGE(Name, Index, Number, Type, English, Japanese)                                   \
  Name = makeMessageId(CatalogueCore, Index),
#include "diagnostics/CoreMessages.def"
#undef SL_MESSAGE
};
} // namespace msg::core

} // namespace shadelint
