/*
 * Builds a function with a constant-filled local array, runs the literal buffer pass on it, and
 * checks that the array has become a member of a constant buffer with its values in an annotation.
 * Each test calls build, which leaves the table and the indexed address in fixture fields, then
 * run, which converts the module. The same pointers are read again after the pass, so the checks
 * see what it did to the original instructions. The annotation is then compared with values
 * recomputed from the entry number.
 */
#include "CfgFixture.h"

#include "ir/Annotation.h"
#include "ir/GraphCheck.h"
#include "passes/PassControl.h"
#include "passes/PassManager.h"
#include "passes/PassRegistry.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

using namespace shadelint;
using namespace shadelint::passtest;

namespace {

// A local table of eight entries, each element but one filled with a
// constant, then read through an index loaded from an input.
class CreateLiteralBufferTest : public CfgFixture {
protected:
  // The manager goes first, while the base fixture has yet to tear down its own state.
  void TearDown() override {
    manager.reset();
    CfgFixture::TearDown();
  }

  // Must come before run. `entry` gives the constant for one element and is not called for the
  // unwritten one. The builder and the load helper both append to the body, so the order of calls
  // here is the order of the instructions.
  void build(const VectorType *element, const std::function<Value *(int32_t)> &entry) {
    edges({{"entry", "body"}, {"body", "exit"}});
    body = block("body");
    table = slot(body, getArrayType(kCount, element));
    table->setName("table");
    IRBuilder at = IRBuilder::atEnd(body);
    for (int32_t i = 0; i < int32_t(kCount); ++i) {
      // With no store for this element, the tests can check that the pass fills it with zeros.
      if (i == kUnwritten)
        continue;
      Value *address = at.getElemPtr(ptr(element), table, {ints({0}), ints({i})}, SourceLocation{});
      at.store(entry(i), address, SourceLocation{});
    }
    Argument *index =
        Argument::create(function, ptr(vec(ElementInt32, 1)), "i", ArgumentIn, SourceLocation{});
    Value *dynamic = load(body, index);
    indexed = at.getElemPtr(ptr(element), table, {ints({0}), dynamic}, SourceLocation{});
    Value *read = load(body, indexed);
    Argument *result = Argument::create(function, ptr(element), "r", ArgumentOut, SourceLocation{});
    at.store(read, result, SourceLocation{});
    at.ret(nullptr, SourceLocation{});
  }

  void run() {
    manager = PassManager::create(PassControlRef(new PassControl), nullptr);
    registerAnalyses(*manager);
    manager->addPass(findPassFactory("create literal buffer")(PassArguments{}));
    manager->finalize();
    ASSERT_TRUE(manager->run(module));
    verifyFunctionGraph(function);
  }

  // The member the table became, checked to be the literal buffer's only one.
  ConstantVariable *moved() {
    // The loop does not stop at a match, so the last buffer with the literal index wins. A null
    // result is recorded as a failure and returned, since a fatal assertion cannot be used in a
    // function that returns a value; callers assert on it.
    ConstantBuffer *literal = nullptr;
    for (ConstantBuffer *buffer : module->constantBuffers())
      if (buffer->index() == BufferLiteral)
        literal = buffer;
    EXPECT_NE(literal, nullptr);
    if (!literal)
      return nullptr;
    EXPECT_EQ(literal->members().count(), 1u);
    return literal->members().first();
  }
  ConstantArrayAnnotation *annotationOf(ConstantVariable *member) {
    // Null when the member has no such annotation, so callers assert before using it.
    return static_cast<ConstantArrayAnnotation *>(member->findAnnotation(AnnotationConstantArray));
  }

  static constexpr uint32_t kCount = 8;
  static constexpr int32_t kUnwritten = 5;
  BasicBlock *body = nullptr;
  InstaInstruction *table = nullptr;
  Instruction *indexed = nullptr;
  Ref<PassManager> manager;
};

TEST_F(CreateLiteralBufferTest, AFloatTableMovesWithItsContents) {
  // The components differ within an entry, so a swapped order would show: entry 3 is {3, 3.5, -3,
  // 1}.
  build(fp32(4), [&](int32_t i) { return floats({double(i), i + 0.5, -double(i), 1}); });
  run();
  ConstantVariable *member = moved();
  ASSERT_NE(member, nullptr);
  EXPECT_STREQ(member->name(), "table");
  EXPECT_EQ(member->type(), ptr(getArrayType(kCount, fp32(4)), AddressSpaceConstant));
  EXPECT_EQ(table->useCount(), 0u);
  EXPECT_EQ(indexed->operand(0), member);
  EXPECT_EQ(indexed->type(), ptr(fp32(4), AddressSpaceConstant));
  // Only the result's store is left.
  uint32_t storeCount = 0;
  // Before the pass there are eight stores, seven into the table and one into the result.
  for (const Instruction *instruction : body->instructions())
    storeCount += instruction->isStore();
  EXPECT_EQ(storeCount, 1u);

  ConstantArrayAnnotation *annotation = annotationOf(member);
  ASSERT_NE(annotation, nullptr);
  ASSERT_EQ(annotation->count(), kCount);
  for (uint32_t i = 0; i < kCount; ++i) {
    SCOPED_TRACE(i);
    auto *entry = dynamic_cast<FloatArrayEntry *>(annotation->entry(i));
    ASSERT_NE(entry, nullptr);
    ASSERT_EQ(entry->count(), 4u);
    std::vector<double> expected = {double(i), i + 0.5, -double(i), 1};
    if (int32_t(i) == kUnwritten)
      expected = {0, 0, 0, 0};
    for (uint32_t c = 0; c < 4; ++c) {
      EXPECT_EQ(entry->component(c).kind(), FloatKindFloat);
      EXPECT_EQ(entry->component(c).toDouble(), expected[c]);
    }
  }
}

TEST_F(CreateLiteralBufferTest, IntegerTablesKeepWidthAndSignedness) {
  struct Case {
    ElementType element;
    uint32_t width;
    bool isSigned;
  };
  for (Case c : {Case{ElementInt32, 32, true}, Case{ElementUint16, 16, false}}) {
    SCOPED_TRACE(elementTypeName(c.element));
    // The framework has already set up once and will tear down once more, so this pair keeps the
    // calls balanced and gives each case a fresh function.
    TearDown();
    SetUp();
    build(vec(c.element, 2), [&](int32_t i) { return ints({i, -i}, c.width, c.isSigned); });
    run();
    ConstantVariable *member = moved();
    ASSERT_NE(member, nullptr);
    ConstantArrayAnnotation *annotation = annotationOf(member);
    ASSERT_NE(annotation, nullptr);
    ASSERT_EQ(annotation->count(), kCount);
    for (uint32_t i = 0; i < kCount; ++i) {
      auto *entry = dynamic_cast<IntArrayEntry *>(annotation->entry(i));
      ASSERT_NE(entry, nullptr);
      ASSERT_EQ(entry->count(), 2u);
      for (uint32_t k = 0; k < 2; ++k) {
        EXPECT_EQ(entry->component(k).width(), c.width);
        EXPECT_EQ(entry->component(k).isSigned(), c.isSigned);
      }
      int32_t written = int32_t(i) == kUnwritten ? 0 : int32_t(i);
      // Shifting a 32-bit value by 32 is undefined, hence the separate case. For width 16 the mask
      // is 0xFFFF, so -3 is expected as 65533.
      uint32_t mask = c.width == 32 ? ~0u : (1u << c.width) - 1;
      EXPECT_EQ(entry->component(0).value(), uint32_t(written) & mask);
      EXPECT_EQ(entry->component(1).value(), uint32_t(-written) & mask);
    }
  }
}

TEST_F(CreateLiteralBufferTest, TheLastLiteralBufferTakesTheTable) {
  build(fp32(4), [&](int32_t i) { return floats({double(i), 0, 0, 0}); });
  // A buffer of the literal index made before: the pass takes the last one.
  ConstantBuffer::create(module.get(), BufferLiteral, 0, 0, true, false);
  ConstantBuffer *last = ConstantBuffer::create(module.get(), BufferLiteral, 0, 0, true, false);
  // Counted after both buffers exist, so an equal count afterwards shows that the pass added no
  // third one.
  uint32_t buffers = module->constantBuffers().count();
  run();
  EXPECT_EQ(last->members().count(), 1u);
  EXPECT_EQ(module->constantBuffers().count(), buffers);
}

} // namespace
