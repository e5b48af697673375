#pragma once

#include "TestSupport.h"
#include "support/FatalError.h"
#include "support/ThreadSlots.h"

namespace shadelint::testsupport {

using shadelint::testutil::fatalCodeOf;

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
