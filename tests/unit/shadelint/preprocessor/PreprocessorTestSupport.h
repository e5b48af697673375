#pragma once

#include "LanguageScope.h"
#include "TestSupport.h"
#include "support/FatalError.h"

namespace shadelint::testsupport {

using shadelint::testutil::fatalCodeOf;

} // namespace shadelint::testsupport
