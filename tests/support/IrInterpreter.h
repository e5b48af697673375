#pragma once

#include "ir/BasicBlock.h"
#include "ir/Constant.h"
#include "ir/Function.h"
#include "ir/Instruction.h"
#include "ir/Module.h"
#include "ir/Storage.h"
#include "target/IntrinsicRecord.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace shadelint::irtest {

// Runs a function's code on known inputs, so a test checks what the IR
// computes rather than its instruction shapes: after IR generation, or
// before and after a pass, comparing the two. Handles memory, branches,
// PHIs and what operators, conversions and constructors emit; anything else
// fails the test.
class IrInterpreter {
public:
  using Components = std::vector<double>;

  // Inputs by the name of an argument or of a constant-buffer member; the
  // result is what the entry stores into its return argument.
  Components run(const Function &function, const std::map<std::string, Components> &inputs) {
    auto give = [&](const Value *input) {
      if (auto found = inputs.find(input->name() ? input->name() : ""); found != inputs.end())
        memory_[{input, {}}] = found->second;
    };
    for (Argument *argument : function.arguments())
      give(argument);
    for (ConstantBuffer *buffer : function.module()->constantBuffers())
      for (ConstantVariable *member : buffer->members())
        give(member);
    const BasicBlock *block = function.entryBlock()->successor(0);
    const Argument *result = nullptr;
    for (Argument *argument : function.arguments())
      if (argument->isOut())
        result = argument;
    previous_ = function.entryBlock();
    for (unsigned steps = 0; block && block != function.exitBlock() && steps < 1000; ++steps) {
      const BasicBlock *next = step(*block);
      previous_ = block;
      block = next;
    }
    EXPECT_NE(result, nullptr);
    return result ? memory_[{result, {}}] : Components{};
  }

private:
  using Address = std::pair<const Value *, std::vector<int64_t>>;

  const BasicBlock *step(const BasicBlock &block) {
    enterPhis(block);
    for (const Instruction *instruction : block.instructions()) {
      switch (instruction->opcode()) {
      case OpPhi:
        continue;
      case OpBr:
        return block.successor(0);
      case OpBrc:
        return block.successor(predicates_[instruction->operand(0)] ? 0 : 1);
      case OpRet:
        return nullptr;
      default:
        execute(*instruction);
      }
    }
    ADD_FAILURE() << "a block without a terminator";
    return nullptr;
  }

  // A block's PHIs take the values their operands had when the branch from
  // the predecessor left it, all at once.
  void enterPhis(const BasicBlock &block) {
    std::vector<std::pair<const Value *, Components>> entered;
    for (const Instruction *instruction : block.instructions()) {
      if (instruction->opcode() != OpPhi)
        break;
      uint32_t from = 0;
      while (from < block.predecessorCount() && block.predecessor(from) != previous_)
        ++from;
      if (from == block.predecessorCount() || from >= instruction->operandCount()) {
        ADD_FAILURE() << "a PHI without an operand for the block it was entered from";
        continue;
      }
      entered.emplace_back(instruction, value(instruction->operand(from)));
    }
    for (auto &[phi, components] : entered)
      values_[phi] = std::move(components);
  }

  Address address(const Value *pointer) {
    if (auto found = addresses_.find(pointer); found != addresses_.end())
      return found->second;
    return {pointer, {}};
  }

  Components value(const Value *operand) {
    Components out;
    if (const auto *ints = dynCast<IntConstant>(operand)) {
      for (uint32_t i = 0; i < ints->componentCount(); ++i)
        out.push_back(ints->component(i)->isSigned() ? ints->component(i)->signExtended()
                                                     : ints->component(i)->value());
      return out;
    }
    if (const auto *floats = dynCast<FloatConstant>(operand)) {
      for (uint32_t i = 0; i < floats->componentCount(); ++i)
        out.push_back(floats->component(i)->toDouble());
      return out;
    }
    auto found = values_.find(operand);
    if (found == values_.end())
      ADD_FAILURE() << "an operand with no value";
    return found == values_.end() ? Components(4, 0) : found->second;
  }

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
  static double unary(Opcode opcode, double x) {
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
    default:
      ADD_FAILURE() << "no evaluation for " << opcodeName(opcode);
      return 0;
    }
  }

  // In the element's width; the right shift is logical, as the folder's is.
  static double shift(Opcode opcode, ElementType element, double x, double count) {
    uint32_t bits = integerElementBits(element);
    uint64_t mask = bits >= 64 ? ~uint64_t(0) : (uint64_t(1) << bits) - 1;
    uint64_t pattern = uint64_t(int64_t(x)) & mask;
    pattern = (opcode == OpShl ? pattern << uint64_t(count) : pattern >> uint64_t(count)) & mask;
    if (isSignedElement(element) && bits < 64 && (pattern >> (bits - 1)) != 0)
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
    Components &out = values_[&instruction];
    out.clear();
    switch (instruction.opcode()) {
    case OpInsta:
      return;
    case OpGetElemPtr: {
      Address base = address(instruction.operand(0));
      // The first index steps through the pointer.
      for (uint32_t i = 2; i < instruction.operandCount(); ++i) {
        int64_t index = 0;
        if (!constantIndexValue(instruction.operand(i), &index))
          index = int64_t(value(instruction.operand(i)).at(0));
        base.second.push_back(index);
      }
      addresses_[&instruction] = base;
      return;
    }
    case OpLd:
      out = memory_[address(instruction.operand(0))];
      out.resize(count, 0);
      return;
    case OpSt: {
      Components stored = value(instruction.operand(0));
      const auto *pointer = Type::asPointer(instruction.operand(1)->type());
      const VectorType *slot = pointer ? Type::asVector(pointer->pointee()) : nullptr;
      if (slot)
        stored.resize(slot->count());
      memory_[address(instruction.operand(1))] = stored;
      return;
    }
    case OpShuf: {
      const auto &shuffle = static_cast<const ShuffleInstruction &>(instruction);
      for (uint32_t j = 0; j < count; ++j)
        out.push_back(value(shuffle.operand(shuffle.selection(j).operand))
                          .at(shuffle.selection(j).component));
      return;
    }
    case OpConv:
      EXPECT_FALSE(static_cast<const ConvertInstruction &>(instruction).isReinterpret());
      out = value(instruction.operand(0));
      out.resize(count);
      if (!isFloatElement(element))
        for (double &x : out)
          x = std::trunc(x);
      return;
    case OpCmov: {
      const auto &move = static_cast<const CondMoveInstruction &>(instruction);
      Components a = value(move.operand(0)), b = value(move.operand(1));
      Components t = value(move.operand(2)), f = value(move.operand(3));
      for (uint32_t j = 0; j < count; ++j)
        out.push_back(compare(move.condition(), a.at(j), b.at(j)) ? t.at(j) : f.at(j));
      return;
    }
    case OpCmp: {
      const auto &test = static_cast<const CompareInstruction &>(instruction);
      predicates_[&instruction] =
          compare(test.condition(), value(test.operand(0)).at(0), value(test.operand(1)).at(0));
      return;
    }
    case OpInsCoeff:
      out = value(instruction.operand(0));
      out.resize(count);
      out.at(size_t(value(instruction.operand(2)).at(0))) = value(instruction.operand(1)).at(0);
      return;
    case OpExtrCoeff:
      out = {value(instruction.operand(0)).at(size_t(value(instruction.operand(1)).at(0)))};
      return;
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
      for (double x : value(instruction.operand(0)))
        out.push_back(unary(instruction.opcode(), x));
      out.resize(count);
      return;
    case OpNrm: {
      Components x = value(instruction.operand(0));
      x.resize(count);
      double sum = 0;
      for (double c : x)
        sum += c * c;
      for (double c : x)
        out.push_back(c / std::sqrt(sum));
      return;
    }
    case OpDot2:
    case OpDot3:
    case OpDot4: {
      Components a = value(instruction.operand(0)), b = value(instruction.operand(1));
      double sum = 0;
      for (uint32_t j = 0; j < uint32_t(instruction.opcode() - OpDot2 + 2); ++j)
        sum += a.at(j) * b.at(j);
      out.assign(count, sum);
      return;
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
      Components a = value(instruction.operand(0)), b = value(instruction.operand(1));
      for (uint32_t j = 0; j < count; ++j) {
        double x = a.at(j), y = b.at(j);
        switch (instruction.opcode()) {
        case OpAdd:
          out.push_back(x + y);
          break;
        case OpSub:
          out.push_back(x - y);
          break;
        case OpMul:
          out.push_back(x * y);
          break;
        case OpDiv:
          out.push_back(isFloatElement(element) ? x / y : std::trunc(x / y));
          break;
        case OpMod:
          // The remainder of truncated division: the dividend's sign.
          out.push_back(std::fmod(x, y));
          break;
        case OpMin:
          out.push_back(std::min(x, y));
          break;
        case OpMax:
          out.push_back(std::max(x, y));
          break;
        case OpAnd:
          out.push_back(double(int64_t(x) & int64_t(y)));
          break;
        case OpXor:
          out.push_back(double(int64_t(x) ^ int64_t(y)));
          break;
        case OpShl:
        case OpShr:
          out.push_back(shift(instruction.opcode(), element, x, y));
          break;
        default:
          out.push_back(double(int64_t(x) | int64_t(y)));
        }
      }
      return;
    }
    case OpIntrin:
      out = intrinsic(static_cast<const IntrinsicInstruction &>(instruction));
      return;
    default:
      ADD_FAILURE() << "no evaluation for " << opcodeName(instruction.opcode());
    }
  }

  // The scaling conversions: the integer over its type's largest value.
  Components intrinsic(const IntrinsicInstruction &instruction) {
    uint32_t index = instruction.intrinsicIndex();
    const VectorType *source = Type::asVector(instruction.operand(0)->type());
    const std::map<ElementType, double> ranges = {
        {ElementUint8, 255}, {ElementUint16, 65535}, {ElementInt8, 127}, {ElementInt16, 32767}};
    auto range = source ? ranges.find(source->element()) : ranges.end();
    if (index < IntrinsicU8ToFloatScale || index >= IntrinsicMulSat || range == ranges.end()) {
      ADD_FAILURE() << "no evaluation for intrinsic " << index;
      return {};
    }
    Components out = value(instruction.operand(0));
    out.resize(Type::asVector(instruction.type())->count());
    for (double &x : out)
      x /= range->second;
    return out;
  }

  std::map<const Value *, Components> values_;
  std::map<const Value *, bool> predicates_;
  std::map<const Value *, Address> addresses_;
  std::map<Address, Components> memory_;
  const BasicBlock *previous_ = nullptr;
};

} // namespace shadelint::irtest
