#pragma once

#include "preprocessor/StatementHint.h"

#include <cstdint>

namespace shadelint {

// What #pragma lines set for the statements and types that follow: loop and
// branch hints and the default matrix layout.
class PragmaSettingsSink {
public:
  virtual ~PragmaSettingsSink() = default;
  virtual void setUnrollHint(UnrollHint value) { unrollHint_ = value; }
  virtual void setBranchHint(BranchHint value) { branchHint_ = value; }
  virtual void setPackMatrix(uint8_t value) { packMatrix_ = value; }

  UnrollHint unrollHint() const { return unrollHint_; }
  BranchHint branchHint() const { return branchHint_; }
  uint8_t packMatrix() const { return packMatrix_; }

protected:
  UnrollHint unrollHint_ = UnrollDefault;
  BranchHint branchHint_ = BranchDefault;
  uint8_t packMatrix_ = 0;
};

} // namespace shadelint
