/*
 * Tests the graph of matrix operations in which Load nodes wrap lists of vectors, Transpose and
 * Multiply combine them, and a Store is the root. A filled slot holds a reference to its operand,
 * a width of its own and an entry in the operand's user list; several tests check that these stay
 * in step after edits. The rest cover the answers computed over a tree, the search for a ready
 * node, the list of roots, the fatal errors on misuse and the exact dot text.
 */
#include "IrTestSupport.h"
#include "TestSupport.h"

#include "ir/Storage.h"
#include "passes/matrix/MatrixGraph.h"
#include "support/StringOutputStream.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

using namespace shadelint;
using shadelint::testutil::fatalCodeOf;

namespace {

// Gives each test a fresh block and constant buffer. Nodes are held through Ref handles, so an
// expected refCount is the handle plus whatever slots or graph hold the node.
class MatrixGraphTest : public irtest::IrFixture {
protected:
  void SetUp() override {
    IrFixture::SetUp();
    body = newBlock("body");
    buffer = ConstantBuffer::create(module.get(), 3, 0, 0, false, false);
  }

  // A pointer to a new member of the constant buffer.
  ConstantVariable *uniform(const Type *type, const char *name = "u") {
    return ConstantVariable::create(buffer, ptr(type, AddressSpaceConstant), name, {});
  }
  IRBuilder at() { return IRBuilder::atEnd(body); }
  // Hides the base fixture's valueOf, which creates one instruction of a type; tests that want
  // that one have to qualify the call.
  Ref<MatrixValue> valueOf(std::vector<Value *> components) {
    Ref<MatrixValue> value = createMatrixValue();
    for (Value *component : components)
      value->append(component);
    return value;
  }
  // A Load of `count` fresh vectors of `width` floats, with width `width`.
  Ref<MatrixLoadNode> loadOf(uint32_t count, uint32_t width) {
    Ref<MatrixValue> value = createMatrixValue();
    for (uint32_t i = 0; i < count; ++i)
      value->append(irtest::IrFixture::valueOf(body, fp32(width)));
    Ref<MatrixLoadNode> load = createMatrixLoad(value, {});
    load->setWidth(width);
    return load;
  }

  BasicBlock *body = nullptr;
  ConstantBuffer *buffer = nullptr;
};

TEST_F(MatrixGraphTest, ConstantComponentsAreReadFromTheConstantBuffer) {
  ConstantVariable *row = uniform(fp32(4));
  ConstantVariable *rows = uniform(getArrayType(4, fp32(4)), "m");
  Value *direct = at().load(fp32(4), row, {});
  GetElemPtrInstruction *address =
      at().getElemPtr(ptr(fp32(4), AddressSpaceConstant), rows, {ints({1})}, {});
  Value *throughAddress = at().load(fp32(4), address, {});
  Value *local = irtest::IrFixture::valueOf(body, fp32(4));
  Value *literal = floats({1, 2, 3, 4});

  struct Case {
    const char *name;
    std::vector<Value *> components;
    bool constant;
  };
  // One component that is not read from the buffer makes the whole value non-constant, and a
  // literal counts as such. The empty value has no component to object, so it is constant.
  const Case cases[] = {
      {"loads from the buffer", {direct, throughAddress}, true},
      {"one literal vector among them", {direct, literal}, false},
      {"a load from a local", {throughAddress, local}, false},
      {"empty", {}, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Ref<MatrixValue> value = valueOf(c.components);
    EXPECT_EQ(value->isConstant(), c.constant);
    // A Load of it says the same; a Transpose of that Load follows.
    Ref<MatrixLoadNode> load = createMatrixLoad(value, {});
    Ref<MatrixTransposeNode> transpose = createMatrixTranspose(0, nullptr, {});
    transpose->setOperand(0, load.get(), 4);
    EXPECT_EQ(transpose->isConstant(), c.constant);
  }
}

// The element code comes from the vectors in the value and is dropped with the last one. Here
// {first, second} and then {second} are fp32, the empty value has no code, and the int32 vector
// appended next sets a new one.
TEST_F(MatrixGraphTest, RemoveFrontToEmptyResetsTheElementCode) {
  Value *first = irtest::IrFixture::valueOf(body, fp32(4));
  Value *second = irtest::IrFixture::valueOf(body, fp32(4));
  Value *integer = irtest::IrFixture::valueOf(body, vec(ElementInt32, 2));
  Ref<MatrixValue> value = valueOf({first, second});
  EXPECT_EQ(value->elementCode(), ElementFp32);

  value->removeFront(1);
  EXPECT_EQ(value->size(), 1u);
  EXPECT_EQ(value->component(0), second);
  EXPECT_EQ(value->back(), second);
  EXPECT_TRUE(value->hasElementCode());

  value->removeFront(1);
  EXPECT_EQ(value->size(), 0u);
  EXPECT_FALSE(value->hasElementCode());
  EXPECT_EQ(fatalCodeOf([&] { (void)value->elementCode(); }), FatalInternal);

  value->append(integer);
  EXPECT_EQ(value->elementCode(), ElementInt32);
}

TEST_F(MatrixGraphTest, EqualsComparesComponentsInOrder) {
  Value *a = irtest::IrFixture::valueOf(body, fp32(4));
  Value *b = irtest::IrFixture::valueOf(body, fp32(4));
  EXPECT_TRUE(valueOf({a, b})->equals(*valueOf({a, b})));
  EXPECT_FALSE(valueOf({a, b})->equals(*valueOf({b, a})));
  EXPECT_FALSE(valueOf({a, b})->equals(*valueOf({a})));
  Ref<MatrixValue> changed = valueOf({a, a});
  changed->setComponent(1, b);
  EXPECT_TRUE(changed->equals(*valueOf({a, b})));
}

// The replacement's own width is 2 while the Multiply slots hold widths 3 and 4, so a slot width
// overwritten by the new operand's would show up there.
TEST_F(MatrixGraphTest, ReplaceInUsersKeepsTheSlotWidths) {
  Ref<MatrixLoadNode> old = loadOf(2, 4);
  Ref<MatrixLoadNode> replacement = loadOf(3, 2);
  Ref<MatrixLoadNode> other = loadOf(1, 4);
  Ref<MatrixTransposeNode> transpose = createMatrixTranspose(0, nullptr, {});
  Ref<MatrixMultiplyNode> right = createMatrixMultiply(0, nullptr, {});
  Ref<MatrixMultiplyNode> left = createMatrixMultiply(0, nullptr, {});
  transpose->setOperand(0, old.get(), 2);
  right->setOperand(0, other.get(), 4);
  right->setOperand(1, old.get(), 3);
  left->setOperand(0, old.get(), 4);
  ASSERT_EQ(old->userCount(), 3u);

  old->replaceInUsers(replacement.get());

  EXPECT_EQ(old->userCount(), 0u);
  ASSERT_EQ(replacement->userCount(), 3u);
  EXPECT_EQ(replacement->user(0), transpose.get());
  EXPECT_EQ(replacement->user(1), right.get());
  EXPECT_EQ(replacement->user(2), left.get());
  EXPECT_EQ(transpose->operand(0), replacement.get());
  EXPECT_EQ(transpose->operandWidth(0), 2u);
  EXPECT_EQ(right->operand(0), other.get());
  EXPECT_EQ(right->operand(1), replacement.get());
  EXPECT_EQ(right->operandWidth(1), 3u);
  EXPECT_EQ(left->operandWidth(0), 4u);
  // Only the handle here holds the old node now.
  EXPECT_EQ(old->refCount(), 1);
}

// The answer a node keeps follows an edit anywhere below it: in a slot of
// its own, two levels down, or through replaceInUsers, and after an answer
// that only looked at the left factor.
TEST_F(MatrixGraphTest, VectorAnswerFollowsEditsBelow) {
  // A Load of four vectors stands for a matrix and a Load of one for a vector. The tree is Store,
  // Transpose, Multiply, with `matrix` on the left and a second Transpose on the right, so edits
  // to that Transpose's slot lie below several nodes that may have kept an answer.
  Ref<MatrixLoadNode> matrix = loadOf(4, 4);
  Ref<MatrixLoadNode> otherMatrix = loadOf(4, 4);
  Ref<MatrixLoadNode> vector = loadOf(1, 4);
  Ref<MatrixTransposeNode> transpose = createMatrixTranspose(0, nullptr, {});
  Ref<MatrixMultiplyNode> inner = createMatrixMultiply(0, nullptr, {});
  Ref<MatrixTransposeNode> top = createMatrixTranspose(0, nullptr, {});
  transpose->setOperand(0, otherMatrix.get(), 4);
  inner->setOperand(0, matrix.get(), 4);
  inner->setOperand(1, transpose.get(), 4);
  top->setOperand(0, inner.get(), 4);
  top->setWidth(4);
  // The stored value keeps its four vectors throughout, so a change in the Store's answer has to
  // come from the operand's tree.
  Ref<MatrixLoadNode> stored = loadOf(4, 4);
  Ref<MatrixStoreNode> store = createMatrixStore(stored->value(), top.get(), {});
  EXPECT_FALSE(store->isVector());

  // Two levels below the Store.
  transpose->setOperand(0, vector.get(), 4);
  EXPECT_TRUE(store->isVector());
  EXPECT_TRUE(inner->isVector());
  // Here the Transpose is the only user of `vector`, so this puts `otherMatrix` back in its slot
  // without calling setOperand on it.
  vector->replaceInUsers(otherMatrix.get());
  EXPECT_FALSE(store->isVector());

  // A vector on the left answers without asking the right factor, which
  // then forgets an edit below it on its own; a matrix on the left again
  // asks it anew.
  inner->setOperand(0, vector.get(), 4);
  transpose->setOperand(0, vector.get(), 4);
  EXPECT_TRUE(store->isVector());
  transpose->setOperand(0, otherMatrix.get(), 4);
  EXPECT_TRUE(store->isVector());
  inner->setOperand(0, matrix.get(), 4);
  EXPECT_FALSE(store->isVector());

  // An empty slot is still internal error 1, however the answer stood.
  inner->setOperand(1, nullptr, 0);
  EXPECT_EQ(fatalCodeOf([&] { (void)store->isVector(); }), FatalInternal);
}

// Filling an occupied slot must detach the old operand completely, both its user entry and its
// reference; a leftover reference would keep the old node alive after its last real holder.
TEST_F(MatrixGraphTest, SettingAnOperandMovesTheUser) {
  Ref<MatrixLoadNode> first = loadOf(1, 4);
  Ref<MatrixLoadNode> second = loadOf(1, 4);
  Ref<MatrixTransposeNode> transpose = createMatrixTranspose(0, nullptr, {});
  transpose->setOperand(0, first.get(), 4);
  transpose->setOperand(0, second.get(), 4);
  EXPECT_FALSE(first->hasUser(transpose.get()));
  EXPECT_TRUE(second->hasUser(transpose.get()));
  EXPECT_EQ(first->refCount(), 1);
  transpose->setOperand(0, nullptr, 0);
  EXPECT_EQ(second->userCount(), 0u);
  EXPECT_EQ(second->refCount(), 1);
}

TEST_F(MatrixGraphTest, DestroyingAUserLeavesItsOperands) {
  Ref<MatrixLoadNode> load = loadOf(2, 4);
  {
    Ref<MatrixTransposeNode> transpose = createMatrixTranspose(0, nullptr, {});
    transpose->setOperand(0, load.get(), 4);
    // One reference is the handle's and one is the slot's; the Transpose gives the latter back
    // when the scope ends.
    EXPECT_EQ(load->refCount(), 2);
  }
  EXPECT_EQ(load->userCount(), 0u);
  EXPECT_EQ(load->refCount(), 1);
}

// A node is ready when its operands are Loads. The Multiply has the Transpose in slot 1, so the
// Transpose comes first; once a Load takes its place the Multiply is ready, and once that is
// replaced too the Store reads a Load directly and nothing is left.
TEST_F(MatrixGraphTest, FindReadyNodeWalksFromTheStoreDown) {
  Ref<MatrixLoadNode> rows = loadOf(4, 4);
  Ref<MatrixLoadNode> vector = loadOf(1, 4);
  Ref<MatrixTransposeNode> transpose = createMatrixTranspose(0, nullptr, {});
  transpose->setOperand(0, vector.get(), 4);
  transpose->setWidth(1);
  Ref<MatrixMultiplyNode> multiply = createMatrixMultiply(0, nullptr, {});
  multiply->setOperand(0, rows.get(), 4);
  multiply->setOperand(1, transpose.get(), 1);
  multiply->setWidth(1);
  Ref<MatrixStoreNode> store = createMatrixStore(valueOf({}), multiply.get(), {});
  // The Store is given no slot width and takes the operand's, which is why setWidth has to come
  // before createMatrixStore.
  EXPECT_EQ(store->operandWidth(0), 1u);

  EXPECT_EQ(findReadyNode(store.get()), transpose.get());
  // The slot takes its own reference, so the new Load survives the temporary handle.
  transpose->replaceInUsers(loadOf(1, 1).get());
  EXPECT_EQ(findReadyNode(store.get()), multiply.get());
  multiply->replaceInUsers(loadOf(1, 1).get());
  EXPECT_EQ(findReadyNode(store.get()), nullptr);
  EXPECT_TRUE(store->operand(0)->isLoad());
}

// The answer goes by position in the block and not by depth in the tree, so both placements of the
// later point are tried. The Loads' vectors are created after `late`, yet they do not move the
// answer.
TEST_F(MatrixGraphTest, LatestInsertionPointIsTheLaterOneInTheBlock) {
  Instruction *early = irtest::IrFixture::valueOf(body, fp32(4));
  Instruction *late = irtest::IrFixture::valueOf(body, fp32(4));
  for (bool lateAbove : {true, false}) {
    SCOPED_TRACE(lateAbove ? "later point above" : "later point below");
    Ref<MatrixTransposeNode> inner = createMatrixTranspose(0, lateAbove ? early : late, {});
    inner->setOperand(0, loadOf(1, 4).get(), 4);
    inner->setWidth(1);
    Ref<MatrixMultiplyNode> outer = createMatrixMultiply(0, lateAbove ? late : early, {});
    outer->setOperand(0, loadOf(4, 4).get(), 4);
    outer->setOperand(1, inner.get(), 1);
    outer->setWidth(1);
    Ref<MatrixStoreNode> store = createMatrixStore(valueOf({}), outer.get(), {});
    EXPECT_EQ(latestInsertionPoint(store.get()), late);
    EXPECT_EQ(latestInsertionPoint(outer.get()), late);
    // The second argument is a point already found: when `inner` carries `early`, the later of the
    // two is kept.
    EXPECT_EQ(latestInsertionPoint(inner.get(), late), late);
  }
}

TEST_F(MatrixGraphTest, GraphKeepsItsRootsInOrder) {
  Ref<MatrixGraph> graph = createMatrixGraph();
  Ref<MatrixLoadNode> a = loadOf(1, 4);
  Ref<MatrixLoadNode> b = loadOf(1, 4);
  Ref<MatrixStoreNode> first = createMatrixStore(valueOf({}), a.get(), {});
  Ref<MatrixStoreNode> second = createMatrixStore(valueOf({}), b.get(), {});
  graph->appendRoot(first);
  graph->appendRoot(second);
  ASSERT_EQ(graph->rootCount(), 2u);
  EXPECT_EQ(graph->root(1), second.get());
  graph->removeRoot(first.get());
  ASSERT_EQ(graph->rootCount(), 1u);
  EXPECT_EQ(graph->root(0), second.get());
  EXPECT_EQ(fatalCodeOf([&] { graph->removeRoot(first.get()); }), FatalInternal);
  graph->removeAllRoots();
  EXPECT_TRUE(graph->empty());
  EXPECT_EQ(second->refCount(), 1);
}

// The cases share these nodes and run in order, so a failing call has to leave them usable for the
// next one. `multiply` holds `load` in slot 0 throughout, and the checks at the end confirm that.
TEST_F(MatrixGraphTest, EveryBrokenInvariantIsInternalErrorOne) {
  Ref<MatrixLoadNode> load = loadOf(2, 4);
  Ref<MatrixLoadNode> other = loadOf(1, 4);
  Ref<MatrixLoadNode> unsized = createMatrixLoad(valueOf({}), {});
  Ref<MatrixMultiplyNode> multiply = createMatrixMultiply(0, nullptr, {});
  multiply->setOperand(0, load.get(), 4);
  Ref<MatrixTransposeNode> odd = createMatrixTranspose(1, nullptr, {});
  odd->setOperand(0, other.get(), 4);
  Ref<MatrixMultiplyNode> empty = createMatrixMultiply(0, nullptr, {});
  Ref<MatrixStoreNode> root = createMatrixStore(valueOf({}), other.get(), {});

  const std::pair<const char *, std::function<void()>> cases[] = {
      {"one node in two slots", [&] { multiply->setOperand(1, load.get(), 4); }},
      {"removing a user not listed", [&] { other->removeUser(multiply.get()); }},
      {"replacing an operand no slot holds",
       [&] { multiply->replaceOperand(other.get(), load.get()); }},
      {"reading a width of 0", [&] { (void)empty->operandWidth(0); }},
      {"a Store of an operand without width",
       [&] { (void)createMatrixStore(valueOf({}), unsized.get(), {}); }},
      {"writing a variant other than 0",
       [&] {
         StringOutputStream stream;
         MatrixVisitedSet visited;
         odd->writeDot(stream, visited);
       }},
      {"a Store as an operand", [&] { empty->setOperand(0, root.get(), 4); }},
      {"a Store replacing an operand", [&] { multiply->replaceOperand(load.get(), root.get()); }},
      {"a slot out of range", [&] { (void)multiply->operand(2); }},
      {"appending a value that is not a vector", [&] { createMatrixValue()->append(body); }},
      {"the last reference of a node with users",
       [&] {
         // Only the Multiply's slot still counts it; the handle no longer does.
         load->releaseRef();
         // The count starts at 2, the handle's and the slot's. The first release takes it to 1,
         // and the second is the one that must fail, because the Multiply is still listed as a
         // user.
         load->releaseRef();
       }},
  };
  // This `body` hides the fixture's block only inside the loop; the lambdas above captured the
  // fixture, so the case that appends `body` still passes the block.
  for (const auto &[name, body] : cases) {
    SCOPED_TRACE(name);
    EXPECT_EQ(fatalCodeOf(body), FatalInternal);
  }
  // Give the handle back the reference the last case dropped.
  load->addRef();
  EXPECT_EQ(load->refCount(), 2);
  EXPECT_TRUE(load->hasUser(multiply.get()));
}

// `@N` stands for the identity of the N-th object created by the test in
// decimal, `^N` for the same in hexadecimal.
std::string withIdentities(const std::string &text, uint32_t first) {
  // With `first` 120, `@7` becomes 127 and `^7` becomes 7f. A marker takes exactly one digit, so N
  // runs from 0 to 9, and a marker without a digit after it is copied as it stands.
  std::string result;
  for (size_t i = 0; i < text.size(); ++i) {
    if ((text[i] == '@' || text[i] == '^') && i + 1 < text.size() && isdigit(text[i + 1])) {
      uint32_t n = text[i + 1] - '0';
      char digits[16];
      snprintf(digits, sizeof digits, text[i] == '@' ? "%u" : "%x", first + n);
      result += digits;
      ++i;
    } else {
      result += text[i];
    }
  }
  return result;
}

// The numbers at the line ends count the matrix objects from `rows` on, and the expected text
// names them by those numbers. Creating another such object in between, or changing the order,
// shifts the identities and breaks the match.
TEST_F(MatrixGraphTest, WriterGoldenText) {
  ConstantVariable *member = uniform(fp32(4), "m");
  LoadInstruction *row = at().load(fp32(4), member, {});
  // Holds characters the writer treats specially: angle brackets, braces, the bar and the quote
  // come out behind a backslash, the backslash itself is dropped and the tab turns into four
  // spaces.
  row->setName("a<b>{c}|\"d\\e\tf");
  Instruction *vector = irtest::IrFixture::valueOf(body, fp32(4));
  vector->setName("v");

  Ref<MatrixValue> rows = valueOf({row, row});               // 0
  Ref<MatrixLoadNode> rowsLoad = createMatrixLoad(rows, {}); // 1
  rowsLoad->setWidth(4);
  Ref<MatrixValue> vectors = valueOf({vector});                   // 2
  Ref<MatrixLoadNode> vectorLoad = createMatrixLoad(vectors, {}); // 3
  vectorLoad->setWidth(4);
  Ref<MatrixTransposeNode> transpose = createMatrixTranspose(0, nullptr, {}); // 4
  transpose->setOperand(0, vectorLoad.get(), 4);
  transpose->setWidth(1);
  Ref<MatrixMultiplyNode> multiply = createMatrixMultiply(0, nullptr, {}); // 5
  multiply->setOperand(0, rowsLoad.get(), 4);
  multiply->setOperand(1, transpose.get(), 1);
  multiply->setWidth(2);
  Ref<MatrixStoreNode> store = createMatrixStore(valueOf({vector}), multiply.get(), {}); // 6, 7

  StringOutputStream stream;
  MatrixVisitedSet visited;
  store->writeDot(stream, visited);
  // Counts the Store, the Multiply, the Transpose and the two Loads; the three values are written
  // but not counted.
  EXPECT_EQ(visited.size(), 5u);
  // Each node's statement comes before what lies below it, and the edge from an operand follows
  // that operand's whole subtree. Edges run from operand or loaded value to user, while the
  // Store's edge to its stored value runs the other way.
  const std::string expected = withIdentities(
      R"("node_@7" [ style="filled" fillcolor = "#E5E9FF" label = "{<arg0>Width: 2| Store 0x^7}" shape = "Mrecord" ];
"node_@6" [ style="filled" fillcolor = "#C5C9FF" label = "{Matrix Value\l|%10 4/fp32 'v': LD %9}" shape = "Mrecord" ];
"node_@5" [ style="filled" fillcolor = "#E5E9FF" label = "{{<arg0> Width: 4|<arg1> Width: 1}|Multiply 0x^5| Result width: 2}" shape = "Mrecord" ];
"node_@1" [ style="filled" fillcolor = "#E5E9FF" label = "{Load 0x^1|2 x 4 }"shape = "Mrecord" ];
"node_@0" [ style="filled" fillcolor = "#C5C9FF" label = "{Matrix Value (constant)\l|%8 4/fp32 'a\<b\>\{c\}\|\"de    f': LD %7\l|%8 4/fp32 'a\<b\>\{c\}\|\"de    f': LD %7}" shape = "Mrecord" ];
node_@0 -> node_@1
node_@1 -> node_@5:arg0
"node_@4" [ style="filled" fillcolor = "#E5E9FF" label = "{{<arg0>Width: 4}|Transpose 0x^4|Result width: 1}" shape = "Mrecord" ];
"node_@3" [ style="filled" fillcolor = "#E5E9FF" label = "{Load 0x^3|1 x 4 }"shape = "Mrecord" ];
"node_@2" [ style="filled" fillcolor = "#C5C9FF" label = "{Matrix Value\l|%10 4/fp32 'v': LD %9}" shape = "Mrecord" ];
node_@2 -> node_@3
node_@3 -> node_@4:arg0
node_@4 -> node_@5:arg1
node_@7 -> node_@6
node_@5 -> node_@7
)",
      rows->identity());
  EXPECT_EQ(std::string(stream.text()), expected);
}

// A node already visited is written once, however many slots reach it.
TEST_F(MatrixGraphTest, WriterWritesASharedOperandOnce) {
  Ref<MatrixLoadNode> shared = loadOf(2, 4);
  Ref<MatrixMultiplyNode> product = createMatrixMultiply(0, nullptr, {});
  product->setOperand(0, shared.get(), 4);
  // A second Load, because one node may not fill two slots of the same Multiply.
  product->setOperand(1, loadOf(2, 4).get(), 4);
  product->setWidth(4);
  Ref<MatrixTransposeNode> transpose = createMatrixTranspose(0, nullptr, {});
  transpose->setOperand(0, shared.get(), 4);
  transpose->setWidth(2);
  StringOutputStream stream;
  MatrixVisitedSet visited;
  product->writeDot(stream, visited);
  // Passing the same visited set again is what makes the second call skip the statement of
  // `shared`, while its edge into the Transpose is still written.
  transpose->writeDot(stream, visited);
  const std::string text = stream.text();
  const std::string statement = "\"node_" + std::to_string(shared->identity()) + "\" [";
  EXPECT_EQ(text.find(statement), text.rfind(statement));
  EXPECT_NE(text.find("node_" + std::to_string(shared->identity()) + " -> node_" +
                      std::to_string(transpose->identity()) + ":arg0\n"),
            std::string::npos);
}

} // namespace
