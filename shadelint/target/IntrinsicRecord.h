#pragma once

#include <cstdint>
#include <vector>

#include "support/FatalError.h"

namespace shadelint {

// What an intrinsic parameter or result holds, kept apart from IR types so that
// the target does not depend on the IR: the IR and the front end map a
// descriptor to their own types by kind, component count, float precision and
// integer width.
enum IntrinsicTypeKind : int32_t {
  IntrinsicNone = 0,
  IntrinsicInteger = 1,
  IntrinsicFloat = 2,
  // Samplers: dimension 2D, 3D or cube, each with float, signed and unsigned
  // results.
  IntrinsicSampler2D = 3,
  IntrinsicISampler2D = 4,
  IntrinsicUSampler2D = 5,
  IntrinsicSampler3D = 6,
  IntrinsicISampler3D = 7,
  IntrinsicUSampler3D = 8,
  IntrinsicSamplerCube = 9,
  IntrinsicISamplerCube = 10,
  IntrinsicUSamplerCube = 11,
};

// A sampler descriptor's kind taken apart: its dimension and what its texels
// read as.
enum class IntrinsicSamplerDimension : uint8_t { Dim2D, Dim3D, Cube };
enum class IntrinsicSamplerResult : uint8_t { Float, Signed, Unsigned };

// Float formats; the same numbering as the constant-value kinds.
enum FloatPrecision : int32_t {
  PrecisionDouble = 0,
  PrecisionFloat = 1,
  PrecisionHalf = 2,
  PrecisionFixed = 3,
};

class IntrinsicType {
public:
  // No value.
  constexpr IntrinsicType() : IntrinsicType(IntrinsicNone, 0, false) {}
  static constexpr IntrinsicType none() { return IntrinsicType(); }
  static constexpr IntrinsicType integer(int32_t bits, bool isSigned, int32_t count,
                                         bool immediate) {
    IntrinsicType type(IntrinsicInteger, count, immediate);
    type.bits_ = bits;
    type.signed_ = isSigned;
    return type;
  }
  static constexpr IntrinsicType floating(FloatPrecision precision, int32_t count, bool immediate) {
    IntrinsicType type(IntrinsicFloat, count, immediate);
    type.precision_ = precision;
    return type;
  }
  static constexpr IntrinsicType sampler(IntrinsicTypeKind kind) {
    if (kind < IntrinsicSampler2D || kind > IntrinsicUSamplerCube)
      internalError(FatalInternal);
    return IntrinsicType(kind, 0, false);
  }

  IntrinsicTypeKind kind() const { return kind_; }
  bool isSampler() const { return kind_ >= IntrinsicSampler2D; }
  bool isImmediate() const { return immediate_; }

  // Each accessor below is an internal error on a descriptor of another kind.
  int32_t componentCount() const;                     // any kind but none; 0 for samplers
  FloatPrecision floatPrecision() const;              // float only
  int32_t integerBits() const;                        // integer only
  bool integerIsSigned() const;                       // integer only
  IntrinsicSamplerDimension samplerDimension() const; // samplers only
  IntrinsicSamplerResult samplerResult() const;       // samplers only

  friend bool operator==(const IntrinsicType &, const IntrinsicType &) = default;

private:
  constexpr IntrinsicType(IntrinsicTypeKind kind, int32_t count, bool immediate)
      : kind_(kind), count_(count), immediate_(immediate) {}

  IntrinsicTypeKind kind_;
  int32_t count_;
  bool immediate_;
  FloatPrecision precision_ = PrecisionFloat;
  int32_t bits_ = 0;
  bool signed_ = false;
};

// One overload of a target intrinsic. Its id is its position in the target's
// table; intrinsic instructions carry that id.
class IntrinsicRecord {
public:
  // A result type marked immediate is an internal error.
  IntrinsicRecord(const char *name, const char *opcodeName, const IntrinsicType &result,
                  bool accessesMemory, bool writesMemory, bool isSourceVisible);

  void addParameter(const IntrinsicType &type) { parameters_.push_back(type); }

  const char *name() const { return name_; }
  const char *opcodeName() const { return opcodeName_; }
  bool accessesMemory() const { return accessesMemory_; }
  bool writesMemory() const { return writesMemory_; }
  // Only visible records may be named by shader source.
  bool isSourceVisible() const { return isSourceVisible_; }
  const IntrinsicType &resultType() const { return result_; }
  const std::vector<IntrinsicType> &parameters() const { return parameters_; }

private:
  const char *name_;
  const char *opcodeName_;
  bool accessesMemory_;
  bool writesMemory_;
  bool isSourceVisible_;
  IntrinsicType result_;
  std::vector<IntrinsicType> parameters_;
};

// The first id of each family of overloads.
enum IntrinsicId : uint32_t {
  IntrinsicFastBlend = 0,
  IntrinsicFastBlendWriteMask = 8,
  IntrinsicMin = 16,
  IntrinsicMax = 24,
  IntrinsicPixelX = 32,
  IntrinsicPixelY = 33,
  IntrinsicTileXY = 34,
  IntrinsicBackfaceControl = 35,
  IntrinsicScratchMemory = 36,
  IntrinsicPipeIndex = 37,
  IntrinsicCoreIndex = 38,
  IntrinsicMemLoad = 39,
  IntrinsicMemStore = 66,
  IntrinsicU8ToFloatScale = 93,
  IntrinsicU8ToHalfScale = 97,
  IntrinsicU16ToFloatScale = 101,
  IntrinsicU16ToHalfScale = 105,
  IntrinsicS8ToFloatScale = 109,
  IntrinsicS8ToHalfScale = 113,
  IntrinsicS16ToFloatScale = 117,
  IntrinsicS16ToHalfScale = 121,
  IntrinsicMulSat = 125,
  IntrinsicAddSat = 129,
  IntrinsicExprBarrier = 133,
  IntrinsicGetTexCtrlWord = 141,
  IntrinsicCreateSampler2D = 147,
  IntrinsicCreateISampler2D = 148,
  IntrinsicCreateUSampler2D = 149,
  IntrinsicCreateSamplerCube = 150,
  IntrinsicCreateISamplerCube = 151,
  IntrinsicCreateUSamplerCube = 152,
  IntrinsicCount = 153,
};

// Appends `record` as id `plannedId`; a record that would land elsewhere means
// a broken table and is an internal error.
void appendIntrinsic(std::vector<IntrinsicRecord> &records, uint32_t plannedId,
                     IntrinsicRecord record);

// Appends every intrinsic of the target, group by group. Records that shader
// source may name take `sourceIntrinsics` as their visibility; all others are
// never visible.
void registerTargetIntrinsics(std::vector<IntrinsicRecord> &records, uint8_t sourceIntrinsics);

} // namespace shadelint
