/*
 * Checks three parts of assignment lowering: the vector width and count that matrixShape reads
 * from an IR type, the node that findAssignmentRoot picks inside a target expression, and the
 * stores that reach a uniform. The first test builds its types by hand. The second stops after
 * analysis and compares syntax tree nodes. The third runs the driver and then counts stores in the
 * module it leaves behind.
 */
#include "IrGenFixture.h"

#include "TestSupport.h"
#include "ir/BasicBlock.h"
#include "ir/Instruction.h"
#include "ir/Storage.h"
#include "irgen/LoweringSupport.h"

namespace shadelint::irgentest {
namespace {

using testutil::fatalCodeOf;

TEST(MatrixShapeTest, StoredVectorWidthAndCountLookThroughAPointer) {
  IRContextScope contexts;
  const Type *fp32x3 = getVectorType(ElementFp32, 3);
  const Type *rowMajor = getArrayType(2, fp32x3, ArrayLayoutRowMajor);       // float2x3
  const Type *columnMajor = getArrayType(4, fp32x3, ArrayLayoutColumnMajor); // float3x4
  // Width is the length of the stored vector and not the declared column count. A column-major
  // float3x4 is kept as four vectors of three, giving {3, 4}, while a row-major float2x3 gives {3,
  // 2}. A bare vector counts as one.
  struct Case {
    const Type *type;
    uint32_t width, count;
  } cases[] = {
      {fp32x3, 3, 1},
      {getVectorType(ElementInt32, 1), 1, 1},
      {rowMajor, 3, 2},
      {columnMajor, 3, 4},
      {getPointerType(columnMajor, AddressSpaceLocal), 3, 4},
      {getPointerType(fp32x3, AddressSpaceConstant), 3, 1},
  };
  for (const Case &c : cases) {
    auto [width, count] = matrixShape(c.type);
    EXPECT_EQ(width, c.width);
    EXPECT_EQ(count, c.count);
  }
  const Type *structMembers[] = {fp32x3};
  const char *names[] = {"a"};
  // A plain array is refused even when its elements are matrices, because matrixShape answers for
  // one matrix or vector. The casts give the braced list a single element type.
  for (const Type *other : {static_cast<const Type *>(getSamplerType(SamplerDim2D)),
                            static_cast<const Type *>(getStructType(1, structMembers, names)),
                            static_cast<const Type *>(getArrayType(2, rowMajor, ArrayLayoutPlain))})
    EXPECT_EQ(fatalCodeOf([&] { matrixShape(other); }), FatalInternal);
}

class AssignmentRootTest : public IrGenFixture {};

// The root is reached from the target by following the first child: the
// number of steps says which node it is.
TEST_F(AssignmentRootTest, SelectionsOfVectorsAndColumnMajorRowsAreSteppedOver) {
  // The column_major declaration of c would otherwise raise an error and break the errorCount
  // check below.
  engine_->overrides()->suppress(5100);
  const char *targets[] = {
      "v",     "v.x",    "v[i]",   "v.xy[i]", "(v).zw",   "a[i]",   "a[i].x",
      "r[i]",  "r[i].x", "r._m01", "c[i]",    "c[i].x",   "c._m01", "s.f",
      "s.f.y", "s.g[i]", "s.m[i]", "(a[i])",  "((v)).yx",
  };
  // Runs parallel to targets. A row-major row is itself a root, so r[i].x takes 1 step, while
  // c[i].x takes 2, past the swizzle and the row selection. Parentheses count as nodes too:
  // ((v)).yx takes 3. Array elements and struct fields stop the walk.
  size_t steps[] = {0, 1, 1, 2, 2, 0, 1, 0, 1, 1, 1, 2, 1, 0, 1, 0, 0, 1, 3};
  std::string body;
  for (const char *target : targets)
    body += std::string(target) + " = 0;\n";
  TranslationUnitDecl *unit = analyse("struct S { float4 f; float g[2]; float2x2 m; };\n"
                                      "static float4 v; static float4 a[3]; static float3x3 r;\n"
                                      "static column_major float3x3 c; static S s;\n"
                                      "void main(int i) {\n" +
                                      body + "}\n");
  ASSERT_EQ(engine_->errorCount(), 0u) << testing::PrintToString(messages());
  FunctionDecl *main = nullptr;
  for (DeclNode *node = unit->context().firstDecl(true); node; node = node->nextDecl(true))
    if (auto *function = nodeAs<FunctionDecl>(node); function && function->body())
      main = function;
  ASSERT_NE(main, nullptr);
  // Each target became one statement, so index k pairs a statement with its target and step count.
  ASSERT_EQ(main->body()->childCount(), std::size(targets));
  for (size_t k = 0; k < std::size(targets); ++k) {
    auto *statement = nodeCast<ExprStmt>(main->body()->statement(unsigned(k)));
    const ExprNode *lhs = nodeCast<BinaryExpr>(statement->expression())->lhs();
    const ExprNode *expected = lhs;
    for (size_t n = 0; n < steps[k]; ++n)
      expected = static_cast<const ExprNode *>(expected->children()[0]);
    EXPECT_EQ(findAssignmentRoot(lhs), expected) << targets[k];
  }
}

class UniformTargetTest : public IrGenFixture {
protected:
  // The stores of the entry function into the uniform of that name.
  size_t storesInto(const char *name) {
    // Resolves the name to the variable object and compares pointers, so a store through a derived
    // address is not counted.
    Module *module = driver_->module();
    Value *target = nullptr;
    for (ConstantBuffer *buffer : module->constantBuffers())
      for (ConstantVariable *variable : buffer->members())
        if (std::strcmp(variable->name(), name) == 0)
          target = variable;
    EXPECT_NE(target, nullptr) << name;
    size_t count = 0;
    for (BasicBlock *block : module->entryFunction()->blocks())
      for (Instruction *instruction : block->instructions())
        if (auto *store = dynCast<StoreInstruction>(instruction);
            store && store->pointer() == target)
          ++count;
    return count;
  }
};

TEST_F(UniformTargetTest, ASamplerIsRefusedWithoutAStoreWhileAPlainUniformIsStored) {
  analyse("uniform sampler2D image; uniform sampler2D other; uniform float scale;\n"
          "float4 main() : COLOR { scale = 1; image = other; return scale; }\n");
  ASSERT_EQ(engine_->errorCount(), 0u) << testing::PrintToString(messages());
  // The run yields no module, yet the driver still holds the one it was filling. The single store
  // into scale shows that the search works, so the zero for image is meaningful.
  EXPECT_EQ(runDriver(), nullptr);
  EXPECT_EQ(numbers(), std::vector<uint32_t>{6429}) << testing::PrintToString(messages());
  EXPECT_EQ(storesInto("scale"), 1u);
  EXPECT_EQ(storesInto("image"), 0u);
}

} // namespace
} // namespace shadelint::irgentest
