#include "passes/target/LegalizeTextureLoadsPass.h"

#include "diagnostics/CoreMessages.h"
#include "diagnostics/DiagnosticEngine.h"
#include "diagnostics/LanguageMode.h"
#include "diagnostics/MiddleEndMessages.h"
#include "diagnostics/TargetMessages.h"
#include "ir/AddressUtils.h"
#include "ir/Annotation.h"
#include "ir/BasicBlock.h"
#include "ir/BrokenInvariant.h"
#include "ir/Function.h"
#include "ir/IRBuilder.h"
#include "ir/Module.h"
#include "passes/PassFactories.h"
#include "support/CharBuffer.h"
#include "target/Profile.h"

#include <algorithm>

namespace shadelint {

namespace {

// The intrinsics that build a sampler from words: their results need no
// uniform behind them.
constexpr uint32_t kFirstSamplerCreator = 147;
constexpr uint32_t kLastSamplerCreator = 152;

bool isFp32Conversion(const Instruction *user) {
  const auto *conversion = dynCast<ConvertInstruction>(user);
  if (!conversion || conversion->isReinterpret())
    return false;
  const VectorType *type = Type::asVector(conversion->type());
  return type && type->element() == ElementFp32;
}

// Some user widens the load's value to fp32, directly or through a
// one-operand SHUF.
bool isWantedAsFp32(const TextureLoadInstruction *load) {
  if (load->isPcf())
    return true;
  for (Use *use = load->firstUse(); use; use = use->next()) {
    Instruction *user = use->user();
    if (isFp32Conversion(user))
      return true;
    if (auto *shuffle = dynCast<ShuffleInstruction>(user); shuffle && shuffle->operandCount() == 1)
      for (Use *inner = shuffle->firstUse(); inner; inner = inner->next())
        if (isFp32Conversion(inner->user()))
          return true;
  }
  return false;
}

// v itself when it is fp32 already, else its conversion before `before`.
Value *toFloat32(Value *value, Instruction *before) {
  const VectorType *type = requireVector(value->type());
  if (type->element() == ElementFp32)
    return value;
  return IRBuilder::before(before).convert(getVectorType(ElementFp32, type->count()), value,
                                           before->position());
}

bool isLiteralOne(ComponentSource source) {
  if (const FloatConstant *constant = asFloatConstant(source.value))
    return constant->component(source.component)->toDouble() == 1.0;
  return false;
}

// The coordinates divided by their last component, which the unit would
// otherwise take as the level of detail; a literal 1 needs no division.
Value *projectCoordinates(Value *coordinates, Instruction *before) {
  uint32_t count = requireVector(coordinates->type())->count();
  if (count < 2)
    brokenInvariant("projected coordinates have no divisor", before);
  if (isLiteralOne(traceComponentSource(coordinates, count - 1, false, kComponentTraceDepth)))
    return coordinates;
  IRBuilder builder = IRBuilder::before(before);
  SourceLocation position = before->position();
  ShuffleInstruction *divisor = builder.splat(getVectorType(ElementFp32, 1),
                                              ComponentSource{coordinates, count - 1}, position);
  UnaryInstruction *reciprocal = builder.unary(OpRcp, divisor->type(), divisor, position);
  const VectorType *quotientType = getVectorType(ElementFp32, count - 1);
  ShuffleInstruction *broadcast =
      builder.splat(quotientType, ComponentSource{reciprocal, 0}, position);
  return builder.binary(OpMul, quotientType, coordinates, broadcast, position);
}

// Four fp32 coordinates: the first `used` from the value, the rest 0, so the
// level of detail read from the last one is 0.
Value *padCoordinates(Value *coordinates, uint32_t used, Instruction *before) {
  Module *module = before->getModule();
  const VectorType *type = getVectorType(ElementFp32, 4);
  Constant *zero = getSplatConstantFromDouble(module, type, 0.0);
  ShuffleInstruction *padded =
      IRBuilder::before(before).shuffle(type, {coordinates, zero}, before->position());
  uint32_t available = requireVector(coordinates->type())->count();
  for (uint32_t j = 0; j < 4; ++j)
    padded->setSelection(j, j < used && j < available ? ShuffleSelection{0, j}
                                                      : ShuffleSelection{1, j});
  return padded;
}

const SamplerType *samplerTypeOf(const TextureLoadInstruction *load) {
  const SamplerType *type = Type::asSampler(load->operand(0)->type());
  if (!type)
    brokenInvariant("a texture load's sampler operand is not a sampler", load);
  return type;
}

} // namespace

LegalizeTextureLoadsPass::LegalizeTextureLoadsPass(DiagnosticEngine *engine)
    : BlockPass("legalize texture loads"), engine_(engine) {}

void LegalizeTextureLoadsPass::getAnalysisNeeds(AnalysisNeeds &needs) const {
  needs.keepAll = true;
}

PassResult LegalizeTextureLoadsPass::runOnBlock(BasicBlock &block) {
  conversions_.clear();
  const ProfileDescriptor *profile = block.parent()->module()->profile();
  bool vertex = profile && profile->kind == ProfileVertex;
  for (Instruction *instruction : block.instructions().erasable()) {
    auto *load = asTextureLoadInstruction(instruction);
    if (!load)
      continue;
    sinkCoordinateConversion(load);
    if (!promoteResultToFloat(load) || !checkSamplerAndWidth(load))
      return PassResult::Failed;
    if (vertex)
      lowerVertexTextureLoad(load);
  }
  for (ConvertInstruction *conversion : conversions_)
    if (!conversion->firstUse())
      conversion->parent()->eraseInstruction(conversion);
  conversions_.clear();
  return PassResult::Changed;
}

// A half-to-float coordinate conversion made in another block would cost a
// register across the blocks; the unit converts for free beside the read.
void LegalizeTextureLoadsPass::sinkCoordinateConversion(TextureLoadInstruction *load) {
  if ((load->opcode() != OpTexld && load->opcode() != OpTexldp) || load->isPcf())
    return;
  auto *conversion = asConvertInstruction(load->operand(1));
  if (!conversion || conversion->isReinterpret() || conversion->parent() == load->parent())
    return;
  const VectorType *to = Type::asVector(conversion->type());
  const VectorType *from = Type::asVector(conversion->operand(0)->type());
  if (!to || !from || to->element() != ElementFp32 || from->element() != ElementFp16)
    return;
  load->setOperandValue(1, IRBuilder::before(load).convert(
                               conversion->type(), conversion->operand(0), conversion->position()));
}

bool LegalizeTextureLoadsPass::promoteResultToFloat(TextureLoadInstruction *load) {
  const VectorType *type = requireVector(load->type());
  if (load->isExplicit()) {
    if (!load->isPcf() || (type->element() == ElementFp32 && type->count() == 1))
      return true;
    if (engine_) {
      CharBuffer name;
      LanguageMode(LanguageModeKind(load->getModule()->languageMode()))
          .scalarTypeName(name, type->element(), type->count(), true);
      engine_->reportAt(load->position(), msg::tgt::InvalidShadowResultFormat)
          .addString(name.data());
    }
    return false;
  }
  if (!isFloatElement(type->element()) || !isWantedAsFp32(load))
    return true;
  const VectorType *widened = getVectorType(ElementFp32, load->isPcf() ? 1 : type->count());
  if (widened == type)
    return true;

  // Each user once, in use order, before the new instructions read the load.
  std::vector<Instruction *> users;
  for (Use *use = load->firstUse(); use; use = use->next())
    if (std::find(users.begin(), users.end(), use->user()) == users.end())
      users.push_back(use->user());

  load->setType(widened);
  SourceLocation position = load->position();
  Value *wide = load;
  if (load->isPcf())
    wide = IRBuilder::after(load).splat(getVectorType(ElementFp32, 4), ComponentSource{load, 0},
                                        position);
  ConvertInstruction *narrow =
      IRBuilder::after(static_cast<Instruction *>(wide)).convert(type, nullptr, position);

  for (Instruction *user : users) {
    auto *conversion = asConvertInstruction(user);
    // A reinterpreting CONV reads the bits of the old type, so it reads the
    // value narrowed back like any other user.
    if (conversion && !conversion->isReinterpret()) {
      // A conversion to exactly the widened type is the widened value; one
      // that also drops components keeps converting from it.
      if (isFp32Conversion(conversion) && conversion->type() == wide->type()) {
        conversion->replaceAllUsesWith(wide);
        conversions_.push_back(conversion);
      } else {
        conversion->setOperandValue(0, wide);
      }
      continue;
    }
    if (auto *shuffle = dynCast<ShuffleInstruction>(user); shuffle && shuffle->operandCount() == 1)
      widenShuffledConversions(shuffle, wide);
    for (uint32_t i = 0; i < user->operandCount(); ++i)
      if (user->operand(i) == load)
        user->setOperandValue(i, narrow);
  }
  narrow->setOperandValue(0, wide);
  return true;
}

// A component picked out of the load and then widened to fp32 is read from
// the widened value, as a widening of the whole load is: taken from the
// value narrowed back, it would be rounded to the old type first.
void LegalizeTextureLoadsPass::widenShuffledConversions(ShuffleInstruction *shuffle, Value *wide) {
  const VectorType *type = requireVector(shuffle->type());
  const VectorType *widened = getVectorType(ElementFp32, type->count());
  ShuffleInstruction *wideShuffle = nullptr;
  std::vector<Instruction *> users;
  for (Use *use = shuffle->firstUse(); use; use = use->next())
    if (std::find(users.begin(), users.end(), use->user()) == users.end())
      users.push_back(use->user());
  for (Instruction *user : users) {
    auto *conversion = asConvertInstruction(user);
    if (!conversion || !isFp32Conversion(conversion) || conversion->type() != widened)
      continue;
    if (!wideShuffle) {
      wideShuffle = IRBuilder::after(shuffle).shuffle(widened, {wide}, shuffle->position());
      for (uint32_t j = 0; j < type->count(); ++j)
        wideShuffle->setSelection(j, shuffle->selection(j));
    }
    conversion->replaceAllUsesWith(wideShuffle);
    conversions_.push_back(conversion);
  }
}

bool LegalizeTextureLoadsPass::checkSamplerAndWidth(TextureLoadInstruction *load) {
  Value *sampler = load->operand(0);
  if (auto *intrinsic = asIntrinsicInstruction(sampler)) {
    uint32_t index = intrinsic->intrinsicIndex();
    if (index < kFirstSamplerCreator || index > kLastSamplerCreator)
      brokenInvariant("a texture load reads a sampler from an intrinsic that makes none", load);
    return true;
  }
  if (auto *samplerLoad = dynCast<LoadInstruction>(sampler)) {
    uint64_t leaf = 0;
    const Type *leafType = nullptr;
    Value *base = getMemoryAccessLeafOffset(samplerLoad, &leaf, &leafType);
    auto *bindings =
        base ? static_cast<BindingAnnotation *>(base->findAnnotation(AnnotationBindingList))
             : nullptr;
    if (bindings && leafType && leafType->isSampler()) {
      if (leaf >= bindings->count())
        brokenInvariant("a sampler leaf has no binding entry", base);
      auto *entry = static_cast<BindingEntry *>(bindings->entry(uint32_t(leaf)));
      if (!entry->isTextureUnit())
        brokenInvariant("a sampler's binding entry is not a texture unit", base);
      uint32_t width = requireVector(load->type())->count();
      auto [found, fresh] =
          readWidths_.try_emplace({base->id(), leaf}, FirstRead{width, load->position()});
      if (fresh || found->second.width == width)
        return true;
      if (engine_) {
        engine_->reportAt(load->position(), msg::tgt::TextureReadWidthMismatch)
            .addInt(int32_t(width))
            .addInt(int32_t(found->second.width));
        engine_->reportAt(found->second.position, msg::core::PreviousUseIsHere);
      }
      return false;
    }
  }
  if (engine_)
    engine_->reportAt(sampler->position(), msg::me::UnresolvedSampler);
  return false;
}

void LegalizeTextureLoadsPass::lowerVertexTextureLoad(TextureLoadInstruction *load) {
  if (load->opcode() == OpTexldg)
    return;
  Value *coordinates = toFloat32(load->operand(1), load);
  if (load->opcode() == OpTexldr) {
    load->setOperandValue(1, coordinates);
    return;
  }
  if (load->opcode() == OpTexldp)
    coordinates = projectCoordinates(coordinates, load);
  uint32_t used = samplerCoordinateCount(samplerTypeOf(load)->dimension());
  if (used == 0 || used > 4)
    brokenInvariant("a vertex texture load's sampler has no coordinate count", load);
  // A comparison's reference value follows the coordinates; padding it away
  // would compare against 0.
  if (load->isPcf())
    used = std::min(used + 1, 4u);
  Value *padded = padCoordinates(coordinates, used, load);
  TextureLoadInstruction *explicitLod =
      IRBuilder::before(load).textureLoad(OpTexldr, load->type(), load->isPcf(), load->isExplicit(),
                                          {load->operand(0), padded}, load->position());
  load->replaceAllUsesWith(explicitLod);
  load->parent()->eraseInstruction(load);
}

PassRef createLegalizeTextureLoadsPass(const PassArguments &arguments) {
  return PassRef(new LegalizeTextureLoadsPass(arguments.engine));
}

} // namespace shadelint
