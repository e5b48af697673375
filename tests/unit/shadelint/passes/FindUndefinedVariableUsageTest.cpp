#include "CfgFixture.h"
#include "EngineFixture.h"

#include "diagnostics/MiddleEndCatalogue.h"
#include "passes/analysis/FindUndefinedVariableUsagePass.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace shadelint;
using namespace shadelint::passtest;
using shadelint::testsupport::RecordingConsumer;

namespace {

// Every token is one character long.
class OneCharacterTokens : public TokenRangeResolver {
public:
  SourceRange rangeAt(SourceManager &, SourceLocation location) override {
    return {location, location.isValid() ? 1 : 0};
  }
};

// Hand-built IR in SSA form and in memory form; the messages are recorded
// with the offset they are placed at.
class FindUndefinedVariableUsageTest : public CfgFixture {
protected:
  void SetUp() override {
    CfgFixture::SetUp();
    engine = std::make_unique<DiagnosticEngine>(&consumer, &language, &resolver, &sources);
    sources.setDiagnosticEngine(engine.get());
    engine->registerCatalogue(createMiddleEndCatalogue());
    fileId = sources.addRootBuffer(testsupport::makeBuffer(std::string(200, ' ')), true, false);
  }
  void TearDown() override {
    CfgFixture::TearDown();
    engine.reset();
  }

  SourceLocation at(uint32_t offset) { return SourceLocation{fileId, offset}; }
  template <typename T> T *placed(T *value, uint32_t offset) {
    value->setPosition(at(offset));
    return value;
  }

  // Each message as "offset D%04u: text", from the data flow on the IR as
  // built (the pass itself checks a form it makes of the program).
  std::vector<std::string> check() {
    FindUndefinedVariableUsagePass pass(engine.get());
    pass.checkAsItStands(*module);
    std::vector<std::string> lines;
    for (const auto &message : consumer.messages)
      lines.push_back(std::to_string(message.location.offset) + " D" +
                      std::to_string(message.number) + ": " + message.text);
    return lines;
  }

  PhiInstruction *phi(BasicBlock *at, const Type *type, std::initializer_list<Value *> incoming,
                      const char *name) {
    PhiInstruction *result = IRBuilder::atEnd(at).phi(type, OperandList(incoming), {});
    result->setName(name);
    return result;
  }
  InstaInstruction *variable(BasicBlock *at, const Type *type, const char *name) {
    InstaInstruction *storage = slot(at, type);
    storage->setName(name);
    return storage;
  }
  StoreInstruction *store(BasicBlock *at, Value *value, Value *pointer) {
    return IRBuilder::atEnd(at).store(value, pointer, {});
  }
  // The vector with the listed components taken from `replacement`.
  Value *withComponents(BasicBlock *at, Value *vector, Value *replacement, uint32_t mask) {
    ShuffleInstruction *shuffle =
        IRBuilder::atEnd(at).shuffle(vector->type(), {vector, replacement}, {});
    for (uint32_t j = 0; j < 4; ++j)
      shuffle->setSelection(j, {mask >> j & 1, j});
    return shuffle;
  }

  RecordingConsumer consumer;
  Language language = LanguageEnglish;
  OneCharacterTokens resolver;
  SourceManager sources;
  std::unique_ptr<DiagnosticEngine> engine;
  int32_t fileId = 0;
};

// One diamond per row, one after the other; each join reads a PHI of the
// row's variable, whose inputs the arms give.
TEST_F(FindUndefinedVariableUsageTest, PhisStandForThePathsThatDidNotWrite) {
  struct Row {
    bool leftWrites, rightWrites;
    const char *expected;
  } rows[] = {
      {true, false, "D8201: 'x0' is potentially being used uninitialized"},
      {false, false, "D8200: 'x1' is being used uninitialized"},
      {false, true, "D8201: 'x2' is potentially being used uninitialized"},
      {true, true, nullptr},
  };
  std::vector<std::string> expected;
  BasicBlock *previous = function->entryBlock();
  Value *one = floats({1.0});
  for (uint32_t i = 0; i < std::size(rows); ++i) {
    std::string n = std::to_string(i);
    BasicBlock *top = block("top" + n);
    BasicBlock *left = block("left" + n);
    BasicBlock *right = block("right" + n);
    BasicBlock *join = block("join" + n);
    addEdge(previous, top);
    addEdge(top, left);
    addEdge(top, right);
    addEdge(left, join);
    addEdge(right, join);
    Value *x = phi(join, fp32(1),
                   {rows[i].leftWrites ? one : nullptr, rows[i].rightWrites ? one : nullptr},
                   module->intern(("x" + n).c_str()));
    // Read twice: only the first read is reported, at the reading
    // instruction since the source is a PHI.
    placed(binary(join, OpAdd, x, one), 10 * i + 1);
    placed(binary(join, OpMul, x, one), 10 * i + 2);
    if (rows[i].expected)
      expected.push_back(std::to_string(10 * i + 1) + " " + rows[i].expected +
                         " (only the first use will be reported)");
    previous = join;
  }
  addEdge(previous, function->exitBlock());
  EXPECT_EQ(check(), expected);
}

TEST_F(FindUndefinedVariableUsageTest, LoopsThroughPhisEnd) {
  // i = phi(missing, i + 1): the first trip reads an unwritten value.
  edges({{"entry", "header"}, {"header", "body"}, {"body", "header"}, {"header", "exit"}});
  BasicBlock *header = block("header");
  PhiInstruction *i = phi(header, fp32(1), {nullptr, nullptr}, "i");
  PhiInstruction *j = phi(header, fp32(1), {floats({0.0}), nullptr}, "j");
  Instruction *nextI = placed(binary(block("body"), OpAdd, i, floats({1.0})), 50);
  Instruction *nextJ = placed(binary(block("body"), OpAdd, j, floats({1.0})), 60);
  i->setOperandValue(1, nextI);
  j->setOperandValue(1, nextJ);
  EXPECT_EQ(check(), std::vector<std::string>{"50 D8201: 'i' is potentially being used "
                                              "uninitialized (only the first use will be "
                                              "reported)"});
}

// Memory form: partial writes of a float4 in nested loops. The fixed point
// must settle, and the join of a written and an unwritten path is "maybe".
TEST_F(FindUndefinedVariableUsageTest, PartialWritesInNestedLoops) {
  edges({{"entry", "start"},
         {"start", "outer"},
         {"outer", "inner"},
         {"inner", "innerBody"},
         {"innerBody", "inner"},
         {"inner", "latch"},
         {"latch", "outer"},
         {"outer", "after"},
         {"after", "exit"}});
  const Type *float4 = fp32(4);
  InstaInstruction *v = variable(block("start"), float4, "v");
  // v.x in the start block, v.y in the inner body, v.z after the inner loop.
  store(block("start"),
        withComponents(block("start"), load(block("start"), v), floats({1, 1, 1, 1}), 1), v);
  store(block("innerBody"),
        withComponents(block("innerBody"), load(block("innerBody"), v), floats({2, 2, 2, 2}), 2),
        v);
  store(block("latch"),
        withComponents(block("latch"), load(block("latch"), v), floats({3, 3, 3, 3}), 4), v);
  Instruction *read = placed(load(block("after"), v), 70);
  binary(block("after"), OpAdd, read, read);
  EXPECT_EQ(check(),
            std::vector<std::string>{"70 D8207: components 'yzw' of 'v' are potentially being used "
                                     "uninitialized (only the first use will be reported)"});
}

} // namespace
