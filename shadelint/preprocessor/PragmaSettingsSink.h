#pragma once

#include <cstdint>

namespace shadelint {

// What #pragma lines set for the statements and types that follow: loop and
// branch hints (2 is none) and the default matrix layout.
class PragmaSettingsSink {
public:
  virtual ~PragmaSettingsSink() = default;
  virtual void setUnrollHint(uint32_t value) { unrollHint_ = value; }
  virtual void setBranchHint(uint32_t value) { branchHint_ = value; }
  virtual void setPackMatrix(uint8_t value) { packMatrix_ = value; }

  uint32_t unrollHint() const { return unrollHint_; }
  uint32_t branchHint() const { return branchHint_; }
  uint8_t packMatrix() const { return packMatrix_; }

protected:
  uint32_t unrollHint_ = 2;
  uint32_t branchHint_ = 2;
  uint8_t packMatrix_ = 0;
};

} // namespace shadelint
