#pragma once

namespace shadelint {

// User-interface language; LanguageNone while none is set.
enum Language : int { LanguageNone = 0, LanguageEnglish = 1, LanguageJapanese = 2 };

Language currentLanguage();
void setCurrentLanguage(Language language);

// "English", "Japanese", or "unknown" for anything else.
const char *languageName(Language language);

// The user's own interface language, found once at start-up. It only decides
// the column widths of the usage text; messages stay English until a
// language is selected.
class UiLanguage {
public:
  // Requires the language slot to be empty; selects the user's language.
  UiLanguage();
  // Clears the language slot.
  ~UiLanguage();
  UiLanguage(const UiLanguage &) = delete;
  UiLanguage &operator=(const UiLanguage &) = delete;

  Language userDefault() const { return userDefault_; }
  // Makes `language` the thread's message language.
  void select(Language language);

private:
  Language userDefault_;
};

} // namespace shadelint
