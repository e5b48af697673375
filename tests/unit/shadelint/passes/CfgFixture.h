#pragma once

#include "IrTestSupport.h"
#include "TestSupport.h"

#include "ir/IRBuilder.h"
#include "ir/BasicBlock.h"
#include "ir/Function.h"
#include "ir/Storage.h"

#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace shadelint::passtest {

// Hand-built control-flow graphs: blocks named on first mention (created in
// that order, so their ids follow it) and edges recorded on both ends. The
// function's own first and last blocks are "entry" and "exit".
class CfgFixture : public irtest::IrFixture {
protected:
  using Edge = std::pair<const char *, const char *>;

  void SetUp() override {
    IrFixture::SetUp();
    blocks_["entry"] = function->entryBlock();
    blocks_["exit"] = function->exitBlock();
  }
  void TearDown() override {
    blocks_.clear();
    IrFixture::TearDown();
  }

  BasicBlock *block(const std::string &name) {
    BasicBlock *&found = blocks_[name];
    if (!found)
      found = BasicBlock::create(function, module->intern(name.c_str()), SourceLocation{});
    return found;
  }
  // Creates the blocks in the order listed before any edge is added.
  void declare(std::initializer_list<const char *> names) {
    for (const char *name : names)
      block(name);
  }
  void edges(std::initializer_list<Edge> list) {
    for (const auto &[from, to] : list)
      addEdge(block(from), block(to));
  }

  static std::string nameOf(const BasicBlock *block) {
    return block ? (block->name() ? block->name() : "?") : "null";
  }
  template <typename Blocks> static std::string names(const Blocks &blocks) {
    std::string text;
    for (const BasicBlock *block : blocks)
      text += (text.empty() ? "" : " ") + nameOf(block);
    return text;
  }

  // A uniform input: a member of the default constant buffer.
  ConstantVariable *uniformInput(const Type *type) {
    if (!buffer_)
      buffer_ = ConstantBuffer::create(module.get(), BufferDefault, 2, 0, false, false);
    return ConstantVariable::create(buffer_, getPointerType(type, AddressSpaceConstant, 0), "u",
                                    SourceLocation{});
  }
  // A varying input: an argument of the entry function.
  Argument *varyingInput(const Type *type) {
    return Argument::create(function, getPointerType(type, AddressSpaceLocal, 0), "v", ArgumentIn,
                            SourceLocation{});
  }
  LoadInstruction *load(BasicBlock *at, Value *pointer) {
    const Type *type = Type::asPointer(pointer->type())->pointee();
    return IRBuilder::atEnd(at).load(type, pointer, SourceLocation{});
  }
  Instruction *binary(BasicBlock *at, Opcode opcode, Value *a, Value *b) {
    return IRBuilder::atEnd(at).binary(opcode, a->type(), a, b, SourceLocation{});
  }
  Instruction *compare(BasicBlock *at, CompareCondition condition, Value *a, Value *b) {
    return IRBuilder::atEnd(at).compare(condition, a, b, SourceLocation{});
  }
  // Ends the block with a BRC on the condition; its two edges must exist.
  void branchOn(BasicBlock *at, Value *condition) {
    IRBuilder::atEnd(at).condBranch(condition, SourceLocation{});
  }

private:
  std::map<std::string, BasicBlock *> blocks_;
  ConstantBuffer *buffer_ = nullptr;
};

} // namespace shadelint::passtest
