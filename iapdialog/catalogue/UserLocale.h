#pragma once

#include <cstdint>

namespace orv::wmb::core {

// The user's default language id: the system's on Windows; on POSIX from
// LC_ALL, LC_MESSAGES or LANG, mapped to the Windows ids.
uint16_t userDefaultLanguageId();
// The app.info locale tag of a language id ("en-US" for any not listed).
const char *localeTagFor(uint16_t languageId);
const char *userLocaleTag();
// POSIX locale names ("ja_JP.UTF-8", "de", "C") to Windows language ids.
uint16_t languageIdForLocaleName(const char *name);

// Tests fix the language: a value of 0 goes back to the system's.
void setUserLanguageIdForTesting(uint16_t languageId);

} // namespace orv::wmb::core
