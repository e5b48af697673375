#include "MatrixShapes.h"
#include "TestSupport.h"

#include "passes/PassFactories.h"
#include "passes/analysis/MatrixOpsAnalysis.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

using namespace shadelint;
using namespace shadelint::passtest;

namespace {

class MatrixOpsAnalysisTest : public MatrixShapeFixture {
protected:
  void TearDown() override {
    analysis.reset();
    MatrixShapeFixture::TearDown();
  }

  // Runs the analysis on the body, then (unless told not to) the end of the
  // module's forwarding.
  MatrixOpsAnalysis &run(bool endModule = true) {
    analysis = createMatrixOpsAnalysis();
    auto &matrixOps = static_cast<MatrixOpsAnalysis &>(*analysis);
    matrixOps.beginModule(*module);
    matrixOps.runOnBlock(*body);
    if (endModule)
      matrixOps.endModule(*module);
    return matrixOps;
  }

  // Names the values the shapes print: inputs by their names, others by
  // what the test labelled them.
  void label(const std::vector<Value *> &values, const char *prefix) {
    for (size_t i = 0; i < values.size(); ++i)
      labels[values[i]] = prefix + std::to_string(i);
  }
  std::string named(const MatrixValue &value) {
    std::string text;
    for (uint32_t i = 0; i < value.size(); ++i) {
      Value *component = value.component(i);
      std::string name = labels.count(component) ? labels[component] : shape(component);
      text += (i ? " " : "") + name;
    }
    return text;
  }
  // Store[stored](tree:width); a Load lists its vectors; T is a Transpose,
  // M a Multiply; "/w" the node's width, ":w" the slot's.
  std::string shapeOf(const MatrixNode *node) {
    if (!node)
      return "null";
    auto slot = [&](uint32_t i) {
      return shapeOf(node->operand(i)) + ":" + std::to_string(node->slotWidth(i));
    };
    std::string width = "/" + std::to_string(node->width());
    switch (node->kind()) {
    case MatrixNodeKind::Load:
      return "Load[" + named(*node->value()) + "]" + width;
    case MatrixNodeKind::Store:
      return "Store[" + named(*node->value()) + "](" + slot(0) + ")";
    case MatrixNodeKind::Transpose:
      return "T(" + slot(0) + ")" + width;
    case MatrixNodeKind::Multiply:
      return "M(" + slot(0) + ", " + slot(1) + ")" + width;
    }
    return "?";
  }
  std::vector<std::string> roots(const MatrixOpsAnalysis &matrixOps) {
    std::vector<std::string> list;
    for (const Ref<MatrixStoreNode> &root : matrixOps.graphFor(*body)->roots())
      list.push_back(shapeOf(root.get()));
    return list;
  }

  PassRef analysis;
  std::map<const Value *, std::string> labels;
};

TEST_F(MatrixOpsAnalysisTest, MatrixTimesVector) {
  std::vector<Value *> m = rows("m", 4, 4);
  Value *v = input("v", fp32(4));
  labels[matrixVector(m, v)] = "r";
  EXPECT_EQ(roots(run()), std::vector<std::string>{
                              "Store[r](T(M(Load[m0 m1 m2 m3]/4:4, T(Load[v]/4:4)/1:1)/1:1)/4:4)"});
}

TEST_F(MatrixOpsAnalysisTest, ChainedProductsBecomeOneTree) {
  std::vector<Value *> y = rows("y", 4, 4), z = rows("z", 4, 4), u = rows("u", 4, 4);
  std::vector<Value *> x = matrixMatrix(y, z, 4);
  label(x, "x");
  label(matrixMatrix(x, u, 4), "w");
  MatrixOpsAnalysis &matrixOps = run(false);
  ASSERT_EQ(roots(matrixOps).size(), 2u);
  matrixOps.endModule(*module);
  EXPECT_EQ(roots(matrixOps),
            std::vector<std::string>{"Store[w0 w1 w2 w3](M(M(Load[y0 y1 y2 y3]/4:4, Load[z0 z1 z2 "
                                     "z3]/4:4)/4:4, Load[u0 u1 u2 u3]/4:4)/4:4)"});
}

TEST_F(MatrixOpsAnalysisTest, ChainedMatrixVectorProducts) {
  std::vector<Value *> m = rows("m", 4, 4), n = rows("n", 4, 4);
  Value *v = input("v", fp32(4));
  labels[matrixVector(m, v)] = "mv";
  labels[matrixVector(n, matrixVector(m, v))] = "nmv";
  // The inner product appears twice, the second time as the outer's input.
  EXPECT_EQ(roots(run()), (std::vector<std::string>{
                              "Store[mv](T(M(Load[m0 m1 m2 m3]/4:4, T(Load[v]/4:4)/1:1)/1:1)/4:4)",
                              "Store[nmv](T(M(Load[n0 n1 n2 n3]/4:4, T(T(M(Load[m0 m1 m2 m3]/4:4, "
                              "T(Load[v]/4:4)/1:1)/1:1)/4:4)/1:1)/1:1)/4:4)"}));
}

// A product of a stored matrix with itself would take the stored tree in
// both slots of one node: it keeps reading the stored vectors.
TEST_F(MatrixOpsAnalysisTest, ProductOfAStoredMatrixWithItselfIsNotForwarded) {
  std::vector<Value *> y = rows("y", 2, 2), z = rows("z", 2, 2);
  std::vector<Value *> x = matrixMatrix(y, z, 2);
  label(x, "x");
  label(matrixMatrix(x, x, 2), "w");
  EXPECT_EQ(roots(run()),
            (std::vector<std::string>{"Store[x0 x1](M(Load[y0 y1]/2:2, Load[z0 z1]/2:2)/2:2)",
                                      "Store[w0 w1](M(Load[x0 x1]/2:2, Load[x0 x1]/2:2)/2:2)"}));
}

TEST_F(MatrixOpsAnalysisTest, TransposedFactorReadsItsSource) {
  // The right factor's rows are SHUFs picking component k of each of the
  // same three vectors: the factor is the transpose of those vectors.
  std::vector<Value *> a = rows("a", 3, 3), s = rows("s", 3, 3);
  std::vector<Value *> transposed;
  for (uint32_t k = 0; k < 3; ++k)
    transposed.push_back(column(s, k));
  label(matrixMatrix(a, transposed, 3), "r");
  EXPECT_EQ(roots(run()), std::vector<std::string>{"Store[r0 r1 r2](M(Load[a0 a1 a2]/3:3, "
                                                   "T(Load[s0 s1 s2]/3:3)/3:3)/3:3)"});
}

// Fixed point clamps each dot product of a matrix product: its products are
// never regrouped, so none is a graph.
TEST_F(MatrixOpsAnalysisTest, FixedPointProductsAreNoGraphs) {
  element = ElementFx10;
  std::vector<Value *> m = rows("m", 3, 3), n = rows("n", 3, 3);
  matrixVector(m, matrixVector(n, input("v", vec(ElementFx10, 3))));
  matrixMatrix(matrixMatrix(m, n, 3), m, 3);
  EXPECT_TRUE(run().graphFor(*body)->empty());
}

TEST_F(MatrixOpsAnalysisTest, BlocksWithoutProductsAndBlocksNeverRun) {
  Value *v = input("v", fp32(4));
  binary(OpDot4, v, v);
  MatrixOpsAnalysis &matrixOps = run();
  EXPECT_TRUE(matrixOps.graphFor(*body)->empty());
  Function *other =
      Function::create(module.get(), "other", FunctionCalled, nullptr, SourceLocation{});
  BasicBlock *never = BasicBlock::create(other, "never", SourceLocation{});
  EXPECT_EQ(testutil::fatalCodeOf([&] { (void)matrixOps.graphFor(*never); }), FatalInternal);
}

// Handing each instruction only to the matchers it may concern gives the
// graphs that feeding it to every matcher gives: a long block of products
// that share inputs, interleaved and chained, with stray DOTs and SHUFs.
TEST_F(MatrixOpsAnalysisTest, DispatchFindsWhatThePlainWalkFinds) {
  std::vector<Value *> m4 = rows("m", 4, 4), m3 = rows("k", 3, 3), m2 = rows("j", 2, 2);
  std::vector<Value *> vectors = {input("v", fp32(4)), m4[1], m4[2]};
  uint32_t first = body->instructionCount();
  uint32_t seed = 12345;
  auto next = [&](uint32_t bound) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) % bound;
  };
  for (int step = 0; step < 120; ++step) {
    switch (next(7)) {
    case 0:
    case 1:
      vectors.push_back(matrixVector(m4, vectors[next(uint32_t(vectors.size()))]));
      break;
    case 2:
      matrixMatrix(m3, m3, 3);
      break;
    case 3:
      matrixMatrix(m2, matrixMatrix(m2, m2, 2), 2);
      break;
    case 4:
      vectors.push_back(vectorMatrix(vectors[next(uint32_t(vectors.size()))], m4, 4));
      break;
    case 5:
      dot(m4[next(4)], vectors[next(uint32_t(vectors.size()))]);
      break;
    default:
      gather({vectors[next(uint32_t(vectors.size()))], vectors.back()});
      break;
    }
  }
  std::vector<std::string> expected;
  for (const Completion &completion : plainWalk(first)) {
    const MatrixPattern &p = *completion.pattern;
    expected.push_back(named(p.result()) + " = " + named(*p.slot(0).value) + " x " +
                       named(*p.slot(1).value));
  }
  ASSERT_GT(expected.size(), 40u);
  // The factors' Loads, under the Transposes that a matrix-vector product
  // puts around its Multiply and its vector.
  auto factor = [](MatrixNode *node) { return node->isTranspose() ? node->operand(0) : node; };
  std::vector<std::string> found;
  for (const Ref<MatrixStoreNode> &root : run(false).graphFor(*body)->roots()) {
    MatrixNode *multiply = factor(root->operand(0));
    found.push_back(named(*root->value()) + " = " + named(*factor(multiply->operand(0))->value()) +
                    " x " + named(*factor(multiply->operand(1))->value()));
  }
  EXPECT_EQ(found, expected);
}

} // namespace
