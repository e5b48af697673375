/*
 * Runs the "optimize color write" pass over small fragment programs and checks the four words it
 * records on the COLOR0 output, one per component. As the cases show, 0 stands for a component
 * that keeps the output's own value or an undefined one, 1 for a computed component and 2 for the
 * same component copied from the FRAGCOLOR input. Each case rebuilds the fixture, lays out the
 * edges, fills the blocks in instruction order, ends them and then calls run.
 */
#include "ManagedCfgFixture.h"

#include "passes/target/OptimizeColorWritePass.h"
#include "passes/target/TargetAnnotations.h"

#include <array>
#include <functional>
#include <optional>

namespace shadelint::passtest {
namespace {

using Words = std::array<uint32_t, 4>;

// A fragment program writing COLOR0 from the FRAGCOLOR input "fc"; each case
// builds the body between "entry" and "exit".
class OptimizeColorWriteTest : public ManagedCfgFixture {
protected:
  void SetUp() override {
    ManagedCfgFixture::SetUp();
    color = Argument::create(function, ptr(fp32(4)), "color", ArgumentOut, SourceLocation{});
    FragmentOutputBinding::create(BindingAnnotation::create(color, BindingFragmentOutput),
                                  kColorSemantic, 0, 0, SourceLocation{}, "color",
                                  SourceLocation{});
    fragColor = boundVarying(fp32(4), kFragColor, "fc");
  }

  // Appends at the end of the named block, so the calls of a test give the instruction order, and
  // the branch or return has to be added after everything else in its block.
  IRBuilder at(const char *name) { return IRBuilder::atEnd(block(name)); }
  Value *shuffle(const char *name, std::initializer_list<Value *> operands,
                 std::initializer_list<ShuffleSelection> selections) {
    ShuffleInstruction *result = at(name).shuffle(fp32(4), operands, SourceLocation{});
    uint32_t j = 0;
    for (ShuffleSelection selection : selections)
      result->setSelection(j++, selection);
    return result;
  }
  // Stands for a computed color: every component of the product is expected to be classed 1, even
  // though it derives from the input.
  Value *scaled(const char *name, Value *value) {
    return binary(block(name), OpMul, value, floats({0.5, 0.5, 0.5, 0.5}));
  }
  void store(const char *name, Value *value) { at(name).store(value, color, SourceLocation{}); }
  void finish(const char *name) { at(name).ret(nullptr, SourceLocation{}); }

  // The words recorded on COLOR0, if any.
  std::optional<Words> run() {
    EXPECT_TRUE(runPasses({"optimize color write"}));
    // A missing annotation becomes nullopt, which keeps "nothing recorded" distinct from four
    // recorded zeros.
    auto *info = static_cast<ColorWriteInfo *>(color->findAnnotation(AnnotationColorWriteInfo));
    if (!info)
      return std::nullopt;
    return Words{info->word(0), info->word(1), info->word(2), info->word(3)};
  }

  static constexpr int32_t kColorSemantic = 1;
  Argument *color = nullptr;
  Argument *fragColor = nullptr;
};

// The callback gets the loaded input as frame and the output's value loaded before the store as
// own, may append instructions to "body", and returns the value to store.
struct StraightCase {
  const char *name;
  std::function<Value *(Value *frame, Value *own)> stored;
  Words words;
};

TEST_F(OptimizeColorWriteTest, ClassifiesEachComponentOfOneStore) {
  const StraightCase cases[] = {
      {"three scaled, the fourth copied through a SHUF",
       [this](Value *frame, Value *) {
         Value *product = scaled("body", frame);
         return shuffle("body", {product, frame}, {{0, 0}, {0, 1}, {0, 2}, {1, 3}});
       },
       {1, 1, 1, 2}},
      {"a copy", [this](Value *frame, Value *) { return frame; }, {2, 2, 2, 2}},
      // The component copied is another one, so it is computed.
      {"a swizzled copy",
       [this](Value *frame, Value *) {
         // x reads w and w reads x, so both count as computed; y and z read their own component
         // and stay copies, which gives 1, 2, 2, 1.
         return shuffle("body", {frame}, {{0, 3}, {0, 1}, {0, 2}, {0, 0}});
       },
       {1, 2, 2, 1}},
      {"the output's own value read back first",
       [this](Value *frame, Value *own) {
         return shuffle("body", {own, scaled("body", frame)}, {{0, 0}, {0, 1}, {1, 2}, {0, 3}});
       },
       {0, 0, 1, 0}},
      {"a local never written",
       [this](Value *frame, Value *) {
         Value *untouched = valueOf(block("body"), fp32(4));
         return shuffle("body", {untouched, frame}, {{0, 0}, {1, 1}, {0, 2}, {1, 3}});
       },
       {0, 2, 0, 2}},
  };
  // gtest sets the fixture up once per test, so the loop tears it down and sets it up again to
  // give each case a module without earlier stores or annotations.
  for (const StraightCase &c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    edges({{"entry", "body"}, {"body", "exit"}});
    // Has to be loaded before the store: the last test shows that reading the output after a store
    // leaves it without an annotation.
    Value *own = load(block("body"), color);
    Value *frame = load(block("body"), fragColor);
    store("body", c.stored(frame, own));
    finish("body");
    EXPECT_EQ(run(), c.words);
  }
}

// Stores on two arms, or a PHI of two values: a component keeps its class
// only when every source agrees.
TEST_F(OptimizeColorWriteTest, SourcesThatDisagreeAreComputed) {
  for (bool storeOnArms : {true, false}) {
    SCOPED_TRACE(storeOnArms ? "a store on each arm" : "one store of a PHI");
    TearDown();
    SetUp();
    edges({{"entry", "top"},
           {"top", "left"},
           {"top", "right"},
           {"left", "join"},
           {"right", "join"},
           {"join", "exit"}});
    Value *frame = load(block("top"), fragColor);
    Value *side = load(block("top"), varyingInput(fp32(1)));
    branchOn(block("top"), compare(block("top"), CondGt, side, floats({0})));
    // Alone, this arm would be 2, 2, 2, 1, since its w reads z, and the right arm 2, 1, 2, 2,
    // since its y is scaled. They agree on x and z, and the other two become 1.
    Value *left = shuffle("left", {frame}, {{0, 0}, {0, 1}, {0, 2}, {0, 2}});
    Value *right =
        shuffle("right", {frame, scaled("right", frame)}, {{0, 0}, {1, 1}, {0, 2}, {0, 3}});
    if (storeOnArms) {
      store("left", left);
      store("right", right);
    }
    at("left").branch(SourceLocation{});
    at("right").branch(SourceLocation{});
    if (!storeOnArms)
      store("join", at("join").phi(fp32(4), {left, right}, SourceLocation{}));
    finish("join");
    EXPECT_EQ(run(), (Words{2, 1, 2, 1}));
  }
}

TEST_F(OptimizeColorWriteTest, NoAnnotationWhereTheOutputIsNotKnown) {
  enum Shape { Vertex, SecondFunction, ReadAfterWrite };
  for (Shape shape : {Vertex, SecondFunction, ReadAfterWrite}) {
    SCOPED_TRACE(shape);
    TearDown();
    // Assigned before SetUp so that the rebuilt fixture starts from the profile of this shape.
    profile = shape == Vertex ? vertexProfile() : fragmentProfile();
    SetUp();
    edges({{"entry", "body"}, {"body", "exit"}});
    Value *frame = load(block("body"), fragColor);
    store("body", frame);
    // Loads the output after the first store and stores a value made from it, unlike the earlier
    // case that reads the output before writing it.
    if (shape == ReadAfterWrite)
      store("body", scaled("body", load(block("body"), color)));
    if (shape == SecondFunction) {
      // The helper neither touches the output nor is called from the code built here; its presence
      // in the module is enough for no annotation to be expected.
      Function *helper =
          Function::create(module.get(), "helper", FunctionCalled, nullptr, SourceLocation{});
      BasicBlock *only = BasicBlock::create(helper, "helperBody", SourceLocation{});
      addEdge(helper->entryBlock(), only);
      addEdge(only, helper->exitBlock());
      IRBuilder::atEnd(only).ret(nullptr, SourceLocation{});
    }
    finish("body");
    EXPECT_EQ(run(), std::nullopt);
  }
  profile = fragmentProfile();
}

} // namespace
} // namespace shadelint::passtest
