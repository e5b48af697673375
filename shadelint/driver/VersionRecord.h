#pragma once

namespace shadelint {

// The checker's own version, as the usage text, the version line and the
// #pragma disable_feature check print it.
class VersionRecord {
public:
  virtual ~VersionRecord() = default;

  const char *productName = "ORV Cg Offline Checker";
  int versionMajor = 1;
  int versionMinor = 6;
  int versionPatch = 5;
  int buildNumber = 11590;
  const char *buildDate = "Mar  2 2012";
};

} // namespace shadelint
