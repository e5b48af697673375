#pragma once

#include "support/ThreadSlots.h"

namespace shadelint::testsupport {

// Selects the thread's message language for one scope.
class LanguageScope {
public:
  explicit LanguageScope(Language language) : previous_(currentLanguage()) {
    setCurrentLanguage(language);
  }
  ~LanguageScope() { setCurrentLanguage(previous_); }
  LanguageScope(const LanguageScope &) = delete;
  LanguageScope &operator=(const LanguageScope &) = delete;

private:
  Language previous_;
};

} // namespace shadelint::testsupport
