#include "support/ThreadSlots.h"

namespace shadelint {

namespace {
thread_local int gLanguage = LanguageNone;
}

int currentLanguage() { return gLanguage; }
void setCurrentLanguage(int language) { gLanguage = language; }

const char *languageName(int language) {
  switch (language) {
  case LanguageEnglish:
    return "English";
  case LanguageJapanese:
    return "Japanese";
  default:
    return "unknown";
  }
}

} // namespace shadelint
