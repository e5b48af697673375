/*
 * Keeps each of the two profiles in a function-local static, so it is built on first use and its
 * address stays the same for comparison by identity.
 */
#include "target/Profile.h"

namespace shadelint {

const ProfileDescriptor *fragmentProfile() {
  static const ProfileDescriptor profile{ProfileFragment, "orv_fp_hxt4"};
  return &profile;
}

const ProfileDescriptor *vertexProfile() {
  static const ProfileDescriptor profile{ProfileVertex, "orv_vp_hxt4"};
  return &profile;
}

const ProfileDescriptor *findProfile(std::string_view name) {
  for (const ProfileDescriptor *profile : {vertexProfile(), fragmentProfile()})
    if (name == profile->name)
      return profile;
  return nullptr;
}

} // namespace shadelint
