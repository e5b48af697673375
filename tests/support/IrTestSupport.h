#pragma once

#include "ir/BasicBlock.h"
#include "ir/Constant.h"
#include "ir/Function.h"
#include "ir/IRBuilder.h"
#include "ir/Instruction.h"
#include "ir/Module.h"
#include "ir/Type.h"
#include "support/StringOutputStream.h"
#include "target/Profile.h"
#include "target/TargetDescription.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace shadelint::irtest {

// The text a value prints.
inline std::string printed(const Value *value, uint32_t indent = 0, bool shortForm = false) {
  StringOutputStream stream;
  value->print(stream, indent, shortForm);
  return std::string(stream.text(), stream.length());
}

inline std::string printed(const Type *type) {
  StringOutputStream stream;
  type->print(stream);
  return std::string(stream.text(), stream.length());
}

// "%7": how a value is named in printed IR.
inline std::string id(const Value *value) { return "%" + std::to_string(value->id()); }

// Lists of what a block or instruction holds, for comparing in one go.
inline std::vector<Instruction *> instructionsOf(const BasicBlock *block) {
  std::vector<Instruction *> list;
  for (Instruction *instruction : block->instructions())
    list.push_back(instruction);
  return list;
}

inline std::vector<Value *> operandsOf(const Instruction *instruction) {
  std::vector<Value *> list;
  for (uint32_t i = 0; i < instruction->operandCount(); ++i)
    list.push_back(instruction->operand(i));
  return list;
}

inline std::vector<BasicBlock *> predecessorsOf(const BasicBlock *block) {
  std::vector<BasicBlock *> list;
  for (uint32_t i = 0; i < block->predecessorCount(); ++i)
    list.push_back(block->predecessor(i));
  return list;
}

inline std::vector<BasicBlock *> successorsOf(const BasicBlock *block) {
  std::vector<BasicBlock *> list;
  for (uint32_t i = 0; i < block->successorCount(); ++i)
    list.push_back(block->successor(i));
  return list;
}

// A module for the shipped target and (by default) fragment profile with one entry
// function whose entry block leads to a body block.
class IrFixture : public ::testing::Test {
protected:
  void SetUp() override {
    target = createTarget(0);
    module = Module::create(target.get(), profile, 0, nullptr);
    function = Function::create(module.get(), "main", FunctionEntry, nullptr, SourceLocation{});
  }
  void TearDown() override {
    function = nullptr;
    module.reset();
  }

  const VectorType *vec(ElementType element, uint32_t count) {
    return getVectorType(element, count);
  }
  const VectorType *fp32(uint32_t count) { return vec(ElementFp32, count); }
  const PointerType *ptr(const Type *pointee, AddressSpace space = AddressSpaceLocal) {
    return getPointerType(pointee, space, 0);
  }
  BasicBlock *newBlock(const char *name = nullptr) {
    return BasicBlock::create(function, name, SourceLocation{});
  }
  // A local slot of the type in `block`.
  InstaInstruction *slot(BasicBlock *block, const Type *type) {
    return IRBuilder::atEnd(block).insta(ptr(type), SourceLocation{});
  }
  // A load of the type from a fresh slot in `block`: a value of that type.
  LoadInstruction *valueOf(BasicBlock *block, const Type *type) {
    InstaInstruction *storage = slot(block, type);
    LoadInstruction *load = IRBuilder::atEnd(block).load(type, storage, SourceLocation{});
    return load;
  }
  Constant *floats(std::initializer_list<double> values, FloatKind kind = FloatKindFloat) {
    ConstantValue components[4];
    uint32_t n = 0;
    for (double v : values)
      components[n++] = ConstantValue::fromDouble(kind, v);
    return getFloatConstant(module.get(), components, n);
  }
  Constant *ints(std::initializer_list<int32_t> values, uint32_t width = 32, bool isSigned = true) {
    FixedInt components[4];
    uint32_t n = 0;
    for (int32_t v : values) {
      if (isSigned)
        components[n++].setSigned(width, uint32_t(v));
      else
        components[n++].setUnsigned(width, uint32_t(v));
    }
    return getIntConstant(module.get(), components, n);
  }

  // A fixture may pick the vertex profile before SetUp.
  const ProfileDescriptor *profile = fragmentProfile();
  std::unique_ptr<TargetDescription> target;
  ModuleRef module;
  Function *function = nullptr;
};

} // namespace shadelint::irtest
