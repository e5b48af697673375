/*
 * Builds the two targets behind the factory functions at the end. Both pass their names, prologue
 * and visibility flag to the shared base constructor; the GPU target then fills the intrinsic
 * table, while the placeholder leaves it empty. Both classes are local to this file, so callers
 * work through the base class.
 */
#include "target/TargetDescription.h"

#include "support/FatalError.h"

namespace shadelint {

namespace {

// Each PROLOGUE_LINE entry becomes a literal ending in a newline, and adjacent literals join into
// one string.
constexpr char kPrologue[] =
#define PROLOGUE_LINE(text) text "\n"
#include "target/PredefinedMacros.def"
#undef PROLOGUE_LINE
    ;

class GpuTarget final : public TargetDescription {
public:
  explicit GpuTarget(uint8_t sourceIntrinsics)
      : TargetDescription("SGX", "543", 100, "USSEv2", kPrologue, sourceIntrinsics) {
    registerTargetIntrinsics(intrinsics_, sourceIntrinsics);
  }
  uint32_t constantBufferCount() const override { return 14; }
};

class PlaceholderTarget final : public TargetDescription {
public:
  PlaceholderTarget() : TargetDescription("ARCH", "MODEL", 0, "ISA", nullptr, 0) {}
  uint32_t constantBufferCount() const override { internalError(FatalInternal); }
};

} // namespace

TargetDescription::TargetDescription(const char *familyName, const char *modelName,
                                     int32_t revision, const char *architectureName,
                                     const char *prologueText, uint8_t sourceIntrinsics)
    : familyName_(familyName), modelName_(modelName), revision_(revision),
      architectureName_(architectureName), prologue_(prologueText),
      sourceIntrinsics_(sourceIntrinsics) {}

TargetDescription::~TargetDescription() = default;

const IntrinsicRecord &TargetDescription::intrinsic(uint32_t id) const {
  // The placeholder's table is empty, so there every id fails, even 0.
  if (id >= intrinsics_.size())
    internalError(FatalInternal);
  return intrinsics_[id];
}

std::unique_ptr<TargetDescription> createTarget(uint8_t sourceIntrinsics) {
  return std::make_unique<GpuTarget>(sourceIntrinsics);
}

std::unique_ptr<TargetDescription> createPlaceholderTarget() {
  return std::make_unique<PlaceholderTarget>();
}

} // namespace shadelint
