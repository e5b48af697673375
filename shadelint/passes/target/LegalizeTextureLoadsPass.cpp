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
#include "passes/target/MovedForms.h"
#include "support/CharBuffer.h"
#include "target/Profile.h"

#include <algorithm>
#include <unordered_set>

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

bool isNarrowFloat(const Type *type) {
  const VectorType *vector = Type::asVector(type);
  return vector && isFloatElement(vector->element()) && vector->element() != ElementFp32;
}

// A read whose result type the source leaves open, of a float narrower than
// fp32.
bool mayBeReadInFloat(const TextureLoadInstruction *load) {
  const VectorType *type = Type::asVector(load->type());
  return !load->isExplicit() && type && isFloatElement(type->element()) &&
         (load->isPcf() || type->element() != ElementFp32);
}

// The values that carry a read's texels on unchanged: SHUF, PHI, the arms
// of a CMOV, INSCOEFF and EXTRCOEFF of its narrow type, however many lie
// between; in the order found.
std::vector<Instruction *> carriersOf(Instruction *root) {
  std::vector<Instruction *> carried{root};
  std::unordered_set<uint32_t> seen;
  for (size_t next = 0; next < carried.size(); ++next)
    for (Use *use = carried[next]->firstUse(); use; use = use->next()) {
      Instruction *user = use->user();
      if (isNarrowFloat(user->type()) && passesOperandOn(user, operandSlotOf(user, use)) &&
          seen.insert(user->id()).second)
        carried.push_back(user);
    }
  return carried;
}

bool isWidened(const std::vector<Instruction *> &carried) {
  for (Instruction *value : carried)
    for (Use *use = value->firstUse(); use; use = use->next())
      if (isFp32Conversion(use->user()))
        return true;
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

// Retypes the read to fp32 (one component for a shadow compare, which every
// component then reads) behind a conversion back to its old type, which all
// its users read; the fp32 form of that narrowed value is recorded. Returns
// the narrowed value.
Value *readInFloat(TextureLoadInstruction *load, MovedForms &forms) {
  const VectorType *type = requireVector(load->type());
  std::vector<Instruction *> users;
  for (Use *use = load->firstUse(); use; use = use->next())
    if (std::find(users.begin(), users.end(), use->user()) == users.end())
      users.push_back(use->user());

  load->setType(getVectorType(ElementFp32, load->isPcf() ? 1 : type->count()));
  SourceLocation position = load->position();
  Value *wide = load;
  if (load->isPcf())
    wide = IRBuilder::after(load).splat(getVectorType(ElementFp32, type->count()),
                                        ComponentSource{load, 0}, position);
  ConvertInstruction *narrow =
      IRBuilder::after(static_cast<Instruction *>(wide)).convert(type, wide, position);
  for (Instruction *user : users)
    for (uint32_t i = 0; i < user->operandCount(); ++i)
      if (user->operand(i) == load && user != wide)
        user->setOperandValue(i, narrow);
  forms.setForm(narrow, wide);
  return narrow;
}

} // namespace

LegalizeTextureLoadsPass::LegalizeTextureLoadsPass(DiagnosticEngine *engine)
    : BlockPass("legalize texture loads"), engine_(engine) {}

void LegalizeTextureLoadsPass::getAnalysisNeeds(AnalysisNeeds &needs) const {
  needs.keepAll = true;
}

PassResult LegalizeTextureLoadsPass::runOnBlock(BasicBlock &block) {
  // Whole functions at a time: a read and its widenings may lie in
  // different blocks.
  if (block.parent()->id() != functionDone_) {
    functionDone_ = block.parent()->id();
    readInFloatWhereWidened(*block.parent());
  }
  const ProfileDescriptor *profile = block.parent()->module()->profile();
  bool vertex = profile && profile->kind == ProfileVertex;
  for (Instruction *instruction : block.instructions().erasable()) {
    auto *load = asTextureLoadInstruction(instruction);
    if (!load)
      continue;
    sinkCoordinateConversion(load);
    if (!checkExplicitResult(load) || !checkSamplerAndWidth(load))
      return PassResult::Failed;
    if (vertex)
      lowerVertexTextureLoad(load);
  }
  return PassResult::Changed;
}

// Whether a read is made in float does not depend on how many moves lie
// between it and its widening: a read any of whose texels is widened to
// fp32, directly or after swizzles, selects, branches or loops, is made in
// fp32 (a shadow compare always is), every widening of its texels reads the
// fp32 value, and every other use the value narrowed back. (At -O0 a call
// that passes a half value in or out is inlined, so a helper's return is
// such a move too.)
void LegalizeTextureLoadsPass::readInFloatWhereWidened(Function &function) {
  std::vector<TextureLoadInstruction *> loads;
  for (BasicBlock *block : function.blocks())
    for (Instruction *instruction : block->instructions())
      if (auto *load = asTextureLoadInstruction(instruction); load && mayBeReadInFloat(load))
        loads.push_back(load);
  if (loads.empty())
    return;
  std::vector<std::pair<TextureLoadInstruction *, std::vector<Instruction *>>> wanted;
  for (TextureLoadInstruction *load : loads) {
    std::vector<Instruction *> carried = carriersOf(load);
    if (load->isPcf() || isWidened(carried))
      wanted.emplace_back(load, std::move(carried));
  }
  if (wanted.empty())
    return;

  // The fp32 forms of the values that carry texels read in float: the wide
  // read behind its narrowing, and the same moves over fp32 forms.
  MovedForms forms(ElementFp32);
  std::vector<Instruction *> narrowed;
  for (auto &[load, carried] : wanted) {
    Value *narrow = readInFloat(load, forms);
    carried.front() = static_cast<Instruction *>(narrow);
    narrowed.push_back(static_cast<Instruction *>(narrow));
    for (size_t i = 1; i < carried.size(); ++i)
      forms.carry(carried[i]);
  }
  // Each widening of a carried value reads its fp32 form.
  for (auto &[load, carried] : wanted)
    for (Instruction *value : carried) {
      std::vector<ConvertInstruction *> widenings;
      for (Use *use = value->firstUse(); use; use = use->next())
        if (isFp32Conversion(use->user()) &&
            std::find(widenings.begin(), widenings.end(), use->user()) == widenings.end())
          widenings.push_back(static_cast<ConvertInstruction *>(use->user()));
      for (ConvertInstruction *widening : widenings) {
        Value *form = forms.form(value, widening);
        if (widening->type() == form->type()) {
          widening->replaceAllUsesWith(form);
          widening->parent()->eraseInstruction(widening);
        } else {
          widening->setOperandValue(0, form);
        }
      }
    }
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

bool LegalizeTextureLoadsPass::checkExplicitResult(TextureLoadInstruction *load) {
  const VectorType *type = requireVector(load->type());
  if (!load->isExplicit() || !load->isPcf() ||
      (type->element() == ElementFp32 && type->count() == 1))
    return true;
  if (engine_) {
    CharBuffer name;
    LanguageMode(LanguageModeKind(load->getModule()->languageMode()))
        .scalarTypeName(name, type->element(), type->count(), true);
    engine_->reportAt(load->position(), msg::tgt::InvalidShadowResultFormat).addString(name.data());
  }
  return false;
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
