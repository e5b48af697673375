#pragma once

// What both backends say of the places a new version may take.
#include "platform/FileLock.h"

#include <string>

namespace platform {

// The reason a new version has no place: its usual one (named `usual`) holds
// `what`, and every other is taken too.
inline std::string noFreePlaceReason(const std::string &usual, const std::string &what) {
  return usual + " is " + what + ", and " + usual + ".1 to " + usual + "." +
         std::to_string(kReplacementDetours) + " are taken too";
}

} // namespace platform
