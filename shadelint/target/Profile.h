#pragma once

#include <string_view>

namespace shadelint {

enum ProfileKind : int { ProfileFragment = 0, ProfileVertex = 1 };

// A program profile; there are exactly two, compared by identity.
struct ProfileDescriptor {
  ProfileKind kind;
  const char *name;
};

const ProfileDescriptor *fragmentProfile(); // "orv_fp_hxt4"
const ProfileDescriptor *vertexProfile();   // "orv_vp_hxt4"

// The profile of that name, or null; the vertex name is compared first.
const ProfileDescriptor *findProfile(std::string_view name);

} // namespace shadelint
