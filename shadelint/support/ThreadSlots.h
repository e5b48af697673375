#pragma once

namespace shadelint {

// User-interface language: 1 English, 2 Japanese, 0 when none is set.
enum Language : int { LanguageNone = 0, LanguageEnglish = 1, LanguageJapanese = 2 };

int currentLanguage();
void setCurrentLanguage(int language);

// "English", "Japanese", or "unknown" for anything else.
const char *languageName(int language);

} // namespace shadelint
