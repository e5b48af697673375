#include "MatrixShapes.h"

#include "passes/PassControl.h"
#include "passes/PassFactories.h"
#include "passes/PassManager.h"
#include "passes/PassRegistry.h"
#include "passes/analysis/MatrixOpsAnalysis.h"
#include "passes/optimize/RewriteMatrixOpsPass.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

using namespace shadelint;
using namespace shadelint::passtest;

namespace {

class RewriteMatrixOpsTest : public MatrixShapeFixture {
protected:
  // Runs the pass through a manager, which puts the analysis in front of
  // it, then drops what nothing reads; true when the block's graph is empty
  // afterwards.
  bool rewrite(std::vector<int32_t> fastMath = {1}) {
    PassManagerRef manager = PassManager::create(PassControlRef(new PassControl), nullptr);
    registerAnalyses(*manager);
    PassRef pass = findPassFactory("rewrite matrix ops")({nullptr, nullptr, std::move(fastMath)});
    manager->addPass(pass);
    manager->finalize();
    EXPECT_TRUE(manager->run(module));
    const Value *culprit = nullptr;
    const char *problem = checkFunctionGraph(function, &culprit);
    EXPECT_EQ(problem, nullptr) << problem << ": " << (culprit ? irtest::printed(culprit) : "");
    while (body->eraseIf([](Instruction *instruction) {
      return instruction->useCount() == 0 && !instruction->hasSideEffects() &&
             !instruction->isTerminator();
    }) != 0) {
    }
    return getMatrixOpsAnalysis(*pass)->graphFor(*body)->empty();
  }
  // Values for every input the case loaded, distinct per component.
  std::map<std::string, Components> inputs() {
    std::map<std::string, Components> values;
    double next = 1;
    for (const std::string &name : names) {
      Components &components = values[name];
      for (int i = 0; i < 4; ++i)
        components.push_back(next++ * 0.25 - 3);
    }
    return values;
  }
  // The ids of the block's DOTs.
  std::set<uint32_t> dots() const {
    std::set<uint32_t> ids;
    for (const Instruction *instruction : body->instructions())
      if (instruction->opcode() >= OpDot2 && instruction->opcode() <= OpDot4)
        ids.insert(instruction->id());
    return ids;
  }
  Value *sum(const std::vector<Value *> &values) {
    Value *total = values[0];
    for (size_t i = 1; i < values.size(); ++i)
      total = binary(OpAdd, total, values[i]);
    return total;
  }
};

// Each product computes what it computed before through new instructions
// (the old DOTs go with dead-code removal), and every graph is emptied.
TEST_F(RewriteMatrixOpsTest, ProductsComputeTheSameThroughNewInstructions) {
  struct Case {
    const char *what;
    std::function<Value *()> build;
    size_t dots; // after the rewrite
  } cases[] = {
      {"4x4 matrix times vector",
       [&] { return matrixVector(rows("m", 4, 4), input("v", fp32(4))); }, 4},
      {"3x3 by 3x3", [&] { return sum(matrixMatrix(rows("a", 3, 3), rows("b", 3, 3), 3)); }, 0},
      {"vector times 4x4 as splats",
       [&] { return vectorMatrix(input("v", fp32(4)), rows("m", 4, 4), 4); }, 0},
      {"chain of 2x2 products",
       [&] {
         std::vector<Value *> y = rows("y", 2, 2), z = rows("z", 2, 2), u = rows("u", 2, 2);
         return sum(matrixMatrix(matrixMatrix(y, z, 2), u, 2));
       },
       0},
      {"chain of matrix-vector products",
       [&] {
         std::vector<Value *> m = rows("m", 3, 3), n = rows("n", 3, 3);
         Value *v = input("v", fp32(3));
         return matrixVector(n, matrixVector(m, v));
       },
       6},
      {"transposed left factor",
       [&] {
         std::vector<Value *> a = rows("a", 3, 4), b = rows("b", 3, 4), transposed;
         for (uint32_t k = 0; k < 4; ++k)
           transposed.push_back(column(a, k));
         return sum(matrixMatrix(transposed, b, 4));
       },
       0},
  };
  for (const Case &c : cases) {
    TearDown();
    names.clear();
    SetUp();
    Value *result = c.build();
    output(result);
    Components before = evaluate(inputs());
    std::set<uint32_t> old = dots();
    EXPECT_TRUE(rewrite()) << c.what;
    expectNear(evaluate(inputs()), before, 1e-9);
    // The DOTs left are new ones.
    std::set<uint32_t> left = dots();
    EXPECT_EQ(left.size(), c.dots) << c.what;
    for (uint32_t id : left)
      EXPECT_EQ(old.count(id), 0u) << c.what;
  }
}

TEST_F(RewriteMatrixOpsTest, BlockWithoutProductsIsUnchanged) {
  Value *v = input("v", fp32(4));
  output(binary(OpMul, v, splat(v, 0, 4)));
  std::vector<Instruction *> before = irtest::instructionsOf(body);
  EXPECT_TRUE(rewrite());
  EXPECT_EQ(irtest::instructionsOf(body), before);
}

// The new instructions round after every product and sum where the DOTs of
// the library's products round once: without fast math the products stay
// as they are, and the graphs are emptied all the same.
TEST_F(RewriteMatrixOpsTest, WithoutFastMathProductsStay) {
  output(sum(matrixMatrix(rows("a", 3, 3), rows("b", 3, 3), 3)));
  std::vector<Instruction *> before = irtest::instructionsOf(body);
  EXPECT_TRUE(rewrite({0}));
  EXPECT_EQ(irtest::instructionsOf(body), before);
  // Made without its fast-math argument, the pass runs without fast math.
  EXPECT_TRUE(rewrite({}));
  EXPECT_EQ(irtest::instructionsOf(body), before);
}

// Two rows of width 3 times three rows of width 3: per row three splats,
// three MULs and two ADDs of float3, each ADD taking the newest MUL first
// and the running sum second.
TEST_F(RewriteMatrixOpsTest, TwoByThreeTimesThreeByThree) {
  std::vector<Value *> a = rows("a", 2, 3), b = rows("b", 3, 3);
  Ref<MatrixValue> left = createMatrixValue(), right = createMatrixValue();
  for (Value *row : a)
    left->append(row);
  for (Value *row : b)
    right->append(row);
  Instruction *point = at().ret(nullptr, SourceLocation{});
  MatrixResult result = RewriteMatrixOpsPass::multiplyValues(*left, 3, *right, 3, point, {});
  EXPECT_EQ(opcodes(), "LD LD LD LD LD SHUF MUL SHUF MUL ADD SHUF MUL ADD "
                       "SHUF MUL SHUF MUL ADD SHUF MUL ADD RET");
  ASSERT_EQ(result.value->size(), 2u);
  EXPECT_EQ(result.width, 3u);
  for (uint32_t r = 0; r < 2; ++r) {
    auto *last = static_cast<Instruction *>(result.value->component(r));
    EXPECT_EQ(shape(last), "ADD(MUL(SHUF(a" + std::to_string(r) + ").zzz, b2), ADD(MUL(SHUF(a" +
                               std::to_string(r) + ").yyy, b1), MUL(SHUF(a" + std::to_string(r) +
                               ").xxx, b0)))");
    EXPECT_EQ(last->type(), fp32(3));
  }
}

TEST_F(RewriteMatrixOpsTest, Transposes) {
  std::vector<Value *> three = rows("t", 3, 4);
  Value *v = input("v", fp32(4));
  Instruction *point = at().ret(nullptr, SourceLocation{});
  Ref<MatrixValue> value = createMatrixValue(), single = createMatrixValue();
  for (Value *row : three)
    value->append(row);
  single->append(v);

  MatrixResult transposed = RewriteMatrixOpsPass::transposeValues(*value, 4, point, {});
  ASSERT_EQ(transposed.value->size(), 4u);
  EXPECT_EQ(transposed.width, 3u);
  for (uint32_t i = 0; i < 4; ++i)
    EXPECT_EQ(shape(transposed.value->component(i)), std::string("SHUF(t0, t1, t2)[0") + "xyzw"[i] +
                                                         " 1" + "xyzw"[i] + " 2" + "xyzw"[i] + "]");

  uint32_t before = body->instructionCount();
  MatrixResult vector = RewriteMatrixOpsPass::transposeValues(*single, 4, point, {});
  MatrixResult widthOne = RewriteMatrixOpsPass::transposeValues(*value, 1, point, {});
  EXPECT_EQ(body->instructionCount(), before);
  EXPECT_EQ(vector.value.get(), single.get());
  EXPECT_EQ(vector.width, 4u);
  EXPECT_EQ(widthOne.value.get(), value.get());
  EXPECT_EQ(widthOne.width, 3u);
}

} // namespace
