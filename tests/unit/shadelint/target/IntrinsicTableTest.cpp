/*
 * Checks the table of target intrinsics, in which a record's id is its position, together with the
 * type descriptors and records it is built from. Descriptors and whole signatures are turned into
 * short text, so expected overloads can be written as readable strings. Other code finds overloads
 * by arithmetic on ids, so many tests pin exact positions, group sizes and distances between
 * groups. The argument of createTarget() decides whether intrinsics are visible to source code,
 * but not how many there are or where they stand.
 */
#include "target/IntrinsicRecord.h"
#include "target/TargetDescription.h"

#include "support/FatalError.h"

#include <gtest/gtest.h>

#include "TestSupport.h"
#include <functional>
#include <set>
#include <string>

using namespace shadelint;

namespace {

using shadelint::testutil::fatalCodeOf;

// A descriptor in the notation of the intrinsic table: uint8x2, fixed10x4,
// uint3 const, sampler9, none.
std::string describe(const IntrinsicType &type) {
  // Branches on the kind before asking for details, because an accessor used on the wrong kind
  // raises an internal error. That is also why the none case returns before componentCount() is
  // called.
  std::string text;
  switch (type.kind()) {
  case IntrinsicNone:
    return "none";
  case IntrinsicInteger:
    text = (type.integerIsSigned() ? "int" : "uint") + std::to_string(type.integerBits());
    break;
  case IntrinsicFloat:
    switch (type.floatPrecision()) {
    case PrecisionDouble:
      text = "float64";
      break;
    case PrecisionFloat:
      text = "float32";
      break;
    case PrecisionHalf:
      text = "float16";
      break;
    case PrecisionFixed:
      text = "fixed10";
      break;
    }
    break;
  default:
    // Whatever is not none, integer or float is written as a sampler with its raw kind number. A
    // sampler has no components, and the early return keeps the suffixes below off its name.
    EXPECT_EQ(type.componentCount(), 0);
    return "sampler" + std::to_string(type.kind());
  }
  // A single component gets no suffix: uint8, not uint8x1.
  if (type.componentCount() > 1)
    text += "x" + std::to_string(type.componentCount());
  if (type.isImmediate())
    text += " const";
  return text;
}

// "result (parameter, parameter)"
std::string signatureOf(const IntrinsicRecord &record) {
  std::string text = describe(record.resultType()) + " (";
  // Empty before the first parameter and a comma afterwards, so a record without parameters ends
  // in "()".
  const char *separator = "";
  for (const IntrinsicType &parameter : record.parameters()) {
    text += separator + describe(parameter);
    separator = ", ";
  }
  return text + ")";
}

// Gives each test its own target with the intrinsics hidden from source. The references from at()
// belong to that target and must not outlive it.
class IntrinsicTable : public testing::Test {
protected:
  std::unique_ptr<TargetDescription> target = createTarget(0);
  const IntrinsicRecord &at(uint32_t id) { return target->intrinsic(id); }
};

TEST_F(IntrinsicTable, HoldsAllOverloads) {
  EXPECT_EQ(target->intrinsics().size(), 153u);
  // Exposing the intrinsics changes their visibility flag, not the size of the table.
  EXPECT_EQ(createTarget(1)->intrinsics().size(), 153u);
}

// Pins the first and last overloads of groups, because one overload too many or too few shifts
// every id after it. For example, __min holds ids 16 to 23, so a ninth overload would push __max
// away from 24.
TEST_F(IntrinsicTable, GroupBoundaries) {
  struct Case {
    uint32_t id;
    const char *name;
    const char *opcode;
    const char *signature;
  } cases[] = {
      {0, "__fastblend", "FBLEND",
       "uint8 (uint8, uint8, uint3 const, uint4 const, uint4 const, uint3 const, uint4 const, "
       "uint4 const)"},
      {7, "__fastblend", "FBLEND",
       "fixed10x4 (fixed10x4, fixed10x4, uint3 const, uint4 const, uint4 const, uint3 const, "
       "uint4 const, uint4 const)"},
      {8, "__fastblend_writemask", "FWBLEND",
       "uint8 (uint8, uint8, uint3 const, uint4 const, uint4 const, uint3 const, uint8, "
       "uint4 const)"},
      {15, "__fastblend_writemask", "FWBLEND",
       "fixed10x4 (fixed10x4, fixed10x4, uint3 const, uint4 const, uint4 const, uint3 const, "
       "fixed10x4, uint4 const)"},
      {16, "__min", "MIN", "uint8 (uint8, uint8)"},
      {23, "__min", "MIN", "int8x4 (int8x4, int8x4)"},
      {24, "__max", "MAX", "uint8 (uint8, uint8)"},
      {31, "__max", "MAX", "int8x4 (int8x4, int8x4)"},
      {32, "__pixel_x", "PIXEL_X", "uint16 ()"},
      {33, "__pixel_y", "PIXEL_Y", "uint16 ()"},
      {34, "__tile_xy", "TILE_XY", "uint8x2 ()"},
      {35, "__backfaceControl", "BFACE_CTRL", "uint16 ()"},
      {36, "__scratchMemory", "SCRATCH_MEM", "uint32 ()"},
      {37, "__pipeIndex", "PIPE_INDEX", "uint32 ()"},
      {38, "__coreIndex", "CORE_INDEX", "uint32 ()"},
      {39, "__mem_load_uchar", "LDAD", "uint8 (uint32)"},
      {65, "__mem_load_half4", "LDAD", "float16x4 (uint32)"},
      {66, "__mem_store", "STAD", "none (uint32, uint8)"},
      {92, "__mem_store", "STAD", "none (uint32, float16x4)"},
      {93, "__u8ToFloat_Scale", "__U8TOFLT_SCL", "float32 (uint8)"},
      {124, "__s16ToHalf_Scale", "__S16TOHLF_SCL", "float16x4 (int16x4)"},
      {125, "__mul_sat", "MULSAT", "uint8 (uint8, uint8)"},
      {128, "__mul_sat", "MULSAT", "uint8x4 (uint8x4, uint8x4)"},
      {129, "__add_sat", "ADDSAT", "uint8 (uint8, uint8)"},
      {132, "__add_sat", "ADDSAT", "uint8x4 (uint8x4, uint8x4)"},
      {133, "__expr_barrier", "EXPRBAR", "float16 (float16)"},
      {140, "__expr_barrier", "EXPRBAR", "float32x4 (float32x4)"},
      {141, "__getTexCtrlWord", "GETTEXCTRLWORD", "uint32 (sampler3, uint2 const)"},
      {146, "__getTexCtrlWord", "GETTEXCTRLWORD", "uint32 (sampler11, uint2 const)"},
      {147, "__createSampler2D", "CREATESAMPLER2D", "sampler3 (uint32, uint32, uint32, uint32)"},
      {152, "__createUSamplerCube", "CREATESAMPLERCUBE",
       "sampler11 (uint32, uint32, uint32, uint32)"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.id);
    EXPECT_STREQ(at(c.id).name(), c.name);
    EXPECT_STREQ(at(c.id).opcodeName(), c.opcode);
    EXPECT_EQ(signatureOf(at(c.id)), c.signature);
  }
}

// Samples ids inside the groups, where two swapped overloads would leave the boundaries above
// unchanged.
TEST_F(IntrinsicTable, SignaturesWithinGroups) {
  struct Case {
    uint32_t id;
    const char *name;
    const char *signature;
  } cases[] = {
      {2, "__fastblend",
       "uint8x2 (uint8x2, uint8x2, uint3 const, uint4 const, uint4 const, "
       "uint3 const, uint4 const, uint4 const)"},
      {5, "__fastblend",
       "fixed10x3 (fixed10x3, fixed10x3, uint3 const, uint4 const, "
       "uint4 const, uint3 const, uint4 const, uint4 const)"},
      {12, "__fastblend_writemask",
       "uint8x3 (uint8x3, uint8x3, uint3 const, uint4 const, "
       "uint4 const, uint3 const, uint8x3, uint4 const)"},
      {19, "__min", "int8x2 (int8x2, int8x2)"},
      {28, "__max", "uint8x3 (uint8x3, uint8x3)"},
      {44, "__mem_load_schar4", "int8x4 (uint32)"},
      {53, "__mem_load_uint3", "uint32x3 (uint32)"},
      {61, "__mem_load_float3", "float32x3 (uint32)"},
      {63, "__mem_load_half", "float16 (uint32)"},
      {64, "__mem_load_half2", "float16x2 (uint32)"},
      {80, "__mem_store", "none (uint32, uint32x3)"},
      {89, "__mem_store", "none (uint32, float32x4)"},
      {98, "__u8ToHalf_Scale", "float16x2 (uint8x2)"},
      {103, "__u16ToFloat_Scale", "float32x3 (uint16x3)"},
      {112, "__s8ToFloat_Scale", "float32x4 (int8x4)"},
      {113, "__s8ToHalf_Scale", "float16 (int8)"},
      {118, "__s16ToFloat_Scale", "float32x2 (int16x2)"},
      {127, "__mul_sat", "uint8x3 (uint8x3, uint8x3)"},
      {136, "__expr_barrier", "float16x4 (float16x4)"},
      {137, "__expr_barrier", "float32 (float32)"},
      {144, "__getTexCtrlWord", "uint32 (sampler9, uint2 const)"},
      {149, "__createUSampler2D", "sampler5 (uint32, uint32, uint32, uint32)"},
      {150, "__createSamplerCube", "sampler9 (uint32, uint32, uint32, uint32)"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.id);
    EXPECT_STREQ(at(c.id).name(), c.name);
    EXPECT_EQ(signatureOf(at(c.id)), c.signature);
  }
}

// A family constant is the id of the first overload in its group, so the record just before it
// must have a different name. Loads have a name for each type, so IntrinsicMemLoad is matched with
// the first of them, __mem_load_uchar.
TEST_F(IntrinsicTable, FamilyIdsNameTheirFirstOverload) {
  struct Case {
    IntrinsicId id;
    const char *name;
  } cases[] = {
      {IntrinsicFastBlend, "__fastblend"},
      {IntrinsicFastBlendWriteMask, "__fastblend_writemask"},
      {IntrinsicMin, "__min"},
      {IntrinsicMax, "__max"},
      {IntrinsicPixelX, "__pixel_x"},
      {IntrinsicPixelY, "__pixel_y"},
      {IntrinsicTileXY, "__tile_xy"},
      {IntrinsicBackfaceControl, "__backfaceControl"},
      {IntrinsicScratchMemory, "__scratchMemory"},
      {IntrinsicPipeIndex, "__pipeIndex"},
      {IntrinsicCoreIndex, "__coreIndex"},
      {IntrinsicMemLoad, "__mem_load_uchar"},
      {IntrinsicMemStore, "__mem_store"},
      {IntrinsicU8ToFloatScale, "__u8ToFloat_Scale"},
      {IntrinsicU8ToHalfScale, "__u8ToHalf_Scale"},
      {IntrinsicU16ToFloatScale, "__u16ToFloat_Scale"},
      {IntrinsicU16ToHalfScale, "__u16ToHalf_Scale"},
      {IntrinsicS8ToFloatScale, "__s8ToFloat_Scale"},
      {IntrinsicS8ToHalfScale, "__s8ToHalf_Scale"},
      {IntrinsicS16ToFloatScale, "__s16ToFloat_Scale"},
      {IntrinsicS16ToHalfScale, "__s16ToHalf_Scale"},
      {IntrinsicMulSat, "__mul_sat"},
      {IntrinsicAddSat, "__add_sat"},
      {IntrinsicExprBarrier, "__expr_barrier"},
      {IntrinsicGetTexCtrlWord, "__getTexCtrlWord"},
      {IntrinsicCreateSampler2D, "__createSampler2D"},
      {IntrinsicCreateISampler2D, "__createISampler2D"},
      {IntrinsicCreateUSampler2D, "__createUSampler2D"},
      {IntrinsicCreateSamplerCube, "__createSamplerCube"},
      {IntrinsicCreateISamplerCube, "__createISamplerCube"},
      {IntrinsicCreateUSamplerCube, "__createUSamplerCube"},
  };
  for (const Case &c : cases) {
    EXPECT_STREQ(at(c.id).name(), c.name) << c.id;
    // The first family starts at id 0 and has no record before it to compare with.
    if (c.id > 0) {
      EXPECT_STRNE(at(c.id - 1).name(), c.name) << c.id;
    }
  }
  // The loops in the tests below run up to IntrinsicCount, so it has to match the real table size.
  EXPECT_EQ(target->intrinsics().size(), IntrinsicCount);
}

TEST_F(IntrinsicTable, ScalingConversionsFollowTheirIdFormula) {
  // Passes find a conversion as 92 (float) or 96 (half) + 0 uint8, 8 uint16,
  // 16 int8, 24 int16 + component count.
  struct Source {
    // Distance of this source type from the uint8 conversions. Each source type takes 8 ids: four
    // to float, then four to half.
    uint32_t offset;
    int32_t bits;
    bool isSigned;
  } sources[] = {{0, 8, false}, {8, 16, false}, {16, 8, true}, {24, 16, true}};
  for (const Source &source : sources) {
    for (int32_t precision : {PrecisionFloat, PrecisionHalf}) {
      for (int32_t n = 1; n <= 4; ++n) {
        // The component count starts at 1, so the base is the id just before the first conversion.
        // uint16x3 to float is 92 + 8 + 3 = 103, and int16x4 to half is 96 + 24 + 4 = 124, the
        // last one.
        uint32_t id = (precision == PrecisionFloat ? 92 : 96) + source.offset + n;
        SCOPED_TRACE(id);
        const IntrinsicRecord &record = at(id);
        EXPECT_EQ(record.resultType().floatPrecision(), precision);
        EXPECT_EQ(record.resultType().componentCount(), n);
        // Stops here on a wrong count, since the lines below index the first parameter.
        ASSERT_EQ(record.parameters().size(), 1u);
        EXPECT_EQ(record.parameters()[0].integerBits(), source.bits);
        EXPECT_EQ(record.parameters()[0].integerIsSigned(), source.isSigned);
        EXPECT_EQ(record.parameters()[0].componentCount(), n);
      }
    }
  }
}

TEST_F(IntrinsicTable, LoadsAndStoresPairUp) {
  // Every load's result type is the value type of the store 27 ids later.
  for (uint32_t id = IntrinsicMemLoad; id < IntrinsicMemStore; ++id) {
    const IntrinsicRecord &load = at(id);
    // Loads hold ids 39 to 65 and stores 66 to 92 in the same order of types: load 39 returns
    // uint8 and store 66 takes uint8, load 65 and store 92 both use float16x4. Inserting a type
    // into one group alone would break the pairing.
    const IntrinsicRecord &store = at(id + 27);
    SCOPED_TRACE(load.name());
    ASSERT_EQ(load.parameters().size(), 1u);
    EXPECT_EQ(describe(load.parameters()[0]), "uint32");
    ASSERT_EQ(store.parameters().size(), 2u);
    EXPECT_EQ(describe(store.parameters()[0]), "uint32");
    // Compares whole descriptors, so kind, width, sign and component count have to agree.
    EXPECT_EQ(store.parameters()[1], load.resultType());
  }
  // All loads take the same single uint32, so their parameters cannot tell them apart and each
  // result type needs a name of its own. The set drops repeats, so 27 entries mean 27 different
  // names.
  std::set<std::string> loads;
  for (uint32_t id = IntrinsicMemLoad; id < IntrinsicMemStore; ++id)
    loads.insert(at(id).name());
  EXPECT_EQ(loads.size(), 27u);
  EXPECT_TRUE(loads.count("__mem_load_float3"));
  EXPECT_TRUE(loads.count("__mem_load_uint3"));
  // Three-component loads exist for 32-bit elements such as float3 and uint3, but not for half or
  // uchar.
  EXPECT_FALSE(loads.count("__mem_load_half3"));
  EXPECT_FALSE(loads.count("__mem_load_uchar3"));
}

TEST_F(IntrinsicTable, MemoryFlagsOnlyOnLoadsAndStores) {
  for (uint32_t id = 0; id < IntrinsicCount; ++id) {
    // The half-open ranges rely on the order of the groups: loads, then stores, then the scaling
    // conversions. A store carries both flags, a load only the access flag.
    bool isLoad = id >= IntrinsicMemLoad && id < IntrinsicMemStore;
    bool isStore = id >= IntrinsicMemStore && id < IntrinsicU8ToFloatScale;
    EXPECT_EQ(at(id).accessesMemory(), isLoad || isStore) << id;
    EXPECT_EQ(at(id).writesMemory(), isStore) << id;
  }
}

TEST_F(IntrinsicTable, NoDuplicateOverloadsAndImmediatesOnlyOnIntegerParameters) {
  std::set<std::string> overloads;
  for (uint32_t id = 0; id < IntrinsicCount; ++id) {
    const IntrinsicRecord &record = at(id);
    // insert() reports false in second when the key is already there. The key joins name and
    // signature, so the overloads of __min count as different while an exact repeat is caught.
    EXPECT_TRUE(overloads.insert(std::string(record.name()) + " " + signatureOf(record)).second)
        << "id " << id << " repeats " << record.name();
    // An immediate is a constant the caller has to supply, which makes sense for a parameter but
    // not for a result.
    EXPECT_FALSE(record.resultType().isImmediate()) << id;
    for (const IntrinsicType &parameter : record.parameters()) {
      if (parameter.isImmediate()) {
        EXPECT_EQ(parameter.kind(), IntrinsicInteger) << id;
      }
    }
  }
}

TEST(IntrinsicVisibility, NothingVisibleWhenTheTargetHidesIntrinsics) {
  auto target = createTarget(0);
  for (const IntrinsicRecord &record : target->intrinsics())
    EXPECT_FALSE(record.isSourceVisible()) << record.name();
}

TEST(IntrinsicVisibility, ExposedIntrinsicsAreTheSourceFacingOnes) {
  auto target = createTarget(1);
  std::set<std::string> visibleNames;
  for (uint32_t id = 0; id < IntrinsicCount; ++id) {
    // Ids 0 to 34 run from __fastblend to __tile_xy, and 125 to 132 are __mul_sat and __add_sat.
    // The memory, conversion, barrier and sampler groups stay hidden even on a target that exposes
    // intrinsics.
    bool expected = id <= 34 || (id >= 125 && id <= 132);
    EXPECT_EQ(target->intrinsic(id).isSourceVisible(), expected) << id;
    if (target->intrinsic(id).isSourceVisible())
      visibleNames.insert(target->intrinsic(id).name());
  }
  // The set folds overloads together, so the 43 visible ids come down to nine names.
  EXPECT_EQ(visibleNames, (std::set<std::string>{"__fastblend", "__fastblend_writemask", "__min",
                                                 "__max", "__pixel_x", "__pixel_y", "__tile_xy",
                                                 "__mul_sat", "__add_sat"}));
}

TEST(IntrinsicType, ConstructorsAndValidatingAccessors) {
  // The arguments are bits, signedness, component count and the immediate flag, in that order;
  // floating() below takes precision, component count and the immediate flag.
  IntrinsicType integer = IntrinsicType::integer(16, true, 3, true);
  EXPECT_EQ(integer.kind(), IntrinsicInteger);
  EXPECT_EQ(integer.integerBits(), 16);
  EXPECT_TRUE(integer.integerIsSigned());
  EXPECT_EQ(integer.componentCount(), 3);
  EXPECT_TRUE(integer.isImmediate());

  IntrinsicType half = IntrinsicType::floating(PrecisionHalf, 2, false);
  EXPECT_EQ(half.kind(), IntrinsicFloat);
  EXPECT_EQ(half.floatPrecision(), PrecisionHalf);
  EXPECT_EQ(half.componentCount(), 2);
  EXPECT_FALSE(half.isImmediate());

  // Relies on the sampler kinds being consecutive, from 3 for IntrinsicSampler2D to 11 for
  // IntrinsicUSamplerCube.
  for (int32_t kind = IntrinsicSampler2D; kind <= IntrinsicUSamplerCube; ++kind) {
    IntrinsicType sampler = IntrinsicType::sampler(IntrinsicTypeKind(kind));
    EXPECT_EQ(sampler.kind(), kind);
    EXPECT_TRUE(sampler.isSampler());
    EXPECT_EQ(sampler.componentCount(), 0);
  }
  EXPECT_FALSE(IntrinsicType::none().isSampler());

  IntrinsicType none = IntrinsicType::none();
  // Each lambda has a type of its own, so std::function gives the array a common element type. The
  // kinds 2 and 12 lie just outside the sampler range of 3 to 11; 0 and -1 are further below it.
  // Asking none for its component count is an error, whereas a sampler answers 0.
  std::function<void()> wrongKind[] = {
      [&] { none.componentCount(); },
      [&] { none.floatPrecision(); },
      [&] { none.integerBits(); },
      [&] { integer.floatPrecision(); },
      [&] { half.integerBits(); },
      [&] { half.integerIsSigned(); },
      [] { IntrinsicType::sampler(IntrinsicTypeKind(2)); },
      [] { IntrinsicType::sampler(IntrinsicTypeKind(12)); },
      [] { IntrinsicType::sampler(IntrinsicTypeKind(0)); },
      [] { IntrinsicType::sampler(IntrinsicTypeKind(-1)); },
  };
  for (const auto &body : wrongKind)
    EXPECT_EQ(fatalCodeOf(body), FatalInternal);
}

TEST(IntrinsicRecord, ImmediateResultIsAnInternalError) {
  // The constructor itself rejects the immediate result, so no such record ever exists to be
  // registered.
  EXPECT_EQ(fatalCodeOf([] {
              IntrinsicRecord("f", "F", IntrinsicType::integer(8, false, 1, true), false, false,
                              false);
            }),
            FatalInternal);
  // The last flag is source visibility; the two before it cover memory access and writing.
  IntrinsicRecord record("f", "F", IntrinsicType::none(), true, true, false);
  // Parameters are kept in the order they are added, which the signature at the end confirms.
  record.addParameter(IntrinsicType::integer(32, false, 1, false));
  record.addParameter(IntrinsicType::integer(2, false, 1, true));
  EXPECT_STREQ(record.name(), "f");
  EXPECT_STREQ(record.opcodeName(), "F");
  EXPECT_TRUE(record.accessesMemory());
  EXPECT_TRUE(record.writesMemory());
  EXPECT_FALSE(record.isSourceVisible());
  EXPECT_EQ(signatureOf(record), "none (uint32, uint2 const)");
}

TEST(IntrinsicRecord, RegistrationChecksThePlannedId) {
  std::vector<IntrinsicRecord> records;
  IntrinsicRecord record("f", "F", IntrinsicType::none(), false, false, false);
  // The id passed in has to equal the current size of the vector. With one record stored, 0 would
  // repeat an id and 2 would leave a gap, so both are refused and only 1 is accepted.
  appendIntrinsic(records, 0, record);
  EXPECT_EQ(fatalCodeOf([&] { appendIntrinsic(records, 0, record); }), FatalInternal);
  EXPECT_EQ(fatalCodeOf([&] { appendIntrinsic(records, 2, record); }), FatalInternal);
  // A refused registration must leave the vector as it was, or the next planned id would no longer
  // match.
  EXPECT_EQ(records.size(), 1u);
  appendIntrinsic(records, 1, record);
  EXPECT_EQ(records.size(), 2u);

  // The target's own table must start from an empty vector.
  EXPECT_EQ(fatalCodeOf([&] { registerTargetIntrinsics(records, 0); }), FatalInternal);
}

} // namespace

// One sampler kind stands for both a dimension and a result type, and two accessors take it apart:
// IntrinsicUSamplerCube gives Cube and Unsigned. The cases cover seven of the nine kinds, with
// each dimension and each result type among them.
TEST(IntrinsicType, SamplerKindsDecodeToDimensionAndResult) {
  using Dim = IntrinsicSamplerDimension;
  using Result = IntrinsicSamplerResult;
  struct Case {
    int32_t kind;
    Dim dimension;
    Result result;
  } cases[] = {
      {IntrinsicSampler2D, Dim::Dim2D, Result::Float},
      {IntrinsicISampler2D, Dim::Dim2D, Result::Signed},
      {IntrinsicUSampler2D, Dim::Dim2D, Result::Unsigned},
      {IntrinsicSampler3D, Dim::Dim3D, Result::Float},
      {IntrinsicUSampler3D, Dim::Dim3D, Result::Unsigned},
      {IntrinsicISamplerCube, Dim::Cube, Result::Signed},
      {IntrinsicUSamplerCube, Dim::Cube, Result::Unsigned},
  };
  for (const Case &c : cases) {
    IntrinsicType sampler = IntrinsicType::sampler(IntrinsicTypeKind(c.kind));
    EXPECT_EQ(sampler.samplerDimension(), c.dimension) << c.kind;
    EXPECT_EQ(sampler.samplerResult(), c.result) << c.kind;
  }
  IntrinsicType integer = IntrinsicType::integer(32, false, 1, false);
  // Neither accessor has an answer for a kind that is not a sampler, so an integer and none both
  // end in an internal error instead of a default.
  EXPECT_EQ(fatalCodeOf([&] { integer.samplerDimension(); }), FatalInternal);
  EXPECT_EQ(fatalCodeOf([] { IntrinsicType::none().samplerResult(); }), FatalInternal);
}
