#include "support/ThreadSlots.h"

#include "platform/Process.h"
#include "support/FatalError.h"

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

UiLanguage::UiLanguage()
    : userDefault_(platform::userInterfaceIsJapanese() ? LanguageJapanese : LanguageEnglish) {
  if (gLanguage != LanguageNone)
    internalError(FatalInternal);
  select(userDefault_);
}

UiLanguage::~UiLanguage() { gLanguage = LanguageNone; }

void UiLanguage::select(int language) {
  gLanguage = language;
  platform::selectRuntimeLocale(language);
}

} // namespace shadelint
