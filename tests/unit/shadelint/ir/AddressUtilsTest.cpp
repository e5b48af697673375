/*
 * Checks the helpers that work on addresses in the IR: counting the leaves of a type, folding
 * chains of GETELEMPTR into one index list or leaf offset, collecting the users of a pointer, and
 * copying an aggregate piece by piece. The fixture puts a single block between entry and exit, and
 * tests insert their instructions before its return. Misuse, such as a value that is not a
 * pointer, is expected to end in a fatal internal error.
 */
#include "ir/AddressUtils.h"
#include "ir/GraphCheck.h"

#include "IrTestSupport.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace shadelint;
using shadelint::irtest::IrFixture;
using shadelint::irtest::printed;
using shadelint::testutil::fatalCodeOf;

namespace {

class AddressUtilsTest : public IrFixture {
protected:
  void SetUp() override {
    IrFixture::SetUp();
    body = newBlock("body");
    addEdge(function->entryBlock(), body);
    addEdge(body, function->exitBlock());
    ret = IRBuilder::atEnd(body).ret(nullptr, SourceLocation{});
    // A vector is one leaf, so mixed has four: leaf 0 is the vector v, and leaves 1 to 3 are the
    // elements of a.
    const Type *members[] = {fp32(4), getArrayType(3, vec(ElementInt32, 1))};
    mixed = getStructType(2, members, names);
  }
  // Inserts before ret, so instructions stand in the order of the calls. The caller names the type
  // that the indices arrive at. The first index steps over the base pointer itself, and the later
  // ones select inside what it points to.
  GetElemPtrInstruction *gep(Value *base, const Type *resultPointee,
                             std::initializer_list<Value *> indices,
                             AddressSpace space = AddressSpaceLocal) {
    return IRBuilder::before(ret).getElemPtr(ptr(resultPointee, space), base, indices,
                                             SourceLocation{});
  }
  // Tests compare these constants by pointer, so equal integers must give the same object.
  Value *c(int32_t i) { return ints({i}); }

  const char *names[2] = {"v", "a"};
  const StructType *mixed = nullptr;
  BasicBlock *body = nullptr;
  Instruction *ret = nullptr;
};

TEST_F(AddressUtilsTest, LeavesOfTypes) {
  EXPECT_EQ(countTypeLeaves(mixed), 4u);
  // Two elements of four leaves each.
  EXPECT_EQ(countTypeLeaves(getArrayType(2, mixed)), 8u);
  // A pointer is one leaf, whatever it points to.
  EXPECT_EQ(countTypeLeaves(ptr(mixed)), 1u);
  EXPECT_EQ(countTypeLeaves(getPredType()), 1u);
  EXPECT_EQ(countTypeLeaves(getSamplerType(SamplerDim2D)), 1u);
  EXPECT_EQ(fatalCodeOf([] { countTypeLeaves(getVoidType()); }), FatalInternal);
}

TEST_F(AddressUtilsTest, ChainsFlattenToOneIndexList) {
  Value *t = Temp::create(module.get(), ptr(getArrayType(2, mixed)), "t", SourceLocation{});
  // The chain goes one level at a time: element 1 of the array, then member 1 of the struct, then
  // element 2 of that member.
  GetElemPtrInstruction *inner = gep(t, mixed, {c(0), c(1)});
  GetElemPtrInstruction *outer = gep(inner, getArrayType(3, vec(ElementInt32, 1)), {c(0), c(1)});
  GetElemPtrInstruction *leaf = gep(outer, vec(ElementInt32, 1), {c(0), c(2)});
  EXPECT_EQ(getPointerBase(leaf), t);
  EXPECT_EQ(stripGetElemPtrs(t), t);
  EXPECT_EQ(fatalCodeOf([&] { getPointerBase(ints({0})); }), FatalInternal);

  ValueVector indices;
  // The index lists {0, 1} and {0, 1} join into {0, 1, 1}: the outer list's leading 0 adds nothing
  // to the inner list's last index and disappears.
  EXPECT_EQ(flattenGetElemPtrChain(module.get(), outer, indices), t);
  ASSERT_EQ(indices.size(), 3u);
  EXPECT_EQ(indices[0], c(0));
  EXPECT_EQ(indices[1], c(1));
  EXPECT_EQ(indices[2], c(1));
  EXPECT_EQ(checkFunctionGraph(function), nullptr);

  // Leaf numbers: element 1 of the array is 4 leaves on; then member 1, element 2.
  uint64_t offset = 0;
  const Type *leafType = nullptr;
  EXPECT_EQ(getConstantLeafOffset(module.get(), leaf, &offset, &leafType), t);
  EXPECT_EQ(offset, 4u + 1u + 2u);
  EXPECT_EQ(leafType, vec(ElementInt32, 1));
  // Still on an aggregate: no leaf.
  EXPECT_EQ(getConstantLeafOffset(module.get(), outer, &offset, nullptr), nullptr);

  Value *s = Temp::create(module.get(), ptr(mixed), "s", SourceLocation{});
  GetElemPtrInstruction *direct = gep(s, vec(ElementInt32, 1), {c(0), c(1), c(2)});
  EXPECT_EQ(getConstantLeafOffset(module.get(), direct, &offset, &leafType), s);
  // Member 1 starts at leaf 1, and element 2 lies two leaves further on.
  EXPECT_EQ(offset, 3u);
  auto *load = IRBuilder::before(ret).load(vec(ElementInt32, 1), direct, SourceLocation{});
  // Cleared so that the 3 left by the previous call cannot satisfy the check below.
  offset = 0;
  EXPECT_EQ(getMemoryAccessLeafOffset(load, &offset, nullptr), s);
  EXPECT_EQ(offset, 3u);
  Value *unknown = valueOf(function->entryBlock(), vec(ElementInt32, 1));
  // Operand 0 is the base, so operand 3 is the third index, the array element. With a value that
  // is not constant there, no fixed offset exists and the result is null.
  direct->setOperandValue(3, unknown);
  EXPECT_EQ(getConstantLeafOffset(module.get(), direct, &offset, nullptr), nullptr);
  EXPECT_EQ(fatalCodeOf([&] { getMemoryAccessLeafOffset(ret, &offset, nullptr); }), FatalInternal);

  TypeList types;
  indices.clear();
  indices.pushBack(c(0));
  indices.pushBack(c(1));
  indices.pushBack(unknown);
  // Each entry is the type that the index at the same position is applied to, so the type finally
  // reached is not listed. An unknown index is accepted for the array.
  collectIndexedTypes(s, indices, types);
  ASSERT_EQ(types.size(), 3u);
  EXPECT_EQ(types[0], ptr(mixed));
  EXPECT_EQ(types[1], mixed);
  EXPECT_EQ(types[2], getArrayType(3, vec(ElementInt32, 1)));
  indices[1] = unknown; // a struct needs a constant index
  EXPECT_EQ(fatalCodeOf([&] { collectIndexedTypes(s, indices, types); }), FatalInternal);
  // A constant lets the struct step succeed again, but member 0 is a vector, so the indices after
  // it have nothing to step into.
  indices[1] = c(0);
  indices.pushBack(c(0)); // past the leaf 4/fp32
  EXPECT_EQ(fatalCodeOf([&] { collectIndexedTypes(s, indices, types); }), FatalInternal);
}

TEST_F(AddressUtilsTest, PointerUsersThroughAddresses) {
  Value *s = Temp::create(module.get(), ptr(mixed), "s", SourceLocation{});
  GetElemPtrInstruction *member = gep(s, fp32(4), {c(0), c(0)});
  auto *load = IRBuilder::before(ret).load(fp32(4), member, SourceLocation{});
  auto *store = IRBuilder::before(ret).store(load, member, SourceLocation{});
  InstructionVector users;
  collectPointerUsers(s, users, false);
  // The only direct user of s is the address member. With false, the search goes through it to the
  // load and store but leaves it out; with true, it is listed first. The order counts too: the
  // store comes before the load although it was created later.
  EXPECT_EQ(std::vector<Instruction *>(users.begin(), users.end()),
            (std::vector<Instruction *>{store, load}));
  users.clear();
  collectPointerUsers(s, users, true);
  EXPECT_EQ(std::vector<Instruction *>(users.begin(), users.end()),
            (std::vector<Instruction *>{member, store, load}));
  // The loaded value is a vector, not a pointer.
  EXPECT_EQ(fatalCodeOf([&] { collectPointerUsers(load, users, false); }), FatalInternal);
}

TEST_F(AddressUtilsTest, AggregatesCopyLeafByLeaf) {
  const Type *members[] = {fp32(4), fp32(2)};
  const char *pair[] = {"x", "y"};
  const StructType *two = getStructType(2, members, pair);
  Value *from = ConstantVariable::create(module->constantBuffers().first(),
                                         ptr(two, AddressSpaceConstant), "c", SourceLocation{});
  Value *to = IRBuilder::before(ret).insta(ptr(two), SourceLocation{});
  copyAggregate(to, from, ret, SourceLocation{2, 8});

  std::vector<std::string> lines;
  // Walks from just after the destination's own instruction up to ret, which covers exactly what
  // copyAggregate inserted.
  for (Instruction *i = to->nextInList() ? static_cast<Instruction *>(to->nextInList()) : nullptr;
       i && i != ret; i = i->next())
    lines.push_back(printed(i).substr(printed(i).find(' ') + 1));
  std::string f = "%" + std::to_string(from->id());
  std::string t = "%" + std::to_string(to->id());
  // Each of the two members takes four instructions: source address, destination address, load and
  // store.
  ASSERT_EQ(lines.size(), 8u);
  EXPECT_EQ(lines[0], "*4/fp32 GETELEMPTR " + f + ", int32{0}, int32{0}");
  EXPECT_EQ(lines[1], "*4/fp32 GETELEMPTR " + t + ", int32{0}, int32{0}");
  // Loads and stores are compared only up to the first operand's number, which belongs to a newly
  // made instruction.
  EXPECT_EQ(lines[2].substr(0, 11), "4/fp32 LD %");
  EXPECT_EQ(lines[3].substr(0, 9), "void ST %");
  EXPECT_EQ(lines[4], "*2/fp32 GETELEMPTR " + f + ", int32{0}, int32{1}");
  EXPECT_EQ(lines[5], "*2/fp32 GETELEMPTR " + t + ", int32{0}, int32{1}");
  // The source side keeps its address space, the destination its own.
  auto *read = static_cast<Instruction *>(to->nextInList());
  EXPECT_EQ(Type::asPointer(read->type())->addressSpace(), AddressSpaceConstant);
  EXPECT_EQ(Type::asPointer(read->next()->type())->addressSpace(), AddressSpaceLocal);
  EXPECT_EQ(read->position(), (SourceLocation{2, 8}));
  EXPECT_EQ(checkFunctionGraph(function), nullptr);

  Value *other = IRBuilder::before(ret).insta(ptr(fp32(4)), SourceLocation{});
  // The destination points to a plain vector and the source to a struct, and such a mismatch is
  // fatal.
  EXPECT_EQ(fatalCodeOf([&] { copyAggregate(other, from, ret, SourceLocation{}); }), FatalInternal);
}

} // namespace
