#pragma once

#include "support/FatalError.h"
#include "support/ThreadSlots.h"

namespace shadelint::testsupport {

// The code of the fatal exit the body takes, or 0 when it returns.
template <typename Body> int fatalCodeOf(Body body) {
  try {
    body();
  } catch (const FatalError &error) {
    return error.code();
  }
  return 0;
}

// Selects a user-interface language for one scope.
class LanguageScope {
public:
  explicit LanguageScope(int language) : previous_(currentLanguage()) {
    setCurrentLanguage(language);
  }
  ~LanguageScope() { setCurrentLanguage(previous_); }
  LanguageScope(const LanguageScope &) = delete;
  LanguageScope &operator=(const LanguageScope &) = delete;

private:
  int previous_;
};

} // namespace shadelint::testsupport
