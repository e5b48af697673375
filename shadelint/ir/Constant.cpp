/*
 * Builds, uniques, prints and compares the literal numbers of a module. The `get...` functions
 * check their arguments and end in the module's ConstantPool, which hashes the components and
 * walks a chain of constants with that hash, so a request that matches a stored constant returns
 * the stored object. The splat helpers first bring one number into the element type's form and
 * then take the same route. The pool owns what it creates, so callers must not delete a constant.
 * One object may serve many users, so its type and components stay as built.
 */
#include "ir/Constant.h"

#include "ir/BrokenInvariant.h"
#include "ir/Module.h"
#include "support/CharBuffer.h"
#include "support/Fletcher32.h"
#include "support/OutputStream.h"

#include <cmath>
#include <cstring>

namespace shadelint {

namespace {

// "element{a, b, ...}", each component's text made by `spell`.
template <typename Spell>
OutputStream &printComponents(OutputStream &stream, uint32_t indent, const Constant &constant,
                              Spell spell) {
  writeIndent(stream, indent);
  stream.writeString(elementTypeName(Type::asVector(constant.type())->element()));
  stream.putChar('{');
  CharBuffer text;
  for (uint32_t i = 0; i < constant.componentCount(); ++i) {
    if (i)
      stream.writeString(", ");
    spell(i, text);
    stream.writeString(text.data());
  }
  return stream.putChar('}');
}

// Indexed directly by SpecialConstant, so the order must follow the enumerators: Special255 is 2
// and picks 255.0.
const double kSpecialValues[] = {0.0, 1.0, 255.0, 65535.0, 127.0, 32767.0};

// Relies on the real element types running from ElementFp64 in the same order as the float kinds.
// Adding a value to one enum and not to the other would select the wrong element.
ElementType elementOfFloatKind(uint32_t kind) {
  if (kind > FloatKindFixed)
    brokenInvariant();
  return ElementType(ElementFp64 + int32_t(kind));
}

// Serves only the hash. A double is narrowed to float here, so two close doubles can share a hash;
// the pool's comparison of the full values then tells them apart.
uint32_t floatBits(const ConstantValue &value) {
  float f = value.toFloat();
  uint32_t bits;
  std::memcpy(&bits, &f, sizeof bits);
  return bits;
}

} // namespace

double specialConstantValue(SpecialConstant code) {
  if (code < SpecialZero || code > Special32767)
    brokenInvariant();
  return kSpecialValues[code];
}

// Width 1 exists only as the unsigned bool, so a signed width of 1 ends in the internal error, as
// a width of 24 does.
ElementType scalarTypeForWidth(uint32_t width, bool isSigned) {
  if (isSigned) {
    switch (width) {
    case 8:
      return ElementInt8;
    case 16:
      return ElementInt16;
    case 32:
      return ElementInt32;
    case 64:
      return ElementInt64;
    }
  } else {
    switch (width) {
    case 1:
      return ElementBool;
    case 8:
      return ElementUint8;
    case 16:
      return ElementUint16;
    case 32:
      return ElementUint32;
    case 64:
      return ElementUint64;
    }
  }
  brokenInvariant();
}

// A pooled constant may have many holders, and the pool reads the component count from the type
// when it matches, so a new type would disturb both.
void Constant::setType(const Type *) { brokenInvariant(); }

uint32_t Constant::componentCount() const { return Type::asVector(type())->count(); }

bool Constant::allComponentsAre(SpecialConstant code) const {
  for (uint32_t i = 0; i < componentCount(); ++i)
    if (!isSpecialComponent(i, code))
      return false;
  return true;
}

// Slots past `count` keep their default. Readers bound themselves by componentCount(), which comes
// from the type, so `type` must have exactly `count` components, and more than 4 would overrun the
// array.
IntConstant::IntConstant(const Type *type, Module *module, const FixedInt *components,
                         uint32_t count)
    : Constant(ValueIntConstant, type, module) {
  for (uint32_t i = 0; i < count; ++i)
    components_[i] = components[i];
}

OutputStream &IntConstant::print(OutputStream &stream, uint32_t indent, bool) const {
  return printComponents(stream, indent, *this, [&](uint32_t i, CharBuffer &text) {
    components_[i].toString(text, 10, components_[i].isSigned(), true);
  });
}

bool IntConstant::isSpecialComponent(uint32_t i, SpecialConstant code) const {
  return components_[i].value() == uint32_t(specialConstantValue(code));
}

// Looks only at the bits the element type has, so for an 8-bit type the low bits 0xFF pass
// whatever lies above them. A true bool counts as all ones, and 64-bit elements are an internal
// error.
bool IntConstant::isAllOnes() const {
  uint32_t mask;
  switch (Type::asVector(type())->element()) {
  case ElementBool:
    mask = 1;
    break;
  case ElementInt32:
  case ElementUint32:
    mask = 0xFFFFFFFF;
    break;
  case ElementInt16:
  case ElementUint16:
    mask = 0xFFFF;
    break;
  case ElementInt8:
  case ElementUint8:
    mask = 0xFF;
    break;
  default:
    brokenInvariant();
  }
  for (uint32_t i = 0; i < componentCount(); ++i)
    if ((components_[i].value() & mask) != mask)
      return false;
  return true;
}

FloatConstant::FloatConstant(const Type *type, Module *module, const ConstantValue *components,
                             uint32_t count)
    : Constant(ValueFloatConstant, type, module) {
  for (uint32_t i = 0; i < count; ++i)
    components_[i] = components[i];
}

OutputStream &FloatConstant::print(OutputStream &stream, uint32_t indent, bool) const {
  return printComponents(stream, indent, *this,
                         [&](uint32_t i, CharBuffer &text) { components_[i].toString(text); });
}

// Compared as doubles, so -0.0 matches SpecialZero and a NaN matches no code.
bool FloatConstant::isSpecialComponent(uint32_t i, SpecialConstant code) const {
  return components_[i].toDouble() == specialConstantValue(code);
}

// The maps hold only the head of each chain, so the other constants are reached and freed through
// their links.
ConstantPool::~ConstantPool() {
  for (auto &[hash, first] : ints_)
    for (IntConstant *c = first; c;) {
      // The link is stored inside the object, so it has to be read before the delete.
      IntConstant *next = c->nextInChain_;
      delete c;
      c = next;
    }
  for (auto &[hash, first] : floats_)
    for (FloatConstant *c = first; c;) {
      FloatConstant *next = c->nextInChain_;
      delete c;
      c = next;
    }
}

// Width and sign are hashed along with the value: signed 32 bits contributes 65 and unsigned 64,
// so signed 1 and unsigned 1 are separate constants. At least one component is required, since the
// first one determines the type.
IntConstant *ConstantPool::intConstant(Module *module, const FixedInt *components, uint32_t count) {
  uint32_t hash = 0;
  for (uint32_t i = 0; i < count; ++i)
    hash = hashWord(components[i].value(),
                    hashWord(components[i].width() * 2 + (components[i].isSigned() ? 1 : 0), hash));
  IntConstant *&first = ints_[hash];
  IntConstant *last = nullptr;
  for (IntConstant *c = first; c; c = c->nextInChain_) {
    // Ends on the tail of the chain, where a new constant is appended; the earlier ones stay
    // reachable from the head.
    last = c;
    if (c->componentCount() != count)
      continue;
    uint32_t i = 0;
    // Different components can share a hash, so a candidate is accepted only after a full
    // comparison.
    while (i < count && c->components_[i].width() == components[i].width() &&
           c->components_[i].isSigned() == components[i].isSigned() &&
           c->components_[i].value() == components[i].value())
      ++i;
    if (i == count)
      return c;
  }
  const Type *type =
      getVectorType(scalarTypeForWidth(components[0].width(), components[0].isSigned()), count);
  auto *created = new IntConstant(type, module, components, count);
  if (last)
    last->nextInChain_ = created;
  else
    first = created;
  return created;
}

// Works as intConstant does, with the float kind in place of width and sign, so a half 1.0 and a
// double 1.0 are separate objects.
FloatConstant *ConstantPool::floatConstant(Module *module, const ConstantValue *components,
                                           uint32_t count) {
  uint32_t hash = 0;
  for (uint32_t i = 0; i < count; ++i)
    hash = hashWord(floatBits(components[i]), hashWord(components[i].kind(), hash));
  FloatConstant *&first = floats_[hash];
  FloatConstant *last = nullptr;
  for (FloatConstant *c = first; c; c = c->nextInChain_) {
    last = c;
    if (c->componentCount() != count)
      continue;
    uint32_t i = 0;
    while (i < count && c->components_[i].kind() == components[i].kind() &&
           c->components_[i].toDouble() == components[i].toDouble())
      ++i;
    if (i == count)
      return c;
  }
  const Type *type = getVectorType(elementOfFloatKind(components[0].kind()), count);
  auto *created = new FloatConstant(type, module, components, count);
  if (last)
    last->nextInChain_ = created;
  else
    first = created;
  return created;
}

// The pool derives the type of the whole vector from component 0, so an array of mixed widths or
// signs has to be stopped here.
IntConstant *getIntConstant(Module *module, const FixedInt *components, uint32_t count) {
  if (!module || !components || count < 1 || count > 4)
    brokenInvariant();
  for (uint32_t i = 1; i < count; ++i)
    if (components[i].width() != components[0].width() ||
        components[i].isSigned() != components[0].isSigned())
      brokenInvariant();
  return module->constantPool().intConstant(module, components, count);
}

FloatConstant *getFloatConstant(Module *module, const ConstantValue *components, uint32_t count) {
  if (!module || !components || count < 1 || count > 4)
    brokenInvariant();
  // Called for its check alone: a kind beyond FloatKindFixed stops here, before the pool is
  // touched.
  elementOfFloatKind(components[0].kind());
  for (uint32_t i = 1; i < count; ++i)
    if (components[i].kind() != components[0].kind())
      brokenInvariant();
  return module->constantPool().floatConstant(module, components, count);
}

// Fills four slots whatever the count is; getIntConstant rejects a count above 4 before it reads
// any of them.
IntConstant *getIntConstantSplat(Module *module, const FixedInt &component, uint32_t count) {
  FixedInt components[4] = {component, component, component, component};
  return getIntConstant(module, components, count);
}

FloatConstant *getFloatConstantSplat(Module *module, const ConstantValue &component,
                                     uint32_t count) {
  ConstantValue components[4] = {component, component, component, component};
  return getFloatConstant(module, components, count);
}

Constant *getSplatConstant(Module *module, const Type *vectorType, int32_t signedValue,
                           uint32_t unsignedValue, double realValue) {
  const VectorType *vector = Type::asVector(vectorType);
  if (!vector)
    brokenInvariant();
  ElementType element = vector->element();
  if (isFloatElement(element))
    return getFloatConstantSplat(
        module, ConstantValue::fromDouble(floatFormatOfElement(element), realValue),
        vector->count());
  FixedInt component;
  switch (element) {
  case ElementBool:
    component.setUnsigned(1, unsignedValue);
    break;
  case ElementInt8:
  case ElementInt16:
  case ElementInt32:
    component.setSigned(integerElementBits(element), uint32_t(signedValue));
    break;
  case ElementUint8:
  case ElementUint16:
  case ElementUint32:
    component.setUnsigned(integerElementBits(element), unsignedValue);
    break;
  case ElementInt64:
  case ElementUint64:
    component.set(64, 0); // no 64-bit integers: an internal error
    brokenInvariant();
  default:
    brokenInvariant();
  }
  return getIntConstantSplat(module, component, vector->count());
}

// For n = -1 a signed vector gets -1, an unsigned one is given 0xFFFFFFFF and a real one -1.0.
Constant *getSplatConstantFromInt(Module *module, const Type *vectorType, int32_t n) {
  return getSplatConstant(module, vectorType, n, uint32_t(n), double(n));
}

// With 2.75 a real vector gets 2.75 and an integer one 2. With -1.5 the truncated 32-bit pattern
// is 0xFFFFFFFF, which the signed form reads as -1.
Constant *getSplatConstantFromDouble(Module *module, const Type *vectorType, double value) {
  // The support library truncates toward zero with defined results for NaN,
  // infinities and out-of-range reals.
  FixedInt truncated =
      FixedInt::fromConstant(32, ConstantValue::fromDouble(FloatKindDouble, value));
  return getSplatConstant(module, vectorType, int32_t(truncated.value()), truncated.value(), value);
}

// The special values are whole numbers that fit 32 bits, so the truncation on the way to an
// integer type loses nothing.
Constant *getSpecialConstant(Module *module, const Type *vectorType, SpecialConstant code) {
  return getSplatConstantFromDouble(module, vectorType, specialConstantValue(code));
}

bool constantComponentsEqual(const Constant *a, const Constant *b, uint32_t n) {
  if (a == b)
    return true;
  const VectorType *ta = Type::asVector(a->type());
  const VectorType *tb = Type::asVector(b->type());
  if (!ta || !tb)
    brokenInvariant();
  // Each count is clamped to n. A 4-vector and a 3-vector can agree for n = 3, but for n = 4 the
  // clamped counts are 4 and 3 and the answer is false.
  uint32_t na = n < ta->count() ? n : ta->count();
  uint32_t nb = n < tb->count() ? n : tb->count();
  if (na != nb)
    return false;
  auto *ia = dynCast<IntConstant>(a);
  auto *ib = dynCast<IntConstant>(b);
  auto *fa = dynCast<FloatConstant>(a);
  auto *fb = dynCast<FloatConstant>(b);
  for (uint32_t i = 0; i < na; ++i) {
    if (fa && fb) {
      if (fa->component(i)->differs(*fb->component(i)))
        return false;
    } else if (ia && ib) {
      // Width and sign are ignored here, so signed 1 equals unsigned 1 although the pool keeps
      // them apart.
      if (ia->component(i)->value() != ib->component(i)->value())
        return false;
    } else {
      // One side is an integer and the other a real, in either order. The real must be finite and
      // whole: 2.0 matches the integer 2, while 2.5 matches none.
      const FixedInt *integer = ia ? ia->component(i) : ib->component(i);
      double real = (fa ? fa->component(i) : fb->component(i))->toDouble();
      if (!std::isfinite(real) || std::floor(real) != real ||
          real != double(integer->signExtended()))
        return false;
    }
  }
  return true;
}

bool constantIndexValue(const Value *value, int64_t *out) {
  if (const IntConstant *integer = dynCast<IntConstant>(value)) {
    // A signed -1 stays -1, while an unsigned 0xFFFFFFFF becomes 4294967295.
    const FixedInt *c = integer->component(0);
    *out = c->isSigned() ? int64_t(c->signExtended()) : int64_t(c->value());
    return true;
  }
  if (const FloatConstant *real = dynCast<FloatConstant>(value)) {
    // The cast to int32_t below brings the sign back: -1.5 truncates to the pattern 0xFFFFFFFF,
    // which is read as -1.
    FixedInt truncated = FixedInt::fromConstant(32, *real->component(0));
    *out = int64_t(int32_t(truncated.value()));
    return true;
  }
  return false;
}

} // namespace shadelint
