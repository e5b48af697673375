#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "target/IntrinsicRecord.h"

namespace shadelint {

// The predefined-macro text that the preprocessor reads before every input;
// null when the target has none.
class PrologueProvider {
public:
  explicit PrologueProvider(const char *text) : text_(text) {}
  const char *text() const { return text_; }

private:
  const char *text_;
};

// What the checker knows of the GPU: its names, its predefined macros and its
// intrinsic functions.
class TargetDescription {
public:
  TargetDescription(const TargetDescription &) = delete;
  TargetDescription &operator=(const TargetDescription &) = delete;

  // How many constant buffers the GPU offers; the placeholder target has no
  // GPU to ask, so asking it is an internal error.
  virtual uint32_t constantBufferCount() const = 0;
  virtual ~TargetDescription();

  const char *familyName() const { return familyName_; }
  const char *modelName() const { return modelName_; }
  int32_t revision() const { return revision_; }
  const char *architectureName() const { return architectureName_; }
  // Set: texture lookups on a float sampler return half4 rather than float4.
  bool halfTextureResults() const { return halfTextureResults_; }
  // Whether the intrinsics meant for shader source are visible to it.
  uint8_t sourceIntrinsics() const { return sourceIntrinsics_; }
  const PrologueProvider &prologue() const { return prologue_; }
  const char *prologueText() const { return prologue_.text(); }
  const std::vector<IntrinsicRecord> &intrinsics() const { return intrinsics_; }
  // The record with that id; an id outside the table is an internal error.
  const IntrinsicRecord &intrinsic(uint32_t id) const;

protected:
  TargetDescription(const char *familyName, const char *modelName, int32_t revision,
                    const char *architectureName, const char *prologueText,
                    uint8_t sourceIntrinsics);

  std::vector<IntrinsicRecord> intrinsics_;

private:
  const char *familyName_;
  const char *modelName_;
  int32_t revision_;
  const char *architectureName_;
  bool halfTextureResults_ = true;
  PrologueProvider prologue_;
  uint8_t sourceIntrinsics_;
};

// The GPU target with every intrinsic; `sourceIntrinsics` decides whether the
// intrinsics meant for shader source are visible to it.
std::unique_ptr<TargetDescription> createTarget(uint8_t sourceIntrinsics);

// The stand-in used until a profile is chosen: generic names, no prologue, no
// intrinsics.
std::unique_ptr<TargetDescription> createPlaceholderTarget();

} // namespace shadelint
