/*
 * Finds the user's language id and turns ids into locale tags, both by linear search of tables
 * included from .def files. On POSIX the id comes from the first locale variable that is not
 * empty. An id fixed for tests goes ahead of the system's on either platform.
 */
#include "catalogue/UserLocale.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

#ifdef _WIN32
#include <windows.h>
#endif

namespace orv::wmb::core {

namespace {

struct LocaleTag {
  uint16_t languageId;
  const char *tag;
};

const LocaleTag kLocaleTags[] = {
#include "catalogue/LocaleTags.def"
};

struct LocaleName {
  const char *name;
  uint16_t languageId;
};

// POSIX names, language and territory, and the language alone.
const LocaleName kLocaleNames[] = {
#include "catalogue/LocaleNames.def"
};

std::atomic<uint16_t> gLanguageForTesting{0};

} // namespace

const char *localeTagFor(uint16_t languageId) {
  for (const LocaleTag &entry : kLocaleTags) {
    if (entry.languageId == languageId)
      return entry.tag;
  }
  return "en-US";
}

uint16_t languageIdForLocaleName(const char *name) {
  if (!name)
    return 0x0409;
  // The codeset and modifier are cut off first, so "ja_JP.UTF-8" is compared as the 5 characters
  // "ja_JP". Comparing lengths as well keeps a mere prefix from matching.
  size_t length = std::strcspn(name, ".@");
  for (const LocaleName &entry : kLocaleNames) {
    if (std::strlen(entry.name) == length && std::strncmp(entry.name, name, length) == 0)
      return entry.languageId;
  }
  // A territory the table lacks falls back to the language alone: "de_XX" is tried again as "de".
  size_t language = std::strcspn(name, "_.@");
  for (const LocaleName &entry : kLocaleNames) {
    if (std::strlen(entry.name) == language && std::strncmp(entry.name, name, language) == 0)
      return entry.languageId;
  }
  return 0x0409;
}

uint16_t userDefaultLanguageId() {
  if (uint16_t fixed = gLanguageForTesting.load())
    return fixed;
#ifdef _WIN32
  return GetUserDefaultLangID();
#else
  for (const char *variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char *value = std::getenv(variable);
    // An empty variable counts as unset.
    if (value && *value)
      return languageIdForLocaleName(value);
  }
  return 0x0409;
#endif
}

const char *userLocaleTag() { return localeTagFor(userDefaultLanguageId()); }

void setUserLanguageIdForTesting(uint16_t languageId) { gLanguageForTesting = languageId; }

} // namespace orv::wmb::core
