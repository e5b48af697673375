#pragma once

#include "IrInterpreter.h"
#include "IrTestSupport.h"

#include "ir/GraphCheck.h"
#include "ir/Storage.h"
#include "ir/ValueUtils.h"
#include "passes/Pass.h"
#include "passes/PassFactories.h"

#include <map>
#include <string>
#include <vector>

namespace shadelint::passtest {

// One body block between the entry and exit blocks, reading named inputs
// and storing one result, for block passes that rewrite arithmetic: run the
// interpreter before and after the pass and compare, and read the result's
// shape.
class BlockFixture : public irtest::IrFixture {
protected:
  using Components = irtest::IrInterpreter::Components;

  void SetUp() override {
    IrFixture::SetUp();
    body = newBlock("body");
    addEdge(function->entryBlock(), body);
    addEdge(body, function->exitBlock());
  }

  IRBuilder at() { return IRBuilder::atEnd(body); }
  // A load of the function's input argument of that name.
  LoadInstruction *input(const char *name, const Type *type) {
    Argument *argument = Argument::create(function, ptr(type), name, ArgumentIn, SourceLocation{});
    return at().load(type, argument, SourceLocation{});
  }
  // Stores the result into the output argument "r" and ends the body.
  StoreInstruction *output(Value *value) {
    Argument *argument =
        Argument::create(function, ptr(value->type()), "r", ArgumentOut, SourceLocation{});
    result = at().store(value, argument, SourceLocation{});
    at().ret(nullptr, SourceLocation{});
    return result;
  }
  Components evaluate(const std::map<std::string, Components> &inputs) {
    irtest::IrInterpreter interpreter;
    return interpreter.run(*function, inputs);
  }
  // Runs the pass made by the registry's factory with those arguments on the
  // body, then checks the graph.
  void runPass(PassRef (*factory)(const PassArguments &), std::vector<int32_t> numbers = {}) {
    PassRef pass = factory({nullptr, nullptr, std::move(numbers)});
    static_cast<BlockPass &>(*pass).runOnBlock(*body);
    const Value *culprit = nullptr;
    const char *problem = checkFunctionGraph(function, &culprit);
    ASSERT_EQ(problem, nullptr) << problem << ": " << (culprit ? irtest::printed(culprit) : "");
  }
  // The body's opcodes, loads and the closing store and RET included.
  std::string opcodes() const {
    std::string text;
    for (const Instruction *instruction : body->instructions())
      text += (text.empty() ? "" : " ") + std::string(opcodeName(instruction->opcode()));
    return text;
  }
  // The stored result as an expression over the inputs' names.
  std::string resultShape() const { return shape(result->operand(0)); }

  static std::string shape(const Value *value) {
    static const char kComponents[] = "xyzw";
    if (const auto *load = dynCast<LoadInstruction>(value); load && load->pointer()->name())
      return load->pointer()->name();
    if (const auto *constant = dynCast<Constant>(value)) {
      std::string text = irtest::printed(constant, 0, true);
      return text;
    }
    const auto *instruction = dynCast<Instruction>(value);
    if (!instruction)
      return "?";
    std::string text = opcodeName(instruction->opcode());
    if (const auto *move = dynCast<CondMoveInstruction>(instruction))
      text += std::string(".") + conditionName(move->condition());
    text += "(";
    for (uint32_t i = 0; i < instruction->operandCount(); ++i)
      text += (i ? ", " : "") + shape(instruction->operand(i));
    text += ")";
    if (const auto *shuffle = dynCast<ShuffleInstruction>(instruction)) {
      uint32_t count = Type::asVector(shuffle->type())->count();
      text += shuffle->operandCount() > 1 ? "[" : ".";
      for (uint32_t j = 0; j < count; ++j) {
        if (shuffle->operandCount() > 1)
          text += (j ? " " : "") + std::to_string(shuffle->selection(j).operand);
        text += kComponents[shuffle->selection(j).component & 3];
      }
      text += shuffle->operandCount() > 1 ? "]" : "";
    }
    return text;
  }

  BasicBlock *body = nullptr;
  StoreInstruction *result = nullptr;
};

// Each component within the tolerance of the expected one.
inline void expectNear(const std::vector<double> &actual, const std::vector<double> &expected,
                       double tolerance) {
  ASSERT_EQ(actual.size(), expected.size());
  for (size_t i = 0; i < actual.size(); ++i)
    EXPECT_NEAR(actual[i], expected[i], tolerance) << "component " << i;
}

} // namespace shadelint::passtest
