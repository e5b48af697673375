#pragma once

#include "ir/Value.h"
#include "support/ConstantValue.h"
#include "support/FixedInt.h"

#include <cstdint>
#include <unordered_map>

namespace shadelint {

class Module;

enum SpecialConstant : int32_t {
  SpecialZero = 0,
  SpecialOne = 1,
  Special255 = 2,   // the unsigned 8-bit maximum
  Special65535 = 3, // the unsigned 16-bit maximum
  Special127 = 4,   // the signed 8-bit maximum
  Special32767 = 5, // the signed 16-bit maximum
};

// The value a special code stands for; an unknown code is internal error 1.
double specialConstantValue(SpecialConstant code);

// A literal, folded or synthesised number, unique per module: equal requests
// give one object. Constants live in no block and have no operands.
class Constant : public Value {
public:
  static bool classof(const Value *value) { return value->isConstant(); }
  // A constant's type is fixed.
  void setType(const Type *type) override;
  // Component i equals the code's value.
  virtual bool isSpecialComponent(uint32_t i, SpecialConstant code) const = 0;
  // The test holds for every component of the type.
  bool allComponentsAre(SpecialConstant code) const;
  uint32_t componentCount() const;
  Module *module() const { return module_; }

protected:
  Constant(ValueKind kind, const Type *type, Module *module)
      : Value(kind, type, SourceLocation{}), module_(module) {}

private:
  Module *module_;
};

class IntConstant final : public Constant {
public:
  static bool classof(const Value *value) { return value->isIntConstant(); }
  OutputStream &print(OutputStream &stream, uint32_t indent, bool shortForm) const override;
  bool isSpecialComponent(uint32_t i, SpecialConstant code) const override;
  // Every component has all the bits of its element type set.
  bool isAllOnes() const;
  const FixedInt *component(uint32_t i) const { return &components_[i]; }

private:
  friend class ConstantPool;
  IntConstant(const Type *type, Module *module, const FixedInt *components, uint32_t count);
  FixedInt components_[4];
  IntConstant *nextInChain_ = nullptr;
};

class FloatConstant final : public Constant {
public:
  static bool classof(const Value *value) { return value->isFloatConstant(); }
  OutputStream &print(OutputStream &stream, uint32_t indent, bool shortForm) const override;
  bool isSpecialComponent(uint32_t i, SpecialConstant code) const override;
  const ConstantValue *component(uint32_t i) const { return &components_[i]; }

private:
  friend class ConstantPool;
  FloatConstant(const Type *type, Module *module, const ConstantValue *components, uint32_t count);
  ConstantValue components_[4];
  FloatConstant *nextInChain_ = nullptr;
};

// The module's constants, chained by the hash of their components.
class ConstantPool {
public:
  ConstantPool() = default;
  ConstantPool(const ConstantPool &) = delete;
  ConstantPool &operator=(const ConstantPool &) = delete;
  ~ConstantPool();

  IntConstant *intConstant(Module *module, const FixedInt *components, uint32_t count);
  FloatConstant *floatConstant(Module *module, const ConstantValue *components, uint32_t count);

private:
  std::unordered_map<uint32_t, IntConstant *> ints_;
  std::unordered_map<uint32_t, FloatConstant *> floats_;
};

// The element type for an integer of that width and signedness; anything
// else is internal error 1.
ElementType scalarTypeForWidth(uint32_t width, bool isSigned);

// Count 1-4 and a non-null array; every component must match the first one's
// width and signedness (kind for reals).
IntConstant *getIntConstant(Module *module, const FixedInt *components, uint32_t count);
FloatConstant *getFloatConstant(Module *module, const ConstantValue *components, uint32_t count);
IntConstant *getIntConstantSplat(Module *module, const FixedInt &component, uint32_t count);
FloatConstant *getFloatConstantSplat(Module *module, const ConstantValue &component,
                                     uint32_t count);
// Every component the value in the element type's form: bool takes
// `unsignedValue`, reals `realValue`, signed integers `signedValue`, unsigned
// ones `unsignedValue`.
Constant *getSplatConstant(Module *module, const Type *vectorType, int32_t signedValue,
                           uint32_t unsignedValue, double realValue);
Constant *getSplatConstantFromInt(Module *module, const Type *vectorType, int32_t n);
// Reals take the value; integers and bool its truncation toward zero.
Constant *getSplatConstantFromDouble(Module *module, const Type *vectorType, double value);
Constant *getSpecialConstant(Module *module, const Type *vectorType, SpecialConstant code);

// The first n components agree (a whole real equals the same integer).
bool constantComponentsEqual(const Constant *a, const Constant *b, uint32_t n);

// Component 0 of an integer or real constant (a real truncated toward
// zero); false for any other value.
bool constantIndexValue(const Value *value, int64_t *out);

} // namespace shadelint
