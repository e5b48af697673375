#pragma once

#include "document/QbdtDocument.h"
#include "objects/DialogRecord.h"

namespace orv::wmb::core {

#ifdef _WIN32
inline constexpr const char *kAppInfoPath = ".\\Temp\\app.info";
#else
inline constexpr const char *kAppInfoPath = "./Temp/app.info";
#endif

// The catalogue from app.info, names in the user's locale; true when the
// document was read to its end.
bool loadAppInfo(DialogRecord &dialog);
bool readProducts(const QbdtElement &root, DialogRecord &dialog);
Text readLocalizedName(const QbdtElement &product, const Text &userTag, const Text &defaultTag);

} // namespace orv::wmb::core
