#include "passes/target/LegalizeValuesPass.h"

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
#include "ir/ValueUtils.h"
#include "passes/PassFactories.h"
#include "passes/PassFault.h"
#include "passes/target/MovedForms.h"
#include "target/Profile.h"
#include "target/TargetDescription.h"

#include <algorithm>
#include <array>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace shadelint {

namespace {

constexpr int32_t kTextureUnitCount = 16;

// The target's intrinsic table: `__fastblend` in its eight forms, then
// `__fastblend_writemask` in its eight.
constexpr uint32_t kFastBlendLast = 7;
constexpr uint32_t kFastBlendWriteMaskLast = 15;

// The blend constants of the target's predefined macros.
constexpr int64_t kBlendOpMin = 3;
constexpr int64_t kBlendOpMax = 4;
constexpr int64_t kBlendOpLast = 4;
constexpr int64_t kBlendFactorOne = 2;
constexpr int64_t kBlendFactorLast = 10;
// SRC1, ONE_MINUS_SRC1, SRC2 and ONE_MINUS_SRC2 have no alpha form.
constexpr int64_t kFirstColorOnlyFactor = 3;
constexpr int64_t kLastColorOnlyFactor = 6;

// A blend argument as written, or nothing when it is not a literal by now.
std::optional<int64_t> blendArgument(const Instruction *blend, uint32_t i) {
  const auto *constant =
      dynCast<IntConstant>(i < blend->operandCount() ? blend->operand(i) : nullptr);
  if (!constant)
    return std::nullopt;
  const FixedInt *value = constant->component(0);
  return value->isSigned() ? int64_t(int32_t(value->value())) : int64_t(value->value());
}

bool isBlendOperation(std::optional<int64_t> value) {
  return value && *value >= 1 && *value <= kBlendOpLast;
}
bool isBlendFactor(std::optional<int64_t> value) {
  return value && *value >= 1 && *value <= kBlendFactorLast;
}
bool isMinOrMax(std::optional<int64_t> value) {
  return *value == kBlendOpMin || *value == kBlendOpMax;
}
bool isOne(std::optional<int64_t> value) { return *value == kBlendFactorOne; }

bool isFp32OrFp16(ElementType element) { return element == ElementFp32 || element == ElementFp16; }

const VectorType *halfTypeOf(const Type *type) {
  return getVectorType(ElementFp16, requireVector(type)->count());
}
const VectorType *halfTypeOf(const Value *value) { return halfTypeOf(value->type()); }

// The half form of fixed-point values that carry an operation's half result:
// the result itself behind its conversion back to fixed point, and the same
// SHUF, INSCOEFF, EXTRCOEFF, CMOV or PHI over half forms where such values
// are moved on. Other fixed-point values on the way are widened to half,
// which is exact.
class HalfForms {
public:
  // A select that stands for a fixed-point operation, which clamps what it
  // reads: it carries nothing on. Before the origins are added.
  void clampAt(const Instruction *select) { clamping_.insert(select->id()); }

  // A conversion back to fixed point after a half result; what it converts
  // is its half form.
  void addOrigin(ConvertInstruction *back) {
    moved_.setForm(back, back->operand(0));
    size_t next = carried_.size();
    carried_.push_back(back);
    for (; next < carried_.size(); ++next)
      for (Use *use = carried_[next]->firstUse(); use; use = use->next()) {
        Instruction *user = use->user();
        const VectorType *type = Type::asVector(user->type());
        if (!type || type->element() != ElementFx10 || moved_.carries(user) ||
            clamping_.count(user->id()) || !passesOperandOn(user, operandSlotOf(user, use)))
          continue;
        moved_.carry(user);
        carried_.push_back(user);
      }
  }

  // The origins and carriers so far, in the order they were found.
  const std::vector<Value *> &carried() const { return carried_; }

  // The half form of a fixed-point value, or null when it carries no half
  // result.
  Value *find(Value *value) {
    if (!moved_.hasForm(value) && !moved_.carries(value))
      return nullptr;
    return moved_.form(value, nullptr);
  }

  // Its half form, or else the value widened to half: once, right after it
  // is computed, or before `user` for a constant.
  Value *halfForm(Value *value, Instruction *user) { return moved_.form(value, user); }

private:
  MovedForms moved_{ElementFp16};
  std::unordered_set<uint32_t> clamping_;
  std::vector<Value *> carried_;
};

// The type with every fixed-point vector in it made half; null when the
// type holds anything else but arrays of them.
const Type *halfStorageType(const Type *type) {
  if (const PointerType *pointer = Type::asPointer(type)) {
    const Type *pointee = halfStorageType(pointer->pointee());
    return pointee ? getPointerType(pointee, pointer->addressSpace(), pointer->attribute())
                   : nullptr;
  }
  if (const ArrayType *array = Type::asArray(type)) {
    const Type *element = halfStorageType(array->element());
    return element ? getArrayType(array->elementCount(), element, array->layoutTag()) : nullptr;
  }
  const VectorType *vector = Type::asVector(type);
  return vector && vector->element() == ElementFx10 ? halfTypeOf(type) : nullptr;
}

// Storage that a half result is stored into holds half in its place: its
// loads are read as half results, its stores are given half forms (the
// stores returned, to be given them once every such storage is known).
// Storage used other than by loads and stores, or holding other types, is
// left as it is.
std::vector<StoreInstruction *> keepStoredHalfResults(HalfForms &forms) {
  std::vector<StoreInstruction *> stores;
  std::unordered_set<uint32_t> seen;
  for (size_t i = 0; i < forms.carried().size(); ++i)
    for (Use *use = forms.carried()[i]->firstUse(); use; use = use->next()) {
      auto *store = dynCast<StoreInstruction>(use->user());
      if (!store || store->storedValue() != forms.carried()[i])
        continue;
      Value *base = getPointerBase(store->pointer());
      if (!seen.insert(base->id()).second || !(base->isTemp() || base->isInsta()))
        continue;
      InstructionVector users;
      collectPointerUsers(base, users, true);
      if (!halfStorageType(base->type()) ||
          !std::all_of(users.begin(), users.end(), [](Instruction *user) {
            return user->isGetElemPtr() || (user->isLoad() && user->type()->isVector()) ||
                   (user->isStore() && user->operand(0)->type()->isVector());
          }))
        continue;
      base->setType(halfStorageType(base->type()));
      for (Instruction *user : users) {
        if (user->isGetElemPtr()) {
          user->setType(halfStorageType(user->type()));
        } else if (user->isStore()) {
          stores.push_back(static_cast<StoreInstruction *>(user));
        } else {
          ConvertInstruction *back =
              IRBuilder::after(user).convert(user->type(), nullptr, user->position());
          user->replaceAllUsesWith(back);
          back->setOperandValue(0, user);
          user->setType(halfTypeOf(user));
          forms.addOrigin(back);
        }
      }
    }
  return stores;
}

} // namespace

LegalizeValuesPass::LegalizeValuesPass(DiagnosticEngine *engine)
    : ModulePass("legalize values"), engine_(engine) {}

void LegalizeValuesPass::getAnalysisNeeds(AnalysisNeeds &needs) const { needs.keepAll = true; }

PassResult LegalizeValuesPass::runOnModule(Module &module) {
  if (!engine_ || !module.profile())
    passFault("no diagnostic engine or no profile to legalize values for");
  profile_ = module.profile();
  module_ = &module;
  bool legal = bindTextureUnits();
  if (legal) {
    for (Temp *temp : module.temps())
      legal = checkValueType(temp->type(), false, temp->position()) && legal;
  }
  legal = legal && checkConstantBuffers();
  for (Function *function : module.functions()) {
    if (!legal)
      break;
    legal = checkFunction(*function);
  }
  if (legal)
    readHalfResults();
  backToFixed_.clear();
  widened_.clear();
  fixedPointSelects_.clear();
  profile_ = nullptr;
  module_ = nullptr;
  return succeededIf(legal);
}

const char *LegalizeValuesPass::profileName() const { return profile_->name; }

const char *LegalizeValuesPass::typeName(const VectorType *type) {
  LanguageMode(LanguageModeKind(module_->languageMode()))
      .scalarTypeName(typeName_, type->element(), type->count(), true);
  return typeName_.data();
}

bool LegalizeValuesPass::bindTextureUnits() {
  struct Claim {
    Sampler *sampler = nullptr;
    TextureUnitBinding *entry = nullptr;
  };
  std::array<Claim, kTextureUnitCount> claims;
  std::vector<std::pair<Sampler *, TextureUnitBinding *>> implicit;

  for (Sampler *sampler : module_->samplers()) {
    if (!checkValueType(sampler->type(), false, sampler->position()))
      return false;
    auto *bindings =
        static_cast<BindingAnnotation *>(sampler->findAnnotation(AnnotationBindingList));
    if (!bindings)
      brokenInvariant("a sampler has no binding list", sampler);
    for (AnnotationEntry *item = bindings->first(); item; item = item->next()) {
      auto *binding = static_cast<BindingEntry *>(item);
      if (!binding->isTextureUnit())
        brokenInvariant("a sampler's binding entry is not a texture unit", sampler);
      auto *entry = static_cast<TextureUnitBinding *>(binding);
      int32_t unit = entry->unit();
      if (unit == TextureUnitBinding::kImplicit) {
        if (!entry->isDead())
          implicit.emplace_back(sampler, entry);
        continue;
      }
      if (unit < 0 || unit >= kTextureUnitCount) {
        // Unnamed samplers come out of aggregates: the entry keeps the name.
        engine_->reportAt(sampler->position(), msg::tgt::TextureUnitOutOfRange)
            .addString(entry->name())
            .addInt(unit)
            .addString(profileName())
            .addInt(kTextureUnitCount - 1);
        return false;
      }
      Claim &claim = claims[size_t(unit)];
      if (claim.sampler) {
        engine_->reportAt(sampler->position(), msg::tgt::SamplerUnitClaimed)
            .addString(entry->name())
            .addInt(unit);
        engine_->reportAt(claim.sampler->position(), msg::core::ClashingVariableDeclaredHere)
            .addString(claim.entry->name());
        return false;
      }
      claim = {sampler, entry};
    }
  }

  int32_t cursor = 0;
  for (auto [sampler, entry] : implicit) {
    while (cursor < kTextureUnitCount && claims[size_t(cursor)].sampler)
      ++cursor;
    if (cursor >= kTextureUnitCount) {
      engine_->reportAt(sampler->position(), msg::tgt::TooManySamplers)
          .addString(profileName())
          .addInt(kTextureUnitCount);
      return false;
    }
    entry->setUnit(cursor++);
  }
  return true;
}

bool LegalizeValuesPass::checkConstantBuffers() {
  int32_t lastIndex = int32_t(module_->target()->constantBufferCount()) - 1;
  bool legal = true;
  for (ConstantBuffer *buffer : module_->constantBuffers()) {
    ConstantVariable *first = buffer->members().first();
    if (!first)
      continue;
    int32_t index = buffer->index();
    if (index > lastIndex && index != BufferDefault && index != BufferLiteral) {
      engine_->reportAt(first->position(), msg::tgt::ConstantBufferIndexOutOfBounds)
          .addInt(index)
          .addString(profileName())
          .addInt(lastIndex);
      return false;
    }
    // Register class 2 is memory.
    if (buffer->readwrite() != 0 && buffer->registerClass() != 2) {
      engine_->reportAt(first->position(), msg::tgt::ReadWriteBufferInRegisters).addInt(index);
      return false;
    }
    for (ConstantVariable *member : buffer->members())
      legal = checkValueType(member->type(), true, member->position()) && legal;
  }
  return legal;
}

bool LegalizeValuesPass::checkFunction(Function &function) {
  DiagnosticOverridesScope overrides(*engine_, &function);
  bool legal = true;
  for (Argument *argument : function.arguments())
    legal = checkValueType(argument->type(), false, argument->position()) && legal;
  for (BasicBlock *block : function.blocks())
    for (Instruction *instruction : block->instructions().erasable()) {
      if (auto *load = asTextureLoadInstruction(instruction))
        legal = checkTextureResultFormat(load) && legal;
      else
        legal = checkInstruction(instruction) && legal;
    }
  return legal;
}

bool LegalizeValuesPass::checkValueType(const Type *type, bool inBuffer, SourceLocation location) {
  if (const ArrayType *array = Type::asArray(type))
    return checkValueType(array->element(), inBuffer, location);
  if (type->isStruct() || type->isPointer()) {
    const CompositeType *composite = Type::asComposite(type);
    for (uint32_t i = 0; i < composite->elementCount(); ++i)
      if (!checkValueType(composite->elementType(i), inBuffer, location))
        return false;
    return true;
  }
  if (const VectorType *vector = Type::asVector(type))
    return checkElementType(vector, inBuffer, location);
  if (const SamplerType *sampler = Type::asSampler(type)) {
    switch (sampler->dimension()) {
    case SamplerDimAbstract:
    case SamplerDim1D:
    case SamplerDim2D:
    case SamplerDimCube:
      return true;
    default:
      engine_->reportAt(location, msg::tgt::UnsupportedSamplerKind)
          .addString(profileName())
          .addString(samplerDimensionName(sampler->dimension()));
      return false;
    }
  }
  return true;
}

bool LegalizeValuesPass::checkElementType(const VectorType *type, bool inBuffer,
                                          SourceLocation location) {
  ElementType element = type->element();
  bool wide = element == ElementFp64 || element == ElementInt64 || element == ElementUint64;
  if (!wide && !(inBuffer && element == ElementFx10))
    return true;
  MessageId id =
      inBuffer ? MessageId(msg::me::UniformTypeNotPermitted) : MessageId(msg::tgt::UnsupportedType);
  engine_->reportAt(location, id).addString(profileName()).addString(typeName(type));
  return false;
}

bool LegalizeValuesPass::checkTextureResultFormat(TextureLoadInstruction *load) {
  const VectorType *type = requireVector(load->type());
  switch (type->element()) {
  case ElementFp32:
  case ElementFp16:
  case ElementInt32:
  case ElementInt16:
  case ElementInt8:
  case ElementUint32:
  case ElementUint16:
  case ElementUint8:
    return true;
  default:
    engine_->reportAt(load->position(), msg::tgt::UnsupportedResultFormat)
        .addString(profileName())
        .addString(typeName(type));
    return false;
  }
}

bool LegalizeValuesPass::checkInstruction(Instruction *instruction) {
  SourceLocation position = instruction->position();
  if (!checkValueType(instruction->type(), false, position))
    return false;
  for (uint32_t i = 0; i < instruction->operandCount(); ++i) {
    Value *operand = instruction->operand(i);
    if (operand && operand->isConstant() && !checkValueType(operand->type(), false, position))
      return false;
  }
  const VectorType *type = Type::asVector(instruction->type());
  if (!type)
    return true;
  ElementType element = type->element();
  switch (instruction->opcode()) {
  case OpAbs:
    if (!isFp32OrFp16(element))
      lowerIntegerSelect(instruction);
    return true;
  case OpMin:
  case OpMax:
    if (!isFp32OrFp16(element) && element != ElementFx10 && element != ElementUint8)
      lowerIntegerSelect(instruction);
    return true;
  case OpDiv:
  case OpMod:
    if (element == ElementFx10)
      divideInHalf(instruction);
    if (isFloatElement(element))
      return true;
    engine_->reportAt(position, msg::me::IntegerDivideUnsupported).addString(profileName());
    return false;
  case OpIntrin: {
    auto *intrinsic = asIntrinsicInstruction(instruction);
    if (intrinsic->intrinsicIndex() <= kFastBlendLast)
      return checkFastBlend(intrinsic);
    if (intrinsic->intrinsicIndex() <= kFastBlendWriteMaskLast)
      return checkFastBlendWriteMask(intrinsic);
    return true;
  }
  case OpExp2:
  case OpFrc:
  case OpFlr:
  case OpLog2:
  case OpRcp:
  case OpRsq:
    if (!isFloatElement(element))
      brokenInvariant("a transcendental operation has an integer type", instruction);
    if (!isFp32OrFp16(element))
      computeInHalf(instruction);
    return true;
  case OpDdx:
  case OpDdy:
  case OpDot2:
  case OpDot3:
  case OpDot4:
    // Integer forms are exact as they stand; only fixed point lacks the
    // operation.
    if (isFloatElement(element) && !isFp32OrFp16(element))
      computeInHalf(instruction);
    return true;
  default:
    return true;
  }
}

bool LegalizeValuesPass::checkFastBlend(IntrinsicInstruction *blend) {
  SourceLocation position = blend->position();
  std::optional<int64_t> colorOperation = blendArgument(blend, 2);
  std::optional<int64_t> colorFactors[2] = {blendArgument(blend, 3), blendArgument(blend, 4)};
  std::optional<int64_t> alphaOperation = blendArgument(blend, 5);
  std::optional<int64_t> alphaFactors[2] = {blendArgument(blend, 6), blendArgument(blend, 7)};
  // An argument that is not a literal fails its own check.
  if (!isBlendOperation(colorOperation)) {
    engine_->reportAt(position, msg::tgt::InvalidColorOperation);
    return false;
  }
  for (const auto &factor : colorFactors)
    if (!isBlendFactor(factor)) {
      engine_->reportAt(position, msg::tgt::UnsupportedColorFactor);
      return false;
    }
  if (!isBlendOperation(alphaOperation)) {
    engine_->reportAt(position, msg::tgt::InvalidAlphaOperation);
    return false;
  }
  for (const auto &factor : alphaFactors)
    if (!factor || (*factor >= kFirstColorOnlyFactor && *factor <= kLastColorOnlyFactor)) {
      engine_->reportAt(position, msg::tgt::UnsupportedAlphaFactor);
      return false;
    }
  if (isMinOrMax(colorOperation) && (!isOne(colorFactors[0]) || !isOne(colorFactors[1])))
    engine_->reportAt(position, msg::tgt::FastBlendColorFactorsIgnored);
  if (isMinOrMax(alphaOperation) && (!isOne(alphaFactors[0]) || !isOne(alphaFactors[1])))
    engine_->reportAt(position, msg::tgt::FastBlendAlphaFactorsIgnored);
  return true;
}

bool LegalizeValuesPass::checkFastBlendWriteMask(IntrinsicInstruction *blend) {
  SourceLocation position = blend->position();
  std::optional<int64_t> colorOperation = blendArgument(blend, 2);
  std::optional<int64_t> factors[2] = {blendArgument(blend, 3), blendArgument(blend, 4)};
  std::optional<int64_t> alphaOperation = blendArgument(blend, 5);
  if (!isBlendOperation(colorOperation)) {
    engine_->reportAt(position, msg::tgt::InvalidColorOperation);
    return false;
  }
  for (const auto &factor : factors)
    if (!isBlendFactor(factor)) {
      engine_->reportAt(position, msg::tgt::UnsupportedColorFactor);
      return false;
    }
  if (!isBlendOperation(alphaOperation)) {
    engine_->reportAt(position, msg::tgt::InvalidAlphaOperation);
    return false;
  }
  bool factorsIgnored = !isOne(factors[0]) || !isOne(factors[1]);
  if (isMinOrMax(colorOperation) && factorsIgnored)
    engine_->reportAt(position, msg::tgt::FastBlendWriteMaskColorFactorsIgnored);
  else if (isMinOrMax(alphaOperation) && factorsIgnored)
    engine_->reportAt(position, msg::tgt::FastBlendWriteMaskAlphaFactorsIgnored);
  return true;
}

// The GPU selects but has no integer ABS, MIN or MAX.
void LegalizeValuesPass::lowerIntegerSelect(Instruction *instruction) {
  IRBuilder builder = IRBuilder::before(instruction);
  SourceLocation position = instruction->position();
  const Type *type = instruction->type();
  Value *a = instruction->operand(0);
  CondMoveInstruction *select = nullptr;
  if (instruction->opcode() == OpAbs) {
    Value *negated = builder.unary(OpNeg, a->type(), a, position);
    select = builder.condMove(type, CondGt, a, negated, a, negated, position);
  } else {
    Value *b = instruction->operand(1);
    CompareCondition condition = instruction->opcode() == OpMin ? CondLt : CondGt;
    select = builder.condMove(type, condition, a, b, a, b, position);
  }
  if (vectorElement(select) == ElementFx10)
    fixedPointSelects_.push_back(select);
  instruction->replaceAllUsesWith(select);
  instruction->parent()->eraseInstruction(instruction);
}

// Fixed point has no derivative, dot product or transcendental unit: the
// operation runs in half between conversions. Another such operation reads
// its half result as it is, unless `resultReadInHalf` is clear.
void LegalizeValuesPass::computeInHalf(Instruction *instruction, bool resultReadInHalf) {
  const VectorType *original = requireVector(instruction->type());
  const VectorType *half = getVectorType(ElementFp16, original->count());
  uint32_t width = dotWidth(instruction->opcode());
  const VectorType *operandType = width ? getVectorType(ElementFp16, width) : half;
  instruction->setType(half);

  std::vector<std::pair<Value *, Value *>> converted;
  for (uint32_t i = 0; i < instruction->operandCount(); ++i) {
    Value *operand = instruction->operand(i);
    Value *replacement = nullptr;
    for (auto [from, to] : converted)
      if (from == operand)
        replacement = to;
    if (!replacement) {
      ConvertInstruction *widened =
          IRBuilder::before(instruction).convert(operandType, operand, instruction->position());
      widened_.push_back(widened);
      replacement = widened;
      converted.emplace_back(operand, replacement);
    }
    instruction->setOperandValue(i, replacement);
  }

  ConvertInstruction *back =
      IRBuilder::after(instruction).convert(original, nullptr, instruction->position());
  instruction->replaceAllUsesWith(back);
  back->setOperandValue(0, instruction);
  if (resultReadInHalf)
    backToFixed_.push_back(back);
}

// Once every operation is in half, an operand widened from fixed point that
// carries another operation's half result reads that result as it is,
// unclamped, wherever the shader kept it on the way: in a variable, a vector
// component, a value chosen by a branch or an array element. A conversion to
// fixed point the shader wrote clamps.
void LegalizeValuesPass::readHalfResults() {
  HalfForms forms;
  for (Instruction *select : fixedPointSelects_)
    forms.clampAt(select);
  for (ConvertInstruction *back : backToFixed_)
    forms.addOrigin(back);
  std::vector<StoreInstruction *> stores = keepStoredHalfResults(forms);
  for (ConvertInstruction *conversion : widened_) {
    Value *form = forms.find(conversion->operand(0));
    if (!form || halfTypeOf(form)->count() < requireVector(conversion->type())->count())
      continue;
    conversion->replaceAllUsesWith(form);
    conversion->parent()->eraseInstruction(conversion);
  }
  for (StoreInstruction *store : stores)
    store->setOperandValue(0, forms.halfForm(store->storedValue(), store));
}

// Nor has it a reciprocal: a quotient or remainder is computed and lowered
// in half, reading what other operations computed in half as it is, and
// clamps to the fixed range once, as folding it does.
void LegalizeValuesPass::divideInHalf(Instruction *instruction) {
  computeInHalf(instruction, false);
  if (instruction->opcode() == OpDiv)
    lowerFloatDivision(instruction);
  else
    lowerFloatModulo(instruction, true);
}

PassRef createLegalizeValuesPass(const PassArguments &arguments) {
  return PassRef(new LegalizeValuesPass(arguments.engine));
}

} // namespace shadelint
