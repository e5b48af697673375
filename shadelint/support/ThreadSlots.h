#pragma once

namespace shadelint {

// User-interface language: 1 English, 2 Japanese, 0 when none is set.
enum Language : int { LanguageNone = 0, LanguageEnglish = 1, LanguageJapanese = 2 };

int currentLanguage();
void setCurrentLanguage(int language);

// "English", "Japanese", or "unknown" for anything else.
const char *languageName(int language);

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

  int userDefault() const { return userDefault_; }
  // Makes `language` the thread's message language.
  void select(int language);

private:
  int userDefault_;
};

} // namespace shadelint
