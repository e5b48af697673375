/*
 * Checks the pass that moves a local array indexed at run time into a module temporary. The tests
 * build the same writes and reads of a four-element array over different kinds of storage, run the
 * pass, and then look at the module's temporaries and at the address space of the GETELEMPTRs in
 * the body. The first test expects the move and compares what the code computes before and after
 * it. The second goes through a table of storages that must stay where they are, with a fresh
 * module for each row.
 */
#include "BlockFixture.h"
#include "TestSupport.h"

#include "ir/Module.h"

#include <gtest/gtest.h>

#include <functional>

namespace shadelint::passtest {
namespace {

class SpillDynamicTempAccessPassTest : public BlockFixture {
protected:
  const ArrayType *array() { return getArrayType(4, fp32(1), ArrayLayoutPlain); }
  GetElemPtrInstruction *element(Value *base, Value *index) {
    // The address space comes from the base, so the same helper serves locals, arguments and
    // module temporaries, and a type left behind by the pass shows up in addressSpaces().
    const auto *pointer = Type::asPointer(base->type());
    return at().getElemPtr(getPointerType(fp32(1), pointer->addressSpace(), 0), base,
                           {ints({0}), index}, SourceLocation{});
  }
  // a[i] = x; a[1] = 5; r = a[2] + a[i]: one index chosen at run time.
  Value *readAndWrite(Value *base, Value *i, Value *x) {
    // The order of the stores matters when i is 1: a[1] = 5 then replaces x. With i = 2 and x = 7
    // both loads see 7, and the sum is 14.
    at().store(x, element(base, i), SourceLocation{});
    at().store(floats({5}), element(base, ints({1})), SourceLocation{});
    Value *a2 = at().load(fp32(1), element(base, ints({2})), SourceLocation{});
    Value *ai = at().load(fp32(1), element(base, i), SourceLocation{});
    return at().binary(OpAdd, fp32(1), a2, ai, SourceLocation{});
  }
  std::vector<AddressSpace> addressSpaces() {
    std::vector<AddressSpace> spaces;
    for (const Instruction *instruction : body->instructions())
      if (instruction->isGetElemPtr())
        spaces.push_back(Type::asPointer(instruction->type())->addressSpace());
    return spaces;
  }
  // Four entries, as readAndWrite makes four addresses: a[i], a[1], a[2] and a[i] again.
  const std::vector<AddressSpace> kAllLocal = std::vector<AddressSpace>(4, AddressSpaceLocal);
};

TEST_F(SpillDynamicTempAccessPassTest, ALocalArrayIndexedAtRunTimeMovesToAModuleTemporary) {
  Value *i = input("i", vec(ElementInt32, 1));
  Value *x = input("x", fp32(1));
  Instruction *storage = slot(body, array());
  output(readAndWrite(storage, i, x));
  std::map<std::string, Components> inputs[] = {{{"i", {2}}, {"x", {7}}}, {{"i", {1}}, {"x", {7}}}};
  // Evaluated ahead of the pass, which rewrites the function in place.
  Components before[] = {evaluate(inputs[0]), evaluate(inputs[1])};
  runPass(createSpillDynamicTempAccessPass);

  ASSERT_EQ(module->temps().count(), 1u);
  Temp *temp = module->temps().first();
  EXPECT_EQ(temp->name(), nullptr);
  EXPECT_EQ(temp->type(), getPointerType(array(), AddressSpaceTemp3, 0));
  // An address still based on the old slot would split the reads and writes between two storages.
  EXPECT_EQ(storage->firstUse(), nullptr);
  // Constant-indexed addresses of the same storage move with it.
  EXPECT_EQ(addressSpaces(), std::vector<AddressSpace>(4, AddressSpaceTemp3));
  for (int k = 0; k < 2; ++k)
    EXPECT_EQ(evaluate(inputs[k]), before[k]);
}

TEST_F(SpillDynamicTempAccessPassTest, StorageThatCannotOrNeedNotMoveStays) {
  // The rows capture this by reference, and it is set in the loop below once the row's module
  // exists.
  Function *callee = nullptr;
  struct Case {
    const char *name;
    std::function<Value *(Value *i, Value *x)> build;
    std::vector<AddressSpace> spaces;
  };
  const Case cases[] = {
      {"indexed only by constants",
       [&](Value *, Value *x) { return readAndWrite(slot(body, array()), ints({3}), x); },
       kAllLocal},
      // A call would keep the old storage, which no longer receives the writes.
      {"passed to a call",
       [&](Value *i, Value *x) {
         Instruction *storage = slot(body, array());
         at().call(callee, {storage}, SourceLocation{});
         return readAndWrite(storage, i, x);
       },
       kAllLocal},
      // Nothing would fill a temporary in place of an argument.
      {"an argument",
       [&](Value *i, Value *x) {
         Argument *argument =
             Argument::create(function, ptr(array()), "a", ArgumentIn, SourceLocation{});
         return readAndWrite(argument, i, x);
       },
       kAllLocal},
      {"already outside the local space",
       [&](Value *i, Value *x) {
         Temp *temp = Temp::create(module.get(), getPointerType(array(), AddressSpaceTemp2, 0), "t",
                                   SourceLocation{});
         return readAndWrite(temp, i, x);
       },
       std::vector<AddressSpace>(4, AddressSpaceTemp2)},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // The fixture's own set-up runs once per test, so it is repeated by hand here; otherwise
    // temporaries and instructions of earlier rows would be counted in later ones.
    TearDown();
    SetUp();
    callee = Function::create(module.get(), "f", FunctionCalled, nullptr, SourceLocation{});
    Argument::create(callee, ptr(array()), "p", ArgumentIn | ArgumentOut, SourceLocation{});
    Value *i = input("i", vec(ElementInt32, 1));
    Value *x = input("x", fp32(1));
    output(c.build(i, x));
    // Counted after the row is built, because the row that starts from a temporary adds one
    // itself: its count is 1 on both sides of the pass.
    size_t temps = module->temps().count();
    runPass(createSpillDynamicTempAccessPass);
    EXPECT_EQ(module->temps().count(), temps);
    EXPECT_EQ(addressSpaces(), c.spaces);
  }
}

} // namespace
} // namespace shadelint::passtest
