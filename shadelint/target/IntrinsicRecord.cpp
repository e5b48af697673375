/*
 * Describes the target's intrinsics and registers them as records whose position in the vector
 * equals their id. The entries expand from Intrinsics.def into a constant table, whose count and
 * order are checked at compile time, and are then copied group by group into the caller's vector.
 * Type descriptors answer only questions that fit their kind; asking an integer for its float
 * precision, for instance, is an internal error.
 */
#include "target/IntrinsicRecord.h"

#include <iterator>
#include <utility>

namespace shadelint {

int32_t IntrinsicType::componentCount() const {
  if (kind_ == IntrinsicNone)
    internalError(FatalInternal);
  return count_;
}

FloatPrecision IntrinsicType::floatPrecision() const {
  if (kind_ != IntrinsicFloat)
    internalError(FatalInternal);
  return precision_;
}

int32_t IntrinsicType::integerBits() const {
  if (kind_ != IntrinsicInteger)
    internalError(FatalInternal);
  return bits_;
}

bool IntrinsicType::integerIsSigned() const {
  if (kind_ != IntrinsicInteger)
    internalError(FatalInternal);
  return signed_;
}

// The sampler kinds run dimension by dimension, each with its float, signed
// and unsigned form.
IntrinsicSamplerDimension IntrinsicType::samplerDimension() const {
  if (!isSampler())
    internalError(FatalInternal);
  // Three kinds share each dimension, so offset 4 from IntrinsicSampler2D gives 4 / 3 = 1, the
  // second dimension. The kinds must therefore stay in dimension order without gaps.
  return IntrinsicSamplerDimension((kind_ - IntrinsicSampler2D) / 3);
}

IntrinsicSamplerResult IntrinsicType::samplerResult() const {
  if (!isSampler())
    internalError(FatalInternal);
  // The remainder picks the form within the dimension: offset 5 gives 5 % 3 = 2, the third form.
  return IntrinsicSamplerResult((kind_ - IntrinsicSampler2D) % 3);
}

IntrinsicRecord::IntrinsicRecord(const char *name, const char *opcodeName,
                                 const IntrinsicType &result, bool accessesMemory,
                                 bool writesMemory, bool isSourceVisible)
    : name_(name), opcodeName_(opcodeName), accessesMemory_(accessesMemory),
      writesMemory_(writesMemory), isSourceVisible_(isSourceVisible), result_(result) {
  // Table entries meet this check too, since each one is turned into a record.
  if (result.isImmediate())
    internalError(FatalInternal);
}

void appendIntrinsic(std::vector<IntrinsicRecord> &records, uint32_t plannedId,
                     IntrinsicRecord record) {
  // The size is the id that the next record will get, so an entry that is repeated, skipped or out
  // of turn stops here.
  if (records.size() != plannedId)
    internalError(FatalInternal);
  records.push_back(std::move(record));
}

namespace {

enum class IntrinsicGroup {
  Blending,
  MinMax,
  SystemValues,
  Memory,
  ScalingConversions,
  SaturatingArithmetic,
  Barrier,
  TextureControl,
};

// Bits that combine: the table's WRITES_MEMORY also sets kAccessesMemory, so a writing intrinsic
// counts as accessing memory.
enum IntrinsicFlags : uint8_t {
  kNoFlags = 0,
  kSourceVisible = 1,
  kAccessesMemory = 2,
  kWritesMemory = 4,
};

constexpr int kMaxIntrinsicParameters = 8;

// One table row in constant form. Only the first parameterCount elements of parameters belong to
// the intrinsic.
struct IntrinsicEntry {
  uint32_t id;
  IntrinsicGroup group;
  const char *name;
  const char *opcodeName;
  uint8_t flags;
  IntrinsicType result;
  int parameterCount;
  IntrinsicType parameters[kMaxIntrinsicParameters];
};

// Derives the count from the argument list itself, so the two cannot disagree; an empty list gives
// 0.
template <typename... Types> constexpr int countParameters(const Types &...) {
  static_assert(sizeof...(Types) <= kMaxIntrinsicParameters);
  return sizeof...(Types);
}

// clang-format off
constexpr IntrinsicEntry kIntrinsics[] = {
#define NO_FLAGS kNoFlags
#define SOURCE_VISIBLE kSourceVisible
#define READS_MEMORY kAccessesMemory
#define WRITES_MEMORY (kAccessesMemory | kWritesMemory)
#define NONE IntrinsicType::none()
#define UINT(bits, count) IntrinsicType::integer(bits, false, count, false)
#define SINT(bits, count) IntrinsicType::integer(bits, true, count, false)
#define UINT_IMM(bits) IntrinsicType::integer(bits, false, 1, true)
#define FLOAT32(count) IntrinsicType::floating(PrecisionFloat, count, false)
#define FLOAT16(count) IntrinsicType::floating(PrecisionHalf, count, false)
#define FIXED10(count) IntrinsicType::floating(PrecisionFixed, count, false)
#define SAMPLER(kind) IntrinsicType::sampler(IntrinsicTypeKind(kind))
#define INTRINSIC(id, group, name, opcode, flags, result, ...) \
  {id, IntrinsicGroup::group, name, opcode, flags, result, \
   countParameters(__VA_ARGS__), {__VA_ARGS__}},
#include "target/Intrinsics.def"
#undef INTRINSIC
#undef SAMPLER
#undef FIXED10
#undef FLOAT16
#undef FLOAT32
#undef UINT_IMM
#undef SINT
#undef UINT
#undef NONE
#undef WRITES_MEMORY
#undef READS_MEMORY
#undef SOURCE_VISIBLE
#undef NO_FLAGS
};
// clang-format on

constexpr bool idsArePositions() {
  for (uint32_t i = 0; i < std::size(kIntrinsics); ++i)
    if (kIntrinsics[i].id != i)
      return false;
  return true;
}
static_assert(std::size(kIntrinsics) == IntrinsicCount);
// Ids in table order are not enough for registration, which goes by group: each group must also be
// one unbroken run of ids. That part is checked at run time by appendIntrinsic.
static_assert(idsArePositions());

void registerGroup(std::vector<IntrinsicRecord> &records, IntrinsicGroup group,
                   uint8_t sourceIntrinsics) {
  // The whole table is scanned for each group, which keeps the table's order within the group.
  for (const IntrinsicEntry &entry : kIntrinsics) {
    if (entry.group != group)
      continue;
    // Any nonzero sourceIntrinsics exposes all flagged entries. Hidden ones are still registered,
    // so the ids do not depend on this setting.
    bool visible = (entry.flags & kSourceVisible) && sourceIntrinsics;
    IntrinsicRecord record(entry.name, entry.opcodeName, entry.result,
                           entry.flags & kAccessesMemory, entry.flags & kWritesMemory, visible);
    for (int i = 0; i < entry.parameterCount; ++i)
      record.addParameter(entry.parameters[i]);
    appendIntrinsic(records, entry.id, std::move(record));
  }
}

} // namespace

// The vector must be empty on entry, because the ids start at 0 and have to match positions.
void registerTargetIntrinsics(std::vector<IntrinsicRecord> &records, uint8_t sourceIntrinsics) {
  records.reserve(records.size() + IntrinsicCount);
  // This order has to follow the ids: if the first group holds ids 0 to 4, the second must begin
  // at 5. A new group must be added here as well, or its entries are not registered.
  for (IntrinsicGroup group :
       {IntrinsicGroup::Blending, IntrinsicGroup::MinMax, IntrinsicGroup::SystemValues,
        IntrinsicGroup::Memory, IntrinsicGroup::ScalingConversions,
        IntrinsicGroup::SaturatingArithmetic, IntrinsicGroup::Barrier,
        IntrinsicGroup::TextureControl})
    registerGroup(records, group, sourceIntrinsics);
}

} // namespace shadelint
