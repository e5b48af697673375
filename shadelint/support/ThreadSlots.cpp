/*
 * Keeps the message language in a thread-local slot, which starts as LanguageNone on each thread.
 * A UiLanguage fills the slot of the thread that constructs it, and its destructor empties the
 * slot of the thread it runs on.
 */
#include "support/ThreadSlots.h"

#include "platform/Process.h"
#include "support/FatalError.h"

namespace shadelint {

namespace {
thread_local Language gLanguage = LanguageNone;
}

Language currentLanguage() { return gLanguage; }
void setCurrentLanguage(Language language) { gLanguage = language; }

const char *languageName(Language language) {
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
  // A second UiLanguage on this thread, or an earlier setCurrentLanguage, ends here.
  if (gLanguage != LanguageNone)
    internalError(FatalInternal);
  select(userDefault_);
}

UiLanguage::~UiLanguage() { gLanguage = LanguageNone; }

void UiLanguage::select(Language language) {
  gLanguage = language;
  // Every language but Japanese passes false.
  platform::selectRuntimeLocale(language == LanguageJapanese);
}

} // namespace shadelint
