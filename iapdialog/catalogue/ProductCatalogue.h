#pragma once

#include "document/QbdtDocument.h"
#include "objects/DialogRecord.h"

#include <cstdint>
#include <cstdio>

namespace orv::wmb::core {

#ifdef _WIN32
inline constexpr const char *kAppInfoPath = ".\\Temp\\app.info";
#else
inline constexpr const char *kAppInfoPath = "./Temp/app.info";
#endif
inline constexpr const char *kTicketPath = "ticket.dat";

// The catalogue from app.info, names in the user's locale; true when the
// document was read to its end.
bool loadAppInfo(DialogRecord &dialog);
bool readProducts(const QbdtElement &root, DialogRecord &dialog);
Text readLocalizedName(const QbdtElement &product, const Text &userTag, const Text &defaultTag);

// ticket.dat: true when the file could be opened.
bool readTickets(DialogRecord &dialog);
bool readTicketLines(std::FILE *file, DialogRecord &dialog);
bool writeTickets(const DialogRecord &dialog);
bool resetTickets(DialogRecord &dialog);

} // namespace orv::wmb::core
