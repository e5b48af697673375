/*
 * Runs the phase-split passes over small hand-built control-flow graphs and checks where the split
 * lands and what the second phase may contain. A test lays out edges, fills the blocks, then calls
 * split() or validate(); the block carrying the phase-split annotation ends the first phase, and
 * its only successor starts the second with the FRAGCOLOR read. Diagnostics travel through the
 * engine into a recording consumer. Tests that loop over cases call TearDown and SetUp themselves,
 * so each case gets a fresh module and engine.
 */
#include "EngineFixture.h"
#include "ManagedCfgFixture.h"

#include "diagnostics/TargetCatalogue.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace shadelint;
using namespace shadelint::passtest;
using shadelint::testsupport::RecordingConsumer;

namespace {

// Gives the engine a resolver that needs no source text: each location becomes a range of length
// 0.
class NoRanges : public TokenRangeResolver {
public:
  SourceRange rangeAt(SourceManager &, SourceLocation location) override { return {location, 0}; }
};

// A native-colour fragment program with two samples per pixel and a
// FRAGCOLOR input; the three phase-split passes run as the pipeline orders
// them.
class PhaseSplitTest : public ManagedCfgFixture {
protected:
  void SetUp() override {
    // The base class has to run first, because it creates the module that the next lines
    // configure.
    ManagedCfgFixture::SetUp();
    module->setNativeColor(true);
    module->setMultisampleCount(2);
    // The consumer lives as long as the fixture object, so a test that repeats SetUp would
    // otherwise count messages left over from its previous case.
    consumer.messages.clear();
    engine = std::make_unique<DiagnosticEngine>(&consumer, &language, &resolver, &sources);
    sources.setDiagnosticEngine(engine.get());
    engine->registerCatalogue(createTargetCatalogue());
    // Created again on each SetUp, since the argument of the previous module must not be used in
    // the new one.
    fragColor = boundVarying(fp32(4), kFragColor, "fc");
  }
  void TearDown() override {
    // The passes were given a raw pointer to the engine, so the engine is released only after the
    // base class has torn down its own state.
    ManagedCfgFixture::TearDown();
    engine.reset();
  }

  bool split() { return runPasses({"insert phase split", "optimize selective phase"}); }
  // Unlike split(), this passes the engine along, so that the validation pass can report offences.
  // The result is false when an offence is found.
  bool validate() {
    return runPasses({"insert phase split", "optimize selective phase", "validate phase split"},
                     PassArguments{engine.get(), nullptr, {}});
  }
  BasicBlock *markedBlock() {
    for (BasicBlock *each : function->blocks())
      if (each->findAnnotation(AnnotationPhaseSplit))
        return each;
    // Null means that no block was marked, which is how a test can tell that no split took place.
    return nullptr;
  }
  Value *readColor(BasicBlock *at) { return load(at, fragColor); }

  RecordingConsumer consumer;
  Language language = LanguageEnglish;
  NoRanges resolver;
  SourceManager sources;
  // Declared after the consumer, language, resolver and sources it points to, so it is also
  // destroyed before them if TearDown has not released it.
  std::unique_ptr<DiagnosticEngine> engine;
  Argument *fragColor = nullptr;
};

// entry -> body -> exit; the body reads FRAGCOLOR after two instructions,
// and computes more that does not depend on it afterwards.
TEST_F(PhaseSplitTest, MarkerEndsTheFirstPhaseBeforeTheFirstReadWithIndependentCodeInFront) {
  edges({{"entry", "body"}, {"body", "exit"}});
  BasicBlock *body = block("body");
  Value *v = load(body, boundVarying(fp32(4), kTexcoord, "v"));
  Value *square = binary(body, OpMul, v, v);
  Value *color = readColor(body);
  Value *blended = binary(body, OpAdd, color, square);
  // These two come after the FRAGCOLOR read in program order but use only varyings, so the passes
  // are expected to move them in front of the split.
  Instruction *late = load(body, boundVarying(fp32(4), kTexcoord, "t"));
  Instruction *independent = binary(body, OpMul, late, v);
  IRBuilder::atEnd(body).store(blended, output(fp32(4)), {});
  IRBuilder::atEnd(body).store(independent, output(fp32(4), "r2"), {});
  IRBuilder::atEnd(body).ret(nullptr, {});

  ASSERT_TRUE(split());
  EXPECT_EQ(markedBlock(), body);
  ASSERT_EQ(body->successorCount(), 1u);
  BasicBlock *start = body->successor(0);
  // The two blocks form a straight line, which merging would join into one again and so erase the
  // phase boundary.
  EXPECT_FALSE(start->isMergeable());
  // The body was built as LD MUL LD ADD LD MUL ST ST RET. The FRAGCOLOR load and the ADD that uses
  // it go to the second phase, and the later LD MUL pair closes up behind the first. Both stores
  // stay in the second phase, even the one to r2, whose value does not depend on FRAGCOLOR.
  EXPECT_EQ(opcodes(body), "LD MUL LD MUL BR");
  EXPECT_EQ(late->parent(), body);
  EXPECT_EQ(independent->parent(), body);
  EXPECT_EQ(opcodes(start), "LD ADD ST ST RET");
  EXPECT_EQ(start->firstInstruction()->operand(0), fragColor);
}

// entry -> top; top branches to left or right, both -> join -> exit; the
// join reads FRAGCOLOR first thing, so it is the phase start and has two
// predecessors.
TEST_F(PhaseSplitTest, PhaseStartWithSeveralPredecessorsGetsOne) {
  for (bool withPhi : {false, true}) {
    // The framework has already run SetUp before the test body, so each round first undoes the
    // previous one. The last SetUp is matched by the framework's own TearDown.
    TearDown();
    SetUp();
    declare({"top", "left", "right", "join"});
    edges({{"entry", "top"},
           {"top", "left"},
           {"top", "right"},
           {"left", "join"},
           {"right", "join"},
           {"join", "exit"}});
    Value *v = load(block("top"), boundVarying(fp32(4), kTexcoord, "v"));
    branchOn(block("top"), compare(block("top"), CondGt, v, floats({0, 0, 0, 0})));
    Value *tint = binary(block("left"), OpMul, v, v);
    IRBuilder::atEnd(block("left")).branch({});
    IRBuilder::atEnd(block("right")).branch({});
    BasicBlock *join = block("join");
    Value *mixed = v;
    // The operands follow the order in which the edges into join were declared: tint comes from
    // left, where it is computed, and v from right.
    if (withPhi)
      mixed = IRBuilder::atEnd(join).phi(fp32(4), {tint, v}, {});
    Value *color = readColor(join);
    IRBuilder::atEnd(join).store(binary(join, OpAdd, color, mixed), output(fp32(4)), {});
    IRBuilder::atEnd(join).ret(nullptr, {});

    ASSERT_TRUE(split()) << withPhi;
    BasicBlock *marked = markedBlock();
    ASSERT_NE(marked, nullptr) << withPhi;
    ASSERT_EQ(marked->successorCount(), 1u) << withPhi;
    BasicBlock *start = marked->successor(0);
    EXPECT_EQ(start->predecessorCount(), 1u) << withPhi;
    EXPECT_EQ(start->firstInstruction()->operand(0), fragColor) << withPhi;
    // The marked block takes over both incoming edges, so a phi has to stay there with them: PHI
    // BR with one, a lone BR without. The read then begins a block that has a single predecessor.
    EXPECT_EQ(marked->predecessorCount(), 2u) << withPhi;
    EXPECT_EQ(opcodes(marked), withPhi ? "PHI BR" : "BR") << withPhi;
  }
}

TEST_F(PhaseSplitTest, SecondPhaseOffencesAreReportedWithoutALocation) {
  struct Case {
    const char *what;
    uint32_t number;
  } cases[] = {
      {"discard", 7460},
      {"depth write", 7461},
      {"texture read", 7462},
      {"derivative", 7463},
  };
  // Adds the case's offence to the second phase.
  auto offend = [this](uint32_t number, BasicBlock *at, Value *color) {
    IRBuilder builder = IRBuilder::atEnd(at);
    if (number == 7460) {
      // Only the condition is built here. The caller ends the block with the kill and fetches this
      // compare as the last instruction, so nothing may be appended in between.
      builder.compare(CondGt, color, color, {});
    } else if (number == 7461) {
      Argument *depth = Argument::create(function, ptr(fp32(1)), "depth", ArgumentOut, {});
      BindingAnnotation *bindings = BindingAnnotation::create(depth, BindingFragmentOutput);
      FragmentOutputBinding::create(bindings, 2, 0, 0, {}, "depth", {});
      builder.store(builder.shuffle(fp32(1), {color}, {}), depth, {});
    } else if (number == 7462) {
      Value *sampler = samplerIn(at, SamplerDim2D);
      builder.textureLoad(OpTexld, fp32(4), false, false, {sampler, color}, {});
    } else {
      builder.unary(OpDdy, fp32(4), color, {});
    }
  };
  for (const Case &c : cases) {
    TearDown();
    SetUp();
    bool discard = c.number == 7460;
    // A conditional kill has two ways out, to the exit when it fires and to the rest of the
    // program when it does not, so this case needs an extra block.
    if (discard)
      edges({{"entry", "body"}, {"body", "exit"}, {"body", "rest"}, {"rest", "exit"}});
    else
      edges({{"entry", "body"}, {"body", "exit"}});
    BasicBlock *body = block("body");
    load(body, boundVarying(fp32(4), kTexcoord, "v"));
    Value *v = load(body, boundVarying(fp32(4), kTexcoord, "w"));
    Value *color = readColor(body);
    // Each offence takes this value as input. Because it depends on FRAGCOLOR, the offending
    // operation cannot be moved in front of the split as independent code would be.
    Value *blended = binary(body, OpAdd, color, v);
    offend(c.number, body, blended);
    if (discard) {
      IRBuilder::atEnd(body).condKill(body->lastInstruction(), {});
      IRBuilder::atEnd(block("rest")).ret(nullptr, {});
    } else {
      IRBuilder::atEnd(body).ret(nullptr, {});
    }
    EXPECT_FALSE(validate()) << c.what;
    ASSERT_EQ(consumer.messages.size(), 1u) << c.what << ": " << consumer.lines()[0];
    EXPECT_EQ(consumer.messages[0].number, c.number) << c.what;
    EXPECT_FALSE(consumer.messages[0].location.isValid()) << c.what;
  }
}

TEST_F(PhaseSplitTest, DiscardBeforeTheFirstReadIsAllowed) {
  edges({{"entry", "body"}, {"body", "exit"}, {"body", "rest"}, {"rest", "exit"}});
  BasicBlock *body = block("body");
  Value *v = load(body, boundVarying(fp32(4), kTexcoord, "v"));
  // The same graph as the discard case above, but the condition uses only a varying and the kill
  // comes before the block that reads FRAGCOLOR, so it belongs to the first phase.
  IRBuilder::atEnd(body).condKill(compare(body, CondLt, v, floats({0, 0, 0, 0})), {});
  BasicBlock *rest = block("rest");
  Value *color = readColor(rest);
  IRBuilder::atEnd(rest).store(binary(rest, OpAdd, color, v), output(fp32(4)), {});
  IRBuilder::atEnd(rest).ret(nullptr, {});
  EXPECT_TRUE(validate());
  EXPECT_TRUE(consumer.messages.empty());
  // Shows that a split was really made, so the silence is not just due to a program without a
  // second phase.
  EXPECT_NE(markedBlock(), nullptr);
}

TEST_F(PhaseSplitTest, VertexProgramOrOneSampleChangesNothing) {
  for (bool vertex : {true, false}) {
    TearDown();
    // Set between TearDown and SetUp, so that the new fixture state is built under this profile.
    profile = vertex ? vertexProfile() : fragmentProfile();
    SetUp();
    if (!vertex)
      module->setMultisampleCount(1);
    edges({{"entry", "body"}, {"body", "exit"}});
    BasicBlock *body = block("body");
    Value *v = load(body, boundVarying(fp32(4), kTexcoord, "v"));
    Value *square = binary(body, OpMul, v, v);
    Value *color = readColor(body);
    // A derivative of FRAGCOLOR is reported as 7463 once a program is split, so the absence of
    // messages also shows that no second phase was assumed.
    IRBuilder::atEnd(body).unary(OpDdx, fp32(4), color, {});
    IRBuilder::atEnd(body).store(binary(body, OpAdd, color, square), output(fp32(4)), {});
    IRBuilder::atEnd(body).ret(nullptr, {});
    // Taken after the whole program is built and before the passes run, so that comparing the
    // printed text reveals even a small edit, such as an added marker or a moved instruction.
    std::string before = irtest::printed(module.get());
    EXPECT_TRUE(validate()) << vertex;
    EXPECT_EQ(irtest::printed(module.get()), before) << vertex;
    EXPECT_TRUE(consumer.messages.empty()) << vertex;
  }
  profile = fragmentProfile();
}

} // namespace
