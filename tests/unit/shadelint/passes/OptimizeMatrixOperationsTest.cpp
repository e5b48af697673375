/*
 * Builds small graphs of matrix loads, products and transposes under Store roots, optimizes them
 * and compares the result as text that gives the width of every operand slot. The tests cover two
 * rewrites: a transposed matrix next to a vector becomes a product with the operands swapped, and
 * a chain of products is regrouped. Others call the steps behind the regrouping on their own:
 * flattening a product into factors, deciding whether reordering pays, and building a
 * left-to-right product. Nodes are reference counted and know their users, so several tests also
 * check who still holds a node after the rewrite.
 */
#include "IrTestSupport.h"
#include "TestSupport.h"

#include "ir/Storage.h"
#include "passes/optimize/OptimizeMatrixOperationsPass.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

using namespace shadelint;
using shadelint::testutil::fatalCodeOf;

namespace {

class OptimizeMatrixOperationsTest : public irtest::IrFixture {
protected:
  // The block and the buffer need the module, so they are made after the base SetUp. Cases that
  // loop within one test replace only the graph and go on adding loads to this block.
  void SetUp() override {
    IrFixture::SetUp();
    body = newBlock("body");
    buffer = ConstantBuffer::create(module.get(), 3, 0, 0, false, false);
  }

  // A Load named `name` of `count` vectors of `width` floats, read from the
  // constant buffer when `constant` is set.
  Ref<MatrixNode> load(const char *name, uint32_t count, uint32_t width, bool constant = false) {
    Ref<MatrixValue> value = createMatrixValue();
    for (uint32_t i = 0; i < count; ++i) {
      Instruction *component;
      if (constant) {
        auto *member =
            ConstantVariable::create(buffer, ptr(fp32(width), AddressSpaceConstant), name, {});
        component = IRBuilder::atEnd(body).load(fp32(width), member, {});
      } else {
        component = irtest::IrFixture::valueOf(body, fp32(width));
      }
      // All components share the name, and shape() reads it from component 0, so count must be at
      // least 1.
      component->setName(name);
      value->append(component);
    }
    Ref<MatrixNode> node = createMatrixLoad(value, {});
    node->setWidth(width);
    return node;
  }
  // The slot widths are copied from the operands as they are now; changing a node's width later
  // leaves the slots that read it as they were. The operands' loads are already in the block, so
  // the insertion point is the last instruction at this moment.
  Ref<MatrixNode> multiply(MatrixNode *left, MatrixNode *right, uint32_t width) {
    Ref<MatrixNode> node = createMatrixMultiply(0, body->lastInstruction(), {});
    node->setOperand(0, left, left->width());
    node->setOperand(1, right, right->width());
    node->setWidth(width);
    return node;
  }
  Ref<MatrixNode> transpose(MatrixNode *operand, uint32_t width) {
    Ref<MatrixNode> node = createMatrixTranspose(0, body->lastInstruction(), {});
    node->setOperand(0, operand, operand->width());
    node->setWidth(width);
    return node;
  }
  // Adds the Store to whichever graph is current, so a test that wants a fresh graph replaces it
  // before calling this.
  Ref<MatrixStoreNode> store(MatrixNode *operand) {
    Ref<MatrixStoreNode> node = createMatrixStore(createMatrixValue(), operand, {});
    graph->appendRoot(node);
    return node;
  }

  // The tree as text: Loads by name, every slot with its width.
  static std::string shape(const MatrixNode *node) {
    if (!node)
      return "-";
    if (node->isLoad())
      return node->value()->component(0)->name();
    std::string text = node->isStore() ? "Store" : node->isTranspose() ? "T" : "Mul";
    text += "(";
    // The number after the colon is the slot's width, not the operand node's own: "Store(Mul(v:4,
    // M:3):3)" reads v at 4, M at 3 and the product at 3.
    for (uint32_t i = 0; i < node->operandCount(); ++i)
      text += (i ? ", " : "") + shape(node->operand(i)) + ":" + std::to_string(node->slotWidth(i));
    return text + ")";
  }

  BasicBlock *body = nullptr;
  ConstantBuffer *buffer = nullptr;
  Ref<MatrixGraph> graph = createMatrixGraph();
};

// For a vector v, transpose(M) · v holds the same numbers as v · M, so the transpose can go when
// exactly one factor is a vector. With two matrices or two vectors the swapped product would
// itself need transposing, so those cases stay as built.
TEST_F(OptimizeMatrixOperationsTest, TransposedMatrixAndVectorSwap) {
  using Build = std::function<Ref<MatrixNode>()>;
  // M: four rows of three; v: one vector of four.
  const std::pair<const char *, std::pair<Build, const char *>> cases[] = {
      {"transpose(M) · v",
       {[&] {
          return multiply(transpose(load("M", 4, 3).get(), 4).get(), load("v", 1, 4).get(), 3);
        },
        "Store(Mul(v:4, M:3):3)"}},
      {"v · transpose(M)",
       {[&] {
          return multiply(load("v", 1, 4).get(), transpose(load("M", 4, 3).get(), 4).get(), 3);
        },
        "Store(Mul(M:3, v:4):3)"}},
      {"two vectors",
       {[&] {
          // A vector of three, transposed, times a vector of four is a full matrix of three rows
          // of four, not a vector, so swapping would change its layout.
          return multiply(transpose(load("a", 1, 3).get(), 1).get(), load("v", 1, 4).get(), 4);
        },
        "Store(Mul(T(a:3):1, v:4):4)"}},
      {"two matrices, transposed first",
       {[&] {
          return multiply(transpose(load("A", 4, 3).get(), 4).get(), load("B", 4, 4).get(), 4);
        },
        "Store(Mul(T(A:3):4, B:4):4)"}},
      {"two matrices, transposed last",
       {[&] {
          return multiply(load("A", 4, 3).get(), transpose(load("B", 4, 4).get(), 4).get(), 4);
        },
        "Store(Mul(A:3, T(B:4):4):4)"}},
  };
  for (const auto &[name, test] : cases) {
    SCOPED_TRACE(name);
    graph = createMatrixGraph();
    Ref<MatrixStoreNode> root = store(test.first().get());
    optimizeMatrixGraph(*graph);
    EXPECT_EQ(shape(root.get()), test.second);
    EXPECT_EQ(graph->rootCount(), 1u);
  }
}

// The swaps read the widths of the nodes they move.
TEST_F(OptimizeMatrixOperationsTest, SwappingANodeWithoutWidthIsInternalErrorOne) {
  Ref<MatrixNode> matrix = load("M", 4, 3);
  Ref<MatrixNode> product = multiply(transpose(matrix.get(), 4).get(), load("v", 1, 4).get(), 3);
  Ref<MatrixStoreNode> root = store(product.get());
  // Set only after the product is built, so the slot still says 3 and the node alone lacks its
  // width. That is why the shape below still prints M:3.
  matrix->setWidth(0);
  EXPECT_EQ(fatalCodeOf([&] { swapTransposedLeft(root.get()); }), FatalInternal);
  // Nothing moved before the error.
  EXPECT_EQ(shape(root.get()), "Store(Mul(T(M:3):4, v:4):3)");
}

// Grouping decides the cost. v · (M1 · M2) takes 64 + 16 = 80 scalar multiplications for
// four-by-four matrices, (v · M1) · M2 only 16 + 16 = 32. A vector on the right already gets the
// cheap order from M1 · (M2 · v). Neighbouring constants are the exception: their product does not
// depend on v, so it is kept as one factor.
TEST_F(OptimizeMatrixOperationsTest, ChainsAreRebuiltLeftToRight) {
  using Build = std::function<Ref<MatrixNode>()>;
  // Four rows of four for matrices (C constant), one of four for vectors.
  auto m = [&](const char *name) { return load(name, 4, 4, name[0] == 'C'); };
  auto v = [&] { return load("v", 1, 4); };
  const std::pair<const char *, std::pair<Build, const char *>> cases[] = {
      {"M1 · M2 · v stays as built",
       {[&] { return multiply(m("M1").get(), multiply(m("M2").get(), v().get(), 1).get(), 1); },
        "Store(Mul(M1:4, Mul(M2:4, v:4):1):1)"}},
      {"C1 · C2 · v stays as built, constants and all",
       {[&] { return multiply(m("C1").get(), multiply(m("C2").get(), v().get(), 1).get(), 1); },
        "Store(Mul(C1:4, Mul(C2:4, v:4):1):1)"}},
      {"v · (M1 · M2) becomes (v · M1) · M2",
       {[&] { return multiply(v().get(), multiply(m("M1").get(), m("M2").get(), 4).get(), 4); },
        "Store(Mul(Mul(v:4, M1:4):4, M2:4):4)"}},
      {"v · (C1 · C2) keeps the constants together",
       {[&] { return multiply(v().get(), multiply(m("C1").get(), m("C2").get(), 4).get(), 4); },
        "Store(Mul(v:4, Mul(C1:4, C2:4):4):4)"}},
      {"(v · C1) · C2 multiplies the constants first",
       {[&] { return multiply(multiply(v().get(), m("C1").get(), 4).get(), m("C2").get(), 4); },
        "Store(Mul(v:4, Mul(C1:4, C2:4):4):4)"}},
      {"v · C1 · C2 · M groups the inner run",
       {[&] {
          // The two constants end up as one factor although the tree never multiplied them
          // directly: v · C1 was built first.
          Ref<MatrixNode> left =
              multiply(multiply(v().get(), m("C1").get(), 4).get(), m("C2").get(), 4);
          return multiply(left.get(), m("M").get(), 4);
        },
        "Store(Mul(Mul(v:4, Mul(C1:4, C2:4):4):4, M:4):4)"}},
      {"C1 · M · C2 · C3 groups the trailing run",
       {[&] {
          // C1 has no constant beside it, as M stands between, so only C2 and C3 form a run.
          Ref<MatrixNode> left =
              multiply(multiply(m("C1").get(), m("M").get(), 4).get(), m("C2").get(), 4);
          return multiply(left.get(), m("C3").get(), 4);
        },
        "Store(Mul(Mul(C1:4, M:4):4, Mul(C2:4, C3:4):4):4)"}},
      {"a sub-product read at another width stays one factor",
       {[&] {
          Ref<MatrixNode> inner = multiply(m("M1").get(), m("M2").get(), 3);
          Ref<MatrixNode> outer = multiply(v().get(), inner.get(), 4);
          // multiply() recorded the inner product's own width, 3, for this slot. Overriding it
          // with 4 makes the two disagree, and opening the product would lose that difference.
          outer->setOperand(1, inner.get(), 4);
          return outer;
        },
        "Store(Mul(v:4, Mul(M1:4, M2:4):3):4)"}},
  };
  for (const auto &[name, test] : cases) {
    SCOPED_TRACE(name);
    graph = createMatrixGraph();
    Ref<MatrixNode> top = test.first();
    Ref<MatrixStoreNode> root = store(top.get());
    optimizeMatrixGraph(*graph);
    EXPECT_EQ(shape(root.get()), test.second);
  }
}

TEST_F(OptimizeMatrixOperationsTest, RebuiltProductsTakeTheChainsPlaceAndPosition) {
  Ref<MatrixNode> vector = load("v", 1, 4);
  Ref<MatrixNode> inner = multiply(vector.get(), load("M1", 4, 4).get(), 4);
  Ref<MatrixNode> top = multiply(inner.get(), load("M2", 4, 4).get(), 4);
  // The inner product was built before M2 was loaded, so its own point lies earlier. Both rebuilt
  // products are expected at this later one, where all the factors are available.
  Instruction *point = top->insertionPoint();
  Ref<MatrixStoreNode> root = store(top.get());
  // Leaves the old inner product owned by the old top alone, so that releasing top at the end can
  // release both.
  inner.reset();
  optimizeMatrixGraph(*graph);
  MatrixNode *rebuilt = root->operand(0);
  EXPECT_NE(rebuilt, top.get());
  // The Store was the only user of the old top and now reads the rebuilt product instead.
  EXPECT_EQ(top->userCount(), 0u);
  EXPECT_EQ(rebuilt->insertionPoint(), point);
  EXPECT_EQ(rebuilt->operand(0)->insertionPoint(), point);
  EXPECT_TRUE(rebuilt->hasUser(root.get()));
  EXPECT_TRUE(rebuilt->operand(0)->hasUser(rebuilt));
  // The old chain goes with its last reference, leaving the new one alone.
  top.reset();
  // The remaining user is the rebuilt inner product. A count of 2 would mean the old one still
  // holds v.
  EXPECT_EQ(vector->userCount(), 1u);
}

TEST_F(OptimizeMatrixOperationsTest, SharedSubProductStaysOneFactor) {
  // After forwarding, v · M1 is the left factor of two later products.
  Ref<MatrixNode> shared = multiply(load("v", 1, 4).get(), load("M1", 4, 4).get(), 4);
  // Both Stores sit in one graph, so the shared product has two users before the pass as well.
  Ref<MatrixStoreNode> first = store(multiply(shared.get(), load("M2", 4, 4).get(), 4).get());
  Ref<MatrixStoreNode> second = store(multiply(shared.get(), load("M3", 4, 4).get(), 4).get());
  optimizeMatrixGraph(*graph);
  EXPECT_EQ(shape(first.get()), "Store(Mul(Mul(v:4, M1:4):4, M2:4):4)");
  EXPECT_EQ(shape(second.get()), "Store(Mul(Mul(v:4, M1:4):4, M3:4):4)");
  // Still one node, now read by both rebuilt products.
  EXPECT_EQ(first->operand(0)->operand(0), shared.get());
  // Opening the shared product in both chains would compute v · M1 twice; comparing the pointers
  // shows that it was not copied, which the text could not.
  EXPECT_EQ(second->operand(0)->operand(0), shared.get());
  EXPECT_EQ(shared->userCount(), 2u);
}

TEST_F(OptimizeMatrixOperationsTest, FlattenCountsEveryPathToAStore) {
  // One product reached through two slots of one Multiply above it is
  // shared, though it has a single Store above.
  Ref<MatrixNode> product = multiply(load("v", 1, 4).get(), load("M", 4, 4).get(), 4);
  Ref<MatrixNode> left = transpose(product.get(), 4);
  // The product now reaches the Store by two paths, through the transpose and through this
  // Multiply, so it has to stay whole.
  Ref<MatrixNode> right = multiply(product.get(), load("N", 4, 4).get(), 4);
  Ref<MatrixNode> top = multiply(left.get(), right.get(), 4);
  Ref<MatrixStoreNode> root = store(top.get());
  MatrixFactorList factors;
  flattenProduct(right.get(), factors);
  // Stops the test on a wrong count, as the next check indexes the list. The two factors are the
  // shared product and N.
  ASSERT_EQ(factors.size(), 2u);
  EXPECT_EQ(factors[0].get(), product.get());

  // Alone under one Store it is flattened.
  graph = createMatrixGraph();
  Ref<MatrixNode> single = multiply(load("v", 1, 4).get(), load("M", 4, 4).get(), 4);
  Ref<MatrixNode> chain = multiply(single.get(), load("N", 4, 4).get(), 4);
  Ref<MatrixStoreNode> only = store(chain.get());
  // The list is reused, so it is emptied to make the count of three, v, M and N, come from this
  // call alone.
  factors.clear();
  flattenProduct(chain.get(), factors);
  EXPECT_EQ(factors.size(), 3u);
}

// M · M · v is already cheapest from the right, so it is the one order turned down. A vector at
// the front makes left-to-right worthwhile even when another closes the chain.
TEST_F(OptimizeMatrixOperationsTest, WorthReorderingUnlessMatricesMeetAVector) {
  Ref<MatrixNode> v = load("v", 1, 4);
  Ref<MatrixNode> m = load("M", 4, 4);
  const std::pair<MatrixFactorList, bool> cases[] = {
      {{m, m, v}, false}, {{v, m, m}, true}, {{m, m}, true}, {{v, m, v}, true}};
  for (const auto &[factors, worth] : cases)
    EXPECT_EQ(isWorthReordering(factors), worth);
}

// Widths chain through the factors: one row of 4, four rows of 3, three rows of 2, so the product
// is as wide as its last factor, 2. An empty range gives no node, and a single factor comes back
// itself without a new Multiply.
TEST_F(OptimizeMatrixOperationsTest, LeftDeepProduct) {
  Ref<MatrixNode> a = load("a", 1, 4);
  Ref<MatrixNode> b = load("b", 4, 3);
  Ref<MatrixNode> c = load("c", 3, 2);
  MatrixFactorList factors{a, b, c};
  Instruction *point = body->firstInstruction();
  EXPECT_FALSE(buildLeftDeepProduct(factors.begin(), factors.begin(), point));
  EXPECT_EQ(buildLeftDeepProduct(factors.begin(), factors.begin() + 1, point).get(), a.get());
  Ref<MatrixNode> product = buildLeftDeepProduct(factors.begin(), factors.end(), point);
  EXPECT_EQ(shape(product.get()), "Mul(Mul(a:4, b:3):3, c:2)");
  EXPECT_EQ(product->width(), 2u);
  EXPECT_EQ(product->insertionPoint(), point);

  // A product takes its width from its right factor, so a factor without one is reported as an
  // internal error instead of passing a zero on.
  c->setWidth(0);
  EXPECT_EQ(fatalCodeOf([&] { (void)buildLeftDeepProduct(factors.begin(), factors.end(), point); }),
            FatalInternal);
}

} // namespace
