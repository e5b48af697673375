#pragma once

#include "ir/Annotation.h"
#include "ir/BasicBlock.h"
#include "ir/Constant.h"
#include "ir/ConstantFolder.h"
#include "ir/Function.h"
#include "ir/Instruction.h"
#include "ir/Module.h"
#include "ir/Storage.h"
#include "support/ConstantValue.h"
#include "target/IntrinsicRecord.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace shadelint::irtest {

// Runs a function's code on known inputs, so a test checks what the IR
// computes rather than its instruction shapes: after IR generation, or
// before and after a pass, or a whole shader after the pipeline at two
// levels. Every result is rounded to its value's format, as the GPU would
// hold it. What it cannot run (derivatives, instrumentation, a reinterpreting
// conversion, an index out of bounds, ...) ends the run as unsupported with
// the reason; `run` turns that into a test failure, `execute` reports it.
//
// Memory is flat: each variable (argument, constant-buffer member, module
// temporary, INSTA) is a row of components, its leaves in depth-first order,
// and a pointer is a variable and an offset into its row.
class IrInterpreter {
public:
  using Components = std::vector<double>;
  // The value of component `component` of an input variable (an argument or
  // constant-buffer member without a given value), read once on first use.
  using InputSource = std::function<double(const Value *variable, uint32_t component)>;

  enum class Ending { Returned, Discarded, Unsupported };
  // Where an output component lies: the name of the output's leaf (the
  // argument's name followed by the accessors of the leaf, "main.uv",
  // "c[1]"), the component within that leaf, and the leaf's element type,
  // so that an output split into its leaves or given another format by the
  // pipeline still compares with the same output as IR generation made it.
  struct Place {
    std::string leaf;
    uint32_t component = 0;
    ElementType element = ElementInvalid;
  };
  struct Outcome {
    Ending ending = Ending::Unsupported;
    // The entry's out arguments by name, after a return.
    std::map<std::string, Components> outputs;
    // The place of each of their components, by output name.
    std::map<std::string, std::vector<Place>> places;
    std::string reason;        // why it is unsupported
    bool lowPrecision = false; // some executed result was fp16 or fixed
    bool fixedPoint = false;   // some executed result was fixed
  };

  // Inputs by the name of an argument or of a constant-buffer member
  // (aggregates as their leaves in order); the result is what the entry
  // stores into its (last) out argument. Anything it cannot run fails the test.
  Components run(const Function &function, const std::map<std::string, Components> &inputs) {
    Outcome outcome = execute(function, byName(inputs));
    EXPECT_NE(outcome.ending, Ending::Unsupported) << outcome.reason;
    const Argument *result = nullptr;
    for (Argument *argument : function.arguments())
      if (argument->isOut())
        result = argument;
    EXPECT_NE(result, nullptr);
    if (!result || outcome.ending == Ending::Unsupported)
      return {};
    return outcome.outputs[nameOf(result)];
  }

  // Once the kills are legalized for the target, a KILLC whose compare sits
  // right before it kills when that compare fails.
  void setKillsLegalized(bool legalized) { killsLegalized_ = legalized; }

  Outcome execute(const Function &function, InputSource inputs) {
    inputs_ = std::move(inputs);
    entry_ = &function;
    Outcome outcome;
    initializeLiterals(*function.module());
    runFunction(function, function.entryBlock()->successor(0));
    outcome.lowPrecision = lowPrecision_;
    outcome.fixedPoint = fixedPoint_;
    if (!unsupported_.empty()) {
      outcome.reason = unsupported_;
      return outcome;
    }
    outcome.ending = discarded_ ? Ending::Discarded : Ending::Returned;
    if (!discarded_)
      for (Argument *argument : function.arguments())
        if (argument->isOut()) {
          outcome.outputs[nameOf(argument)] = cell(argument);
          std::vector<Place> &places = outcome.places[nameOf(argument)];
          if (const PointerType *pointer = Type::asPointer(argument->type()))
            addPlaces(pointer->pointee(), nameOf(argument), places);
        }
    return outcome;
  }

  // The places of a type's components, leaves in depth-first order, under
  // the leaf name `name`.
  static void addPlaces(const Type *type, const std::string &name, std::vector<Place> &places) {
    if (const VectorType *vector = Type::asVector(type)) {
      for (uint32_t j = 0; j < vector->count(); ++j)
        places.push_back({name, j, vector->element()});
      return;
    }
    if (const ArrayType *array = Type::asArray(type)) {
      for (uint32_t i = 0; i < array->elementCount(); ++i)
        addPlaces(array->element(), name + "[" + std::to_string(i) + "]", places);
      return;
    }
    if (const StructType *record = Type::asStruct(type)) {
      for (uint32_t i = 0; i < record->elementCount(); ++i)
        addPlaces(record->elementType(i), name + "." + record->memberName(i), places);
      return;
    }
    for (size_t k = 0; k < flatSize(type); ++k)
      places.push_back({name, uint32_t(k), ElementInvalid});
  }

  // The texture every load reads: a smooth function of the sampler and the
  // coordinates that addresses it, so that coordinates rounded to half give
  // a close result. Level of detail, bias and gradients do not change it.
  static double texel(double sampler, const Components &coordinates, uint32_t component) {
    static const double kWeights[] = {1.7, 2.3, 1.1, 0.9};
    double phase = 0.37 * sampler + 1.3 * component;
    for (size_t i = 0; i < coordinates.size() && i < 4; ++i)
      phase += kWeights[i] * coordinates[i];
    return 0.5 + 0.5 * std::sin(phase);
  }

  // Components a value of the type takes: leaves in depth-first order.
  static size_t flatSize(const Type *type) {
    if (const VectorType *vector = Type::asVector(type))
      return vector->count();
    if (type->isSampler() || type->isPred())
      return 1;
    if (const ArrayType *array = Type::asArray(type))
      return array->elementCount() * flatSize(array->element());
    if (const StructType *record = Type::asStruct(type)) {
      size_t size = 0;
      for (uint32_t i = 0; i < record->elementCount(); ++i)
        size += flatSize(record->elementType(i));
      return size;
    }
    return 0;
  }

private:
  struct Address {
    const Value *variable = nullptr;
    size_t offset = 0;
  };

  static std::string nameOf(const Value *value) { return value->name() ? value->name() : ""; }

  static InputSource byName(const std::map<std::string, Components> &inputs) {
    return [inputs](const Value *variable, uint32_t component) {
      auto found = inputs.find(nameOf(variable));
      if (found == inputs.end() || component >= found->second.size())
        return 0.0;
      return found->second[component];
    };
  }

  bool failed() const { return !unsupported_.empty() || discarded_; }

  void unsupported(const std::string &reason) {
    if (unsupported_.empty())
      unsupported_ = reason;
  }

  static size_t pointeeSize(const Value *pointer) {
    const PointerType *type = Type::asPointer(pointer->type());
    return type ? flatSize(type->pointee()) : 0;
  }

  // A variable's row, filled from the inputs on first use when the variable
  // is an input.
  Components &cell(const Value *variable) {
    auto found = memory_.find(variable);
    if (found != memory_.end())
      return found->second;
    Components &row = memory_[variable];
    row.assign(pointeeSize(variable), 0);
    const auto *argument = dynCast<Argument>(variable);
    bool input = variable->isConstantVariable() || (argument && argument->isIn());
    if (input && inputs_)
      for (uint32_t i = 0; i < row.size(); ++i)
        row[i] = inputs_(variable, i);
    if (input || variable->isSampler())
      nameSamplers(variable, row);
    return row;
  }

  // A uniform sampler reads as a number made from the name of its texture
  // unit binding, which the sampler keeps when "legalize samplers" gives it
  // storage of its own: the same texture before and after, whatever holds it.
  void nameSamplers(const Value *variable, Components &row) {
    const PointerType *pointer = Type::asPointer(variable->type());
    if (!pointer || !pointer->pointee()->containsKind(TypeKind::Sampler))
      return;
    BindingAnnotation *units = bindingListOf(variable);
    if (units && units->bindingKind() != BindingTextureUnit)
      units = nullptr;
    uint32_t sampler = 0;
    for (size_t i = 0; i < row.size(); ++i) {
      const Type *leaf = leafTypeAt(pointer->pointee(), i);
      if (!leaf || !leaf->isSampler())
        continue;
      std::string name = nameOf(variable) + "#" + std::to_string(sampler);
      if (units && sampler < units->count())
        if (const char *unit = static_cast<BindingEntry *>(units->entry(sampler))->name())
          name = unit;
      ++sampler;
      uint64_t h = 1469598103934665603ULL;
      for (char c : name)
        h = (h ^ uint8_t(c)) * 1099511628211ULL;
      row[i] = double(1 + (h >> 7) % 61);
    }
  }

  // The scalar, vector or sampler type that holds flat component `index`.
  static const Type *leafTypeAt(const Type *type, size_t index) {
    const CompositeType *composite = Type::asComposite(type);
    if (!composite || type->isPointer())
      return composite ? nullptr : type;
    for (uint32_t i = 0; i < composite->elementCount(); ++i) {
      const Type *element = composite->elementType(i);
      size_t size = flatSize(element);
      if (index < size)
        return leafTypeAt(element, index);
      index -= size;
    }
    return nullptr;
  }

  // The create-literal-buffer pass moves constant tables into members whose
  // contents are their annotation's entries.
  void initializeLiterals(const Module &module) {
    for (ConstantBuffer *buffer : module.constantBuffers())
      for (ConstantVariable *member : buffer->members()) {
        auto *table =
            static_cast<ConstantArrayAnnotation *>(member->findAnnotation(AnnotationConstantArray));
        if (!table)
          continue;
        Components &row = memory_[member];
        row.clear();
        for (AnnotationEntry *entry = table->first(); entry; entry = entry->next()) {
          if (auto *reals = dynamic_cast<FloatArrayEntry *>(entry))
            for (uint32_t i = 0; i < reals->count(); ++i)
              row.push_back(reals->component(i).toDouble());
          else if (auto *integers = dynamic_cast<IntArrayEntry *>(entry))
            for (uint32_t i = 0; i < integers->count(); ++i)
              row.push_back(integerValue(integers->component(i)));
        }
        row.resize(pointeeSize(member), 0);
      }
  }

  void runFunction(const Function &function, const BasicBlock *block) {
    const BasicBlock *previous = function.entryBlock();
    while (block && block != function.exitBlock() && !failed()) {
      if (++steps_ > kStepLimit) {
        unsupported("more than " + std::to_string(kStepLimit) + " blocks run");
        return;
      }
      const BasicBlock *next = step(*block, previous);
      previous = block;
      block = next;
    }
    if (!block && !failed())
      unsupported("a branch to no block");
  }

  const BasicBlock *step(const BasicBlock &block, const BasicBlock *previous) {
    enterPhis(block, previous);
    for (const Instruction *instruction : block.instructions()) {
      if (failed())
        return nullptr;
      switch (instruction->opcode()) {
      case OpPhi:
        continue;
      case OpBr:
        return block.successor(0);
      case OpBrc:
        return block.successor(predicate(instruction->operand(0)) ? 0 : 1);
      case OpRet:
        return block.parent()->exitBlock();
      case OpKill:
        discarded_ = true;
        return nullptr;
      case OpKillc:
        if (predicate(instruction->operand(0)) != killsOnFailedCompare(*instruction)) {
          discarded_ = true;
          return nullptr;
        }
        return block.successor(1);
      default:
        execute(*instruction);
      }
    }
    if (!failed())
      unsupported("a block without a terminator");
    return nullptr;
  }

  bool killsOnFailedCompare(const Instruction &kill) const {
    const Instruction *compare = kill.previous();
    return killsLegalized_ && compare && compare == kill.operand(0) && compare->opcode() == OpCmp;
  }

  // A block's PHIs take the values their operands had when the branch from
  // the predecessor left it, all at once.
  void enterPhis(const BasicBlock &block, const BasicBlock *previous) {
    std::vector<std::pair<const Value *, Components>> entered;
    std::vector<std::pair<const Value *, Components>> carried;
    for (const Instruction *instruction : block.instructions()) {
      if (instruction->opcode() != OpPhi)
        break;
      uint32_t from = 0;
      while (from < block.predecessorCount() && block.predecessor(from) != previous)
        ++from;
      if (from == block.predecessorCount() || from >= instruction->operandCount()) {
        unsupported("a PHI without an operand for the block it was entered from");
        return;
      }
      entered.emplace_back(instruction, value(instruction->operand(from)));
      const Components *shadow = shadowOf(instruction->operand(from));
      carried.emplace_back(instruction, shadow ? *shadow : Components());
    }
    for (auto &[phi, components] : entered)
      values_[phi] = std::move(components);
    for (auto &[phi, shadow] : carried)
      setShadow(phi, std::move(shadow));
  }

  // The float values that a half texture read keeps while they are only
  // moved (SHUF, PHI, the arms of a CMOV, INSCOEFF and EXTRCOEFF, stores and
  // loads, a call's copies): a widening to float reads them, every other
  // use the half value. A component without one is NaN.
  const Components *shadowOf(const Value *value) const {
    auto found = shadows_.find(value);
    return found == shadows_.end() ? nullptr : &found->second;
  }
  void setShadow(const Value *value, Components shadow) {
    bool any = std::any_of(shadow.begin(), shadow.end(), [](double x) { return !std::isnan(x); });
    if (any)
      shadows_[value] = std::move(shadow);
    else
      shadows_.erase(value);
  }
  static double shadowAt(const Components *shadow, size_t j) {
    return shadow && j < shadow->size() ? (*shadow)[j] : NAN;
  }

  Address address(const Value *pointer) {
    if (auto found = addresses_.find(pointer); found != addresses_.end())
      return found->second;
    return {pointer, 0};
  }

  // A constant's components by its type: a signed element reads sign-extended.
  static double integerValue(const FixedInt &integer) {
    return integer.isSigned() ? double(integer.signExtended()) : double(integer.value());
  }

  // A constant's components are made once; a missing value reads as zeros.
  // An empty slot (a PHI input on a path where the variable was never set)
  // makes the run unsupported.
  const Components &value(const Value *operand) {
    if (!operand) {
      unsupported("an undefined operand");
      return undefined_;
    }
    if (auto found = values_.find(operand); found != values_.end())
      return found->second;
    Components &out = values_[operand];
    if (const auto *ints = dynCast<IntConstant>(operand)) {
      const VectorType *type = Type::asVector(ints->type());
      bool isSigned = type && isSignedElement(type->element());
      for (uint32_t i = 0; i < ints->componentCount(); ++i) {
        const FixedInt *component = ints->component(i);
        out.push_back(isSigned ? double(component->signExtended()) : double(component->value()));
      }
    } else if (const auto *floats = dynCast<FloatConstant>(operand)) {
      for (uint32_t i = 0; i < floats->componentCount(); ++i)
        out.push_back(floats->component(i)->toDouble());
    } else {
      unsupported(std::string("an operand with no value: ") + nameOf(operand));
      out.assign(4, 0);
    }
    return out;
  }

  // Component j of an operand; a missing one makes the run unsupported.
  double component(const Components &components, size_t j) {
    if (j < components.size())
      return components[j];
    unsupported("a component beyond its operand's width");
    return 0;
  }

  bool predicate(const Value *operand) { return component(value(operand), 0) != 0; }

  static bool compare(CompareCondition condition, double a, double b) {
    switch (condition) {
    case CondEq:
      return a == b;
    case CondNe:
      return a != b;
    case CondLt:
      return a < b;
    case CondGt:
      return a > b;
    case CondLe:
      return a <= b;
    case CondGe:
      return a >= b;
    }
    return false;
  }

  // FRC keeps its operand's sign, as the folder's does.
  double unary(Opcode opcode, ElementType element, double x) {
    switch (opcode) {
    case OpNeg:
      return -x;
    case OpAbs:
      return std::fabs(x);
    case OpFrc: {
      double whole = 0;
      return std::modf(x, &whole);
    }
    case OpFlr:
      return std::floor(x);
    case OpRcp:
      return 1 / x;
    case OpRsq:
      return 1 / std::sqrt(x);
    case OpSin:
      return std::sin(x);
    case OpCos:
      return std::cos(x);
    case OpExp2:
      return std::exp2(x);
    case OpLog2:
      return std::log2(x);
    case OpNot:
      if (element == ElementBool)
        return x == 0 ? 1 : 0;
      return double(~int64_t(x));
    default:
      unsupported(std::string("no evaluation for ") + opcodeName(opcode));
      return 0;
    }
  }

  // In the element's width; the right shift is logical, as the folder's is.
  static double shift(Opcode opcode, ElementType element, double x, double count) {
    uint32_t bits = integerElementBits(element);
    uint64_t mask = bits >= 64 ? ~uint64_t(0) : (uint64_t(1) << bits) - 1;
    uint64_t pattern = uint64_t(int64_t(x)) & mask;
    uint64_t by = uint64_t(count) & 63;
    pattern = (opcode == OpShl ? pattern << by : pattern >> by) & mask;
    if (isSignedElement(element) && bits < 64 && (pattern >> (bits - 1)) != 0)
      return double(int64_t(pattern) - int64_t(uint64_t(1) << bits));
    return double(pattern);
  }

  // A result as its format holds it: reals rounded through the folder's own
  // conversions, integers wrapped to their width, booleans 0 or 1.
  double round(ElementType element, double x) {
    if (element == ElementInvalid)
      return x;
    if (isFloatElement(element)) {
      if (element == ElementFp16 || element == ElementFx10)
        lowPrecision_ = true;
      if (element == ElementFx10)
        fixedPoint_ = true;
      return ConstantValue::fromDouble(floatFormatOfElement(element), x).toDouble();
    }
    if (element == ElementBool)
      return x != 0 ? 1 : 0;
    if (std::isnan(x) || std::isinf(x))
      return 0;
    uint32_t bits = integerElementBits(element);
    if (bits >= 64)
      return std::trunc(x);
    // Reduced into the range of int64_t first: converting a double at or
    // past 2^63 is undefined. The steps are exact at these magnitudes.
    double reduced = std::trunc(std::fmod(x, 18446744073709551616.0));
    if (reduced >= 9223372036854775808.0)
      reduced -= 18446744073709551616.0;
    else if (reduced < -9223372036854775808.0)
      reduced += 18446744073709551616.0;
    uint64_t pattern = uint64_t(int64_t(reduced)) & ((uint64_t(1) << bits) - 1);
    if (isSignedElement(element) && (pattern >> (bits - 1)) != 0)
      return double(int64_t(pattern) - int64_t(uint64_t(1) << bits));
    return double(pattern);
  }

  void execute(const Instruction &instruction) {
    uint32_t count = 0;
    ElementType element = ElementInvalid;
    if (const VectorType *vector = Type::asVector(instruction.type())) {
      count = vector->count();
      element = vector->element();
    }
    // An instruction in a loop runs again: its last round's value goes.
    pendingShadow_.clear();
    Components out = evaluate(instruction, count, element);
    if (failed())
      return;
    setShadow(&instruction, std::move(pendingShadow_));
    pendingShadow_.clear();
    if (count != 0) {
      out.resize(count, 0);
      for (double &x : out)
        x = round(element, x);
    }
    values_[&instruction] = std::move(out);
  }

  Components evaluate(const Instruction &instruction, uint32_t count, ElementType element) {
    Components out;
    switch (instruction.opcode()) {
    case OpInsta:
      // A new variable each time it runs.
      memory_[&instruction].assign(pointeeSize(&instruction), 0);
      memoryShadows_.erase(&instruction);
      return out;
    case OpGetElemPtr:
      elementAddress(instruction);
      return out;
    case OpLd: {
      Address from = address(instruction.operand(0));
      const Components &row = cell(from.variable);
      size_t size = flatSize(instruction.type());
      if (from.offset + size > row.size()) {
        unsupported("a load beyond its variable");
        return out;
      }
      if (auto kept = memoryShadows_.find(from.variable); kept != memoryShadows_.end())
        pendingShadow_.assign(kept->second.begin() + from.offset,
                              kept->second.begin() + from.offset + size);
      return Components(row.begin() + from.offset, row.begin() + from.offset + size);
    }
    case OpSt: {
      const Components &stored = value(instruction.operand(0));
      Address to = address(instruction.operand(1));
      Components &row = cell(to.variable);
      size_t size = std::min(stored.size(), pointeeSize(instruction.operand(1)));
      if (to.offset + size > row.size()) {
        unsupported("a store beyond its variable");
        return out;
      }
      std::copy(stored.begin(), stored.begin() + size, row.begin() + to.offset);
      const Components *shadow = shadowOf(instruction.operand(0));
      auto kept = memoryShadows_.find(to.variable);
      if (shadow && kept == memoryShadows_.end())
        kept = memoryShadows_.emplace(to.variable, Components(row.size(), NAN)).first;
      if (kept != memoryShadows_.end())
        for (size_t k = 0; k < size; ++k)
          kept->second[to.offset + k] = shadowAt(shadow, k);
      return out;
    }
    case OpCall:
      call(static_cast<const CallInstruction &>(instruction));
      return out;
    case OpShuf: {
      const auto &shuffle = static_cast<const ShuffleInstruction &>(instruction);
      for (uint32_t j = 0; j < count; ++j) {
        const ShuffleSelection &selection = shuffle.selection(j);
        out.push_back(component(value(shuffle.operand(selection.operand)), selection.component));
        pendingShadow_.push_back(
            shadowAt(shadowOf(shuffle.operand(selection.operand)), selection.component));
      }
      return out;
    }
    case OpConv:
      if (static_cast<const ConvertInstruction &>(instruction).isReinterpret()) {
        unsupported("a reinterpreting conversion");
        return out;
      }
      out = value(instruction.operand(0));
      out.resize(count);
      if (!isFloatElement(element) && element != ElementBool)
        for (double &x : out)
          x = std::trunc(x);
      // A widening to float reads what a half texture read keeps.
      if (element == ElementFp32)
        if (const Components *shadow = shadowOf(instruction.operand(0)))
          for (uint32_t j = 0; j < count; ++j)
            if (!std::isnan(shadowAt(shadow, j)))
              out[j] = (*shadow)[j];
      return out;
    case OpCmov: {
      const auto &move = static_cast<const CondMoveInstruction &>(instruction);
      const Components &a = value(move.operand(0)), &b = value(move.operand(1));
      const Components &t = value(move.operand(2)), &f = value(move.operand(3));
      for (uint32_t j = 0; j < count; ++j) {
        bool holds = compare(move.condition(), component(a, j), component(b, j));
        out.push_back(holds ? component(t, j) : component(f, j));
        pendingShadow_.push_back(shadowAt(shadowOf(move.operand(holds ? 2 : 3)), j));
      }
      return out;
    }
    case OpCmp: {
      const auto &test = static_cast<const CompareInstruction &>(instruction);
      bool holds = compare(test.condition(), component(value(test.operand(0)), 0),
                           component(value(test.operand(1)), 0));
      if (test.operandCount() == 3) {
        bool other = predicate(test.operand(2));
        holds = test.combineOperator() == CombineAnd ? holds && other : holds || other;
      }
      return {holds ? 1.0 : 0.0};
    }
    case OpInsCoeff: {
      out = value(instruction.operand(0));
      out.resize(count);
      double at = component(value(instruction.operand(2)), 0);
      if (at < 0 || at >= count) {
        unsupported("a coefficient index out of bounds");
        return out;
      }
      out[size_t(at)] = component(value(instruction.operand(1)), 0);
      for (uint32_t j = 0; j < count; ++j)
        pendingShadow_.push_back(j == uint32_t(at) ? shadowAt(shadowOf(instruction.operand(1)), 0)
                                                   : shadowAt(shadowOf(instruction.operand(0)), j));
      return out;
    }
    case OpExtrCoeff: {
      const Components &from = value(instruction.operand(0));
      double at = component(value(instruction.operand(1)), 0);
      if (at < 0 || at >= double(from.size())) {
        unsupported("a coefficient index out of bounds");
        return out;
      }
      pendingShadow_.push_back(shadowAt(shadowOf(instruction.operand(0)), size_t(at)));
      return {from[size_t(at)]};
    }
    case OpNeg:
    case OpAbs:
    case OpFrc:
    case OpFlr:
    case OpRcp:
    case OpRsq:
    case OpSin:
    case OpCos:
    case OpExp2:
    case OpLog2:
    case OpNot:
      for (double x : value(instruction.operand(0)))
        out.push_back(unary(instruction.opcode(), element, x));
      return out;
    case OpNrm: {
      Components x = value(instruction.operand(0));
      x.resize(count);
      double sum = 0;
      for (double c : x)
        sum += c * c;
      for (double c : x)
        out.push_back(c / std::sqrt(sum));
      return out;
    }
    case OpDot2:
    case OpDot3:
    case OpDot4: {
      const Components &a = value(instruction.operand(0)), &b = value(instruction.operand(1));
      double sum = 0;
      for (uint32_t j = 0; j < uint32_t(instruction.opcode() - OpDot2 + 2); ++j)
        sum += component(a, j) * component(b, j);
      out.assign(count, sum);
      return out;
    }
    case OpAdd:
    case OpSub:
    case OpMul:
    case OpDiv:
    case OpMod:
    case OpMin:
    case OpMax:
    case OpAnd:
    case OpOr:
    case OpXor:
    case OpShl:
    case OpShr: {
      const Components &a = value(instruction.operand(0)), &b = value(instruction.operand(1));
      for (uint32_t j = 0; j < count; ++j)
        out.push_back(binary(instruction.opcode(), element, component(a, j), component(b, j)));
      return out;
    }
    case OpTexld:
    case OpTexldb:
    case OpTexldr:
    case OpTexldg:
    case OpTexldp:
      return textureLoad(static_cast<const TextureLoadInstruction &>(instruction), count);
    case OpIntrin:
      return intrinsic(static_cast<const IntrinsicInstruction &>(instruction), count);
    default:
      unsupported(std::string("no evaluation for ") + opcodeName(instruction.opcode()));
      return out;
    }
  }

  double binary(Opcode opcode, ElementType element, double x, double y) {
    bool integer = !isFloatElement(element);
    switch (opcode) {
    case OpAdd:
      return x + y;
    case OpSub:
      return x - y;
    case OpMul:
      return x * y;
    case OpDiv:
      if (integer && y == 0) {
        unsupported("an integer division by zero");
        return 0;
      }
      return integer ? std::trunc(x / y) : x / y;
    case OpMod:
      if (integer && y == 0) {
        unsupported("an integer division by zero");
        return 0;
      }
      // The remainder of truncated division: the dividend's sign.
      return std::fmod(x, y);
    case OpMin:
      return minimumNumber(x, y);
    case OpMax:
      return maximumNumber(x, y);
    case OpAnd:
      return double(int64_t(x) & int64_t(y));
    case OpXor:
      return double(int64_t(x) ^ int64_t(y));
    case OpOr:
      return double(int64_t(x) | int64_t(y));
    default:
      return shift(opcode, element, x, y);
    }
  }

  // Offsets through the pointer, then through arrays and structs.
  void elementAddress(const Instruction &instruction) {
    Address base = address(instruction.operand(0));
    const Type *type = instruction.operand(0)->type();
    for (uint32_t i = 1; i < instruction.operandCount(); ++i) {
      int64_t index = 0;
      if (!constantIndexValue(instruction.operand(i), &index))
        index = int64_t(component(value(instruction.operand(i)), 0));
      const CompositeType *composite = Type::asComposite(type);
      if (!composite || index < 0 ||
          (!type->isPointer() && uint64_t(index) >= composite->elementCount())) {
        unsupported("an element index out of bounds");
        return;
      }
      if (const StructType *record = Type::asStruct(type)) {
        for (uint32_t k = 0; k < uint32_t(index); ++k)
          base.offset += flatSize(record->elementType(k));
        type = record->elementType(uint32_t(index));
      } else {
        type = composite->elementType(0);
        base.offset += size_t(index) * flatSize(type);
      }
    }
    addresses_[&instruction] = base;
  }

  // An `in` argument gets a private copy, as the inliner gives it when the
  // callee may write it; the others are the caller's variables themselves.
  void call(const CallInstruction &instruction) {
    const Function *callee = instruction.getCalledFunction();
    if (!callee || instruction.operandCount() != callee->argumentCount()) {
      unsupported("a call to an unknown function");
      return;
    }
    if (++depth_ > kDepthLimit) {
      unsupported("calls nested too deep");
      return;
    }
    uint32_t i = 0;
    for (Argument *argument : callee->arguments()) {
      Address bound = address(instruction.operand(i++));
      if (argument->flags() & (ArgumentOut | ArgumentThis)) {
        addresses_[argument] = bound;
        continue;
      }
      const Components &row = cell(bound.variable);
      size_t size = pointeeSize(argument);
      if (bound.offset + size > row.size()) {
        unsupported("an argument beyond its variable");
        return;
      }
      memory_[argument] = Components(row.begin() + bound.offset, row.begin() + bound.offset + size);
      memoryShadows_.erase(argument);
      if (auto kept = memoryShadows_.find(bound.variable); kept != memoryShadows_.end())
        memoryShadows_[argument] = Components(kept->second.begin() + bound.offset,
                                              kept->second.begin() + bound.offset + size);
      addresses_.erase(argument);
    }
    runFunction(*callee, callee->entryBlock()->successor(0));
    --depth_;
  }

  Components textureLoad(const TextureLoadInstruction &load, uint32_t count) {
    const SamplerType *sampler = Type::asSampler(load.operand(0)->type());
    if (!sampler) {
      unsupported("a texture load without a sampler");
      return {};
    }
    Components coordinates = value(load.operand(1));
    size_t used = samplerCoordinateCount(sampler->dimension()) + (load.isPcf() ? 1 : 0);
    if (load.opcode() == OpTexldp) {
      double w = component(coordinates, coordinates.size() - 1);
      for (double &c : coordinates)
        c /= w;
    }
    coordinates.resize(std::min(used, coordinates.size()));
    double id = component(value(load.operand(0)), 0);
    Components out;
    // A shadow compare gives one value, in every component.
    for (uint32_t j = 0; j < count; ++j)
      out.push_back(texel(id, coordinates, load.isPcf() ? 0 : j));
    // A read whose result the source does not fix is made in float where
    // it is widened to float: its float value goes with the half one.
    const VectorType *type = Type::asVector(load.type());
    if (type && !load.isExplicit() && isFloatElement(type->element()) &&
        type->element() != ElementFp32)
      for (double x : out)
        pendingShadow_.push_back(
            ConstantValue::fromDouble(floatFormatOfElement(ElementFp32), x).toDouble());
    return out;
  }

  Components intrinsic(const IntrinsicInstruction &instruction, uint32_t count) {
    uint32_t index = instruction.intrinsicIndex();
    auto operand = [&](uint32_t i) {
      if (i < instruction.operandCount())
        return value(instruction.operand(i));
      unsupported("an intrinsic without its operand");
      return Components(4, 0);
    };
    Components out;
    if (index >= IntrinsicMin && index < IntrinsicPixelX) {
      Components a = operand(0), b = operand(1);
      for (uint32_t j = 0; j < count; ++j)
        out.push_back(index < IntrinsicMax ? std::min(component(a, j), component(b, j))
                                           : std::max(component(a, j), component(b, j)));
      return out;
    }
    if (index >= IntrinsicU8ToFloatScale && index < IntrinsicMulSat)
      return scaled(instruction, operand(0));
    if (index >= IntrinsicMulSat && index < IntrinsicExprBarrier) {
      Components a = operand(0), b = operand(1);
      for (uint32_t j = 0; j < count; ++j) {
        double x = index < IntrinsicAddSat ? component(a, j) * component(b, j)
                                           : component(a, j) + component(b, j);
        out.push_back(std::clamp(x, 0.0, 1.0));
      }
      return out;
    }
    if (index >= IntrinsicExprBarrier && index < IntrinsicExprBarrier + 8)
      return operand(0);
    if (index == IntrinsicBackfaceControl)
      return {facing() ? 0.0 : 1.0};
    unsupported("no evaluation for intrinsic " + std::to_string(index));
    return out;
  }

  // The scaling conversions: the integer over its type's largest value.
  Components scaled(const IntrinsicInstruction &instruction, Components x) {
    const VectorType *source = Type::asVector(instruction.operand(0)->type());
    const std::map<ElementType, double> ranges = {
        {ElementUint8, 255}, {ElementUint16, 65535}, {ElementInt8, 127}, {ElementInt16, 32767}};
    auto range = source ? ranges.find(source->element()) : ranges.end();
    if (range == ranges.end()) {
      unsupported("a scaling conversion of another type");
      return {};
    }
    for (double &c : x)
      c /= range->second;
    return x;
  }

  // Front facing when the entry's FACE varying is positive.
  bool facing() {
    for (Argument *argument : entry_->arguments()) {
      BindingAnnotation *bindings = bindingListOf(argument);
      auto *first = bindings ? static_cast<const BindingEntry *>(bindings->first()) : nullptr;
      if (first && first->isVarying() && first->semantic() == VaryingSemanticFace)
        return component(cell(argument), 0) > 0;
    }
    unsupported("a face test without a FACE varying");
    return true;
  }

  // Far more than any shader that ends runs; a loop that never ends stops here.
  static constexpr uint64_t kStepLimit = 20000;
  static constexpr uint32_t kDepthLimit = 64;

  InputSource inputs_;
  const Function *entry_ = nullptr;
  // Unordered maps keep their elements in place, so a value read by
  // reference stays valid while others are added.
  std::unordered_map<const Value *, Components> values_;
  std::unordered_map<const Value *, Address> addresses_;
  std::unordered_map<const Value *, Components> memory_;
  std::unordered_map<const Value *, Components> shadows_;
  std::unordered_map<const Value *, Components> memoryShadows_;
  Components pendingShadow_;
  std::string unsupported_;
  Components undefined_ = Components(4, 0);
  bool discarded_ = false;
  bool killsLegalized_ = false;
  bool lowPrecision_ = false;
  bool fixedPoint_ = false;
  uint64_t steps_ = 0;
  uint32_t depth_ = 0;
};

} // namespace shadelint::irtest
