/*
 * Checks the pass that validates a finished graph. A constant array index outside its bounds is
 * reported to the user as a diagnostic and makes the pass fail, while a value that can't reach its
 * user, or an argument of another function, raises an internal error. The fixture joins the graph
 * builder with a diagnostic engine over a two-line source, so tests can see which access was
 * reported. Tests with several cases call TearDown and SetUp themselves to start each from an
 * empty graph.
 */
#include "CfgFixture.h"
#include "EngineFixture.h"
#include "TestSupport.h"

#include "diagnostics/MiddleEndCatalogue.h"
#include "passes/PassFactories.h"
#include "passes/target/ValidateGraphPass.h"
#include "preprocessor/LexerRangeResolver.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

using namespace shadelint;
using namespace shadelint::passtest;
using shadelint::testutil::fatalCodeOf;

namespace {

class ValidateGraphTest : public CfgFixture {
protected:
  void SetUp() override {
    CfgFixture::SetUp();
    // The consumer is a plain member and outlives a TearDown and SetUp made inside a test, so
    // messages of the previous case are dropped here.
    consumer_.messages.clear();
    sources_ = std::make_unique<SourceManager>();
    resolver_ = createTokenRangeResolver();
    engine_ =
        std::make_unique<DiagnosticEngine>(&consumer_, &language_, resolver_.get(), sources_.get());
    // The engine is built with a pointer to the source manager, so the link back can be set only
    // once both exist.
    sources_->setDiagnosticEngine(engine_.get());
    engine_->registerCatalogue(createMiddleEndCatalogue());
    // The first line takes six characters with its line break, so the second begins at offset 6,
    // which line() relies on.
    fileId_ = sources_->addRootBuffer(testsupport::makeBuffer("a[i];\nb[j];\n"), true, false);
    edges({{"entry", "a"}, {"a", "exit"}});
  }
  void TearDown() override {
    // The engine goes first, as it was given plain pointers to the source manager and the
    // resolver.
    engine_.reset();
    sources_.reset();
    resolver_.reset();
    CfgFixture::TearDown();
  }

  // Runs the pass with the bounds flag set: whether the graph passed.
  bool validate() {
    PassRef pass = createValidateGraphPass(PassArguments{engine_.get(), nullptr, {1}});
    return static_cast<ValidateGraphPass &>(*pass).hook(*module) != PassResult::Failed;
  }
  SourceLocation line(uint32_t n) {
    // Tells just two lines apart: 1 gives offset 0, any other number gives offset 6.
    return makeFileLocation(fileId_, n == 1 ? 0 : 6, engine_.get());
  }

  // A load of element `index` (then `inner` when given) of a local array.
  LoadInstruction *loadElement(BasicBlock *at, const Type *array, Value *index,
                               SourceLocation where, Value *inner = nullptr) {
    InstaInstruction *storage = slot(at, array);
    const Type *element = Type::asArray(array)->element();
    Instruction *address;
    // With an inner index the array holds arrays, so the element type is taken one level further
    // down and the address gets three indices in place of two.
    if (inner) {
      element = Type::asArray(element)->element();
      address = IRBuilder::atEnd(at).getElemPtr(ptr(element), storage, {ints({0}), index, inner},
                                                SourceLocation{});
    } else {
      address = IRBuilder::atEnd(at).getElemPtr(ptr(element), storage, {ints({0}), index},
                                                SourceLocation{});
    }
    // Only the load carries the location; the address has an empty one. A reported line therefore
    // comes from the load.
    return IRBuilder::atEnd(at).load(element, address, where);
  }
  void end(BasicBlock *at) { IRBuilder::atEnd(at).ret(nullptr, SourceLocation{}); }

  testsupport::RecordingConsumer consumer_;
  Language language_ = LanguageEnglish;
  std::unique_ptr<SourceManager> sources_;
  std::unique_ptr<TokenRangeResolver> resolver_;
  std::unique_ptr<DiagnosticEngine> engine_;
  int32_t fileId_ = 0;
};

TEST_F(ValidateGraphTest, ConstantIndicesAreCheckedAgainstTheArrayLength) {
  struct Case {
    const char *name;
    uint32_t length;
    bool floatIndex;
    double index;
    bool reported;
  };
  // Valid indices run from 0 to length - 1. A real index is cut to a whole number first: 2.7
  // becomes 2, which is the last element of three but past the end of two.
  const Case cases[] = {
      {"minusOne", 3, false, -1, true},
      {"last", 3, false, 2, false},
      {"length", 3, false, 3, true},
      {"floatTruncatedInside", 3, true, 2.7, false},
      {"floatTruncatedAtLength", 2, true, 2.7, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    Value *index = c.floatIndex ? floats({c.index}) : ints({int32_t(c.index)});
    loadElement(block("a"), getArrayType(c.length, fp32(1), ArrayLayoutPlain), index, line(1));
    end(block("a"));
    EXPECT_EQ(validate(), !c.reported);
    if (c.reported)
      EXPECT_EQ(consumer_.lines(),
                std::vector<std::string>{"D8403: array sub-script out of bounds"});
    else
      EXPECT_TRUE(consumer_.messages.empty());
  }
}

TEST_F(ValidateGraphTest, ARunTimeIndexIsNotTestedButTheWalkGoesOn) {
  const Type *rows = getArrayType(2, getArrayType(3, fp32(1), ArrayLayoutPlain), ArrayLayoutPlain);
  Value *runTime = valueOf(block("a"), vec(ElementInt32, 1));
  // The outer index is unknown until run time. The inner 2 is the last element of a row of three,
  // so nothing is reported.
  loadElement(block("a"), rows, runTime, line(1), ints({2}));
  end(block("a"));
  EXPECT_TRUE(validate());
  EXPECT_TRUE(consumer_.messages.empty());

  // The same walk with an inner index past the row's end.
  TearDown();
  SetUp();
  rows = getArrayType(2, getArrayType(3, fp32(1), ArrayLayoutPlain), ArrayLayoutPlain);
  // The earlier value was made in a block of the graph just torn down, so a new one is needed.
  runTime = valueOf(block("a"), vec(ElementInt32, 1));
  // Here 3 is one past the row's end. An unknown outer index must not end the check before the
  // inner one is reached.
  loadElement(block("a"), rows, runTime, line(1), ints({3}));
  end(block("a"));
  EXPECT_FALSE(validate());
  EXPECT_EQ(consumer_.messages.size(), 1u);
}

TEST_F(ValidateGraphTest, OnlyTheFirstBadAccessInBlockOrderIsReported) {
  const Type *array = getArrayType(2, fp32(1), ArrayLayoutPlain);
  BasicBlock *b = block("b");
  // SetUp links a to the exit. That edge has to go, because a now ends in a plain branch to b and
  // can have one successor only.
  removeEdge(block("a"), function->exitBlock());
  edges({{"a", "b"}, {"b", "exit"}});
  loadElement(block("a"), array, ints({5}), line(1));
  IRBuilder::atEnd(block("a")).branch(SourceLocation{});
  loadElement(b, array, ints({-3}), line(2));
  end(b);
  EXPECT_FALSE(validate());
  ASSERT_EQ(consumer_.messages.size(), 1u);
  EXPECT_EQ(consumer_.messages[0].line, 1u);
}

// a -> h; h reads x, which the latch l defines: only the back edge brings it.
TEST_F(ValidateGraphTest, AValueReachingItsUserAroundABackEdgeIsAccepted) {
  removeEdge(block("a"), function->exitBlock());
  declare({"h", "l"});
  edges({{"a", "h"}, {"h", "l"}, {"h", "exit"}, {"l", "h"}});
  IRBuilder::atEnd(block("a")).branch(SourceLocation{});
  // The constants hold the operands' places, as x doesn't exist yet. Operand 1 is replaced by x
  // once the latch has been built.
  Instruction *use = binary(block("h"), OpAdd, floats({1}), floats({1}));
  branchOn(block("h"), compare(block("h"), CondGt, floats({1}), floats({2})));
  Instruction *x = binary(block("l"), OpAdd, floats({2}), floats({2}));
  IRBuilder::atEnd(block("l")).branch(SourceLocation{});
  use->setOperandValue(1, x);
  EXPECT_TRUE(validate());
}

TEST_F(ValidateGraphTest, AValueDefinedAfterItsUserInTheSameBlockIsAnInternalError) {
  // The block loops to itself, which the search still does not look past.
  removeEdge(block("a"), function->exitBlock());
  edges({{"a", "a"}, {"a", "exit"}});
  Instruction *user = binary(block("a"), OpAdd, floats({0}), floats({0}));
  Instruction *later = binary(block("a"), OpAdd, floats({1}), floats({2}));
  branchOn(block("a"), compare(block("a"), CondGt, floats({1}), floats({2})));
  // Turned into a use of a later instruction only now, since the builder appends in order. The
  // edge from a to itself could seem to carry the value round to its user, but it is not accepted
  // here.
  user->setOperandValue(1, later);
  EXPECT_EQ(fatalCodeOf([&] { validate(); }), FatalInternal);
}

TEST_F(ValidateGraphTest, OnlyTheFunctionsOwnArgumentsAreKnown) {
  Function *other =
      Function::create(module.get(), "other", FunctionCalled, nullptr, SourceLocation{});
  addEdge(other->entryBlock(), other->exitBlock());
  Argument *own = Argument::create(function, ptr(fp32(1)), "v", ArgumentIn, SourceLocation{});
  Argument *foreign = Argument::create(other, ptr(fp32(1)), "w", ArgumentIn, SourceLocation{});
  LoadInstruction *read = load(block("a"), own);
  end(block("a"));
  // The graph must pass with the function's own argument, so the failure below can come only from
  // the swapped operand.
  EXPECT_EQ(fatalCodeOf([&] { validate(); }), 0);

  // Both arguments have the same type and live in the same module; the one difference is the
  // function they belong to.
  read->setOperandValue(0, foreign);
  EXPECT_EQ(fatalCodeOf([&] { validate(); }), FatalInternal);
}

} // namespace
