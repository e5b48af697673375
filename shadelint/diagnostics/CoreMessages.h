#pragma once

#include <memory>

#include "diagnostics/MessageCatalogue.h"

namespace shadelint {

// The catalogue of start-up, command-line, file and source-text messages; the
// diagnostic engine owns it.
std::unique_ptr<MessageCatalogue> createCoreCatalogue();

namespace msg::core {
enum : MessageId {
#define SL_MESSAGE(Name, Index, Number, Type, English, Japanese)                                   \
  Name = makeMessageId(CatalogueCore, Index),
#include "diagnostics/CoreMessages.def"
#undef SL_MESSAGE
};
} // namespace msg::core

} // namespace shadelint
