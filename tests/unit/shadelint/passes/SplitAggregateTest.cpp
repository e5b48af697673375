/*
 * Checks the pass that replaces a struct or array with separate storage for the parts that are
 * accessed. The fixture builds a single body block that writes and reads parts of an aggregate,
 * and the tests then read the outcome from the names of the locals and from the pointers that
 * stores and loads go through. One group of tests covers splits of locals, also comparing the
 * computed result before and after. Two parameterized tables cover uses that make the pass decline
 * and the kinds of module storage it accepts. The last test expects an internal error for an
 * annotated aggregate.
 */
#include "CfgFixture.h"
#include "IrInterpreter.h"
#include "TestSupport.h"

#include "ir/Annotation.h"
#include "ir/GraphCheck.h"
#include "ir/Module.h"
#include "passes/PassFactories.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace shadelint;
using namespace shadelint::passtest;

namespace {

// One body block that stores into an aggregate's parts through GETELEMPTRs,
// reads them back and stores their sum into the output "r".
class SplitAggregateTest : public CfgFixture {
public:
  // The case tables below build through these.
  using CfgFixture::floats;
  using CfgFixture::fp32;
  using CfgFixture::function;
  using CfgFixture::ints;
  using CfgFixture::load;
  using CfgFixture::module;
  using CfgFixture::ptr;
  using CfgFixture::vec;

  void SetUp() override {
    CfgFixture::SetUp();
    // The base fixture supplies the function; these edges put the body between its entry and exit
    // before anything is appended to it.
    edges({{"entry", "body"}, {"body", "exit"}});
    body = block("body");
    v = Argument::create(function, ptr(fp32(4)), "v", ArgumentIn, SourceLocation{});
  }

  // Every call makes a new builder at the current end of the body, so instructions land in the
  // order in which the helpers are called.
  IRBuilder at() { return IRBuilder::atEnd(body); }
  Value *loadV() { return at().load(fp32(4), v, SourceLocation{}); }
  GetElemPtrInstruction *address(Value *base, std::vector<Value *> indices, const Type *pointee) {
    const auto *pointer = Type::asPointer(base->type());
    // Address space and attribute are copied from the base pointer, so an address into a constant
    // buffer or a flagged local has a type that agrees with its storage.
    const Type *type = getPointerType(pointee, pointer->addressSpace(), pointer->attribute());
    return at().getElemPtr(type, base, indices, SourceLocation{});
  }
  // Stores v scaled by k into each address, then sums what they hold.
  void writeThenSum(const std::vector<GetElemPtrInstruction *> &addresses) {
    // A different factor per address tells the parts apart. With two addresses the sum is 1v + 2v
    // = 3v, or {3, 6, 9, 12} for the input of evaluate(). If both ended up in one storage, the
    // second store would win and the sum would be 4v.
    double k = 1;
    for (GetElemPtrInstruction *a : addresses) {
      Value *scaled = at().binary(OpMul, fp32(4), loadV(), floats({k, k, k, k}), SourceLocation{});
      at().store(scaled, a, SourceLocation{});
      k += 1;
    }
    Value *sum = floats({0, 0, 0, 0});
    // The loads start after the last store, so a store that hits the wrong part is still visible
    // in the sum.
    for (GetElemPtrInstruction *a : addresses)
      sum = at().binary(OpAdd, fp32(4), sum, load(body, a), SourceLocation{});
    // This creates the output and then ends the block, so a test can call writeThenSum once, after
    // everything else it adds to the body.
    Argument *r = Argument::create(function, ptr(fp32(4)), "r", ArgumentOut, SourceLocation{});
    at().store(sum, r, SourceLocation{});
    at().ret(nullptr, SourceLocation{});
  }

  std::vector<double> evaluate() {
    irtest::IrInterpreter interpreter;
    // Only v gets a value. Code that reads another input can't be compared through this helper.
    return interpreter.run(*function, {{"v", {1, 2, 3, 4}}});
  }
  void run() {
    PassRef pass = createSplitAggregatePass(PassArguments{});
    static_cast<ModulePass &>(*pass).runOnModule(*module);
    // Checked after each run, whether the pass split anything or declined.
    verifyFunctionGraph(function);
  }
  // Runs the pass, checking that what the function computes stays the same.
  void runKeepingResult() {
    // The pass changes the function in place, so the reference result has to be taken first.
    std::vector<double> before = evaluate();
    run();
    EXPECT_EQ(evaluate(), before);
  }

  // The names of the locals in the body, in order ("-" when unnamed).
  std::string localNames() const {
    std::string text;
    for (const Instruction *instruction : body->instructions())
      if (instruction->isInsta())
        text += (text.empty() ? "" : " ") +
                std::string(instruction->name() ? instruction->name() : "-");
    return text;
  }
  // What the stores write through: the names of their pointers' storage.
  std::string storedNames() const {
    std::string text;
    for (const Instruction *instruction : body->instructions()) {
      // The closing store into r goes straight to an argument and says nothing about the split.
      if (!instruction->isStore() || instruction->operand(1)->isArgument())
        continue;
      const Value *pointer = instruction->operand(1);
      // A split access stores directly into its part and yields the part's name. The word
      // GETELEMPTR therefore marks an access that still computes an address into the aggregate.
      text += (text.empty() ? "" : " ") + std::string(pointer->isGetElemPtr() ? "GETELEMPTR"
                                                      : pointer->name()       ? pointer->name()
                                                                              : "-");
    }
    return text;
  }

  // The member names matter: the parts of a split local s are expected to be called s.x and s.y.
  const StructType *pairType() {
    const Type *members[] = {fp32(4), fp32(4)};
    const char *names[] = {module->intern("x"), module->intern("y")};
    return getStructType(2, members, names);
  }
  InstaInstruction *local(const Type *type, const char *name) {
    InstaInstruction *storage = slot(body, type);
    // The names of the parts are built from this one, so it is set before the pass runs.
    storage->setName(module->intern(name));
    return storage;
  }

  BasicBlock *body = nullptr;
  Argument *v = nullptr;
};

TEST_F(SplitAggregateTest, LocalStructBecomesOneLocalPerMember) {
  const StructType *pair = pairType();
  InstaInstruction *s = local(pair, "s");
  writeThenSum(
      {address(s, {ints({0}), ints({0})}, fp32(4)), address(s, {ints({0}), ints({1})}, fp32(4))});
  runKeepingResult();
  // The address of y was made last, so its part comes first. The old aggregate s stays in the
  // block behind its parts.
  EXPECT_EQ(localNames(), "s.y s.x s");
  EXPECT_EQ(storedNames(), "s.x s.y");
}

TEST_F(SplitAggregateTest, ConstantIndicesGiveOneLocalPerElement) {
  // Element 2 is addressed by a real 2.7, which selects element 2.
  InstaInstruction *a = local(getArrayType(4, fp32(4)), "a");
  // The elements are addressed in the order 3, 0, 2, 1, so the order of use differs from the order
  // of the elements. The new locals appear in the reverse of it, 1, 2, 0, 3, while the stores keep
  // theirs. The last index also has another integer type than the others.
  writeThenSum({address(a, {ints({0}), ints({3})}, fp32(4)),
                address(a, {ints({0}), ints({0})}, fp32(4)),
                address(a, {ints({0}), floats({2.7})}, fp32(4)),
                address(a, {ints({0}), ints({1}, 16, false)}, fp32(4))});
  runKeepingResult();
  // Parts are made in use-list order (latest use first), each just before
  // the array.
  EXPECT_EQ(localNames(), "a[1] a[2] a[0] a[3] a");
  EXPECT_EQ(storedNames(), "a[3] a[0] a[2] a[1]");
}

TEST_F(SplitAggregateTest, NestedAggregateSplitsLevelByLevel) {
  // a[2].y and a[0].x of an array of pairs: each access loses one index per split.
  InstaInstruction *a = local(getArrayType(3, pairType()), "a");
  writeThenSum({address(a, {ints({0}), ints({2}), ints({1})}, fp32(4)),
                address(a, {ints({0}), ints({0}), ints({0})}, fp32(4))});
  runKeepingResult();
  // The first split puts a[0] and a[2] before a, and the second puts each member before its own
  // pair. Element 1 and the members that are not accessed get no local.
  EXPECT_EQ(localNames(), "a[0].x a[0] a[2].y a[2] a");
  EXPECT_EQ(storedNames(), "a[2].y a[0].x");
}

TEST_F(SplitAggregateTest, UnnamedStorageGivesUnnamedParts) {
  InstaInstruction *s = slot(body, pairType());
  writeThenSum({address(s, {ints({0}), ints({1})}, fp32(4))});
  runKeepingResult();
  // The first dash is the part for y, the second the old pair. Member x is not accessed and gets
  // no part.
  EXPECT_EQ(localNames(), "- -");
  EXPECT_EQ(storedNames(), "-");
}

// Each case builds a local pair s whose member y is written and read; what
// the case adds makes the split decline, so every access keeps its address.
struct DeclineCase {
  const char *name;
  // Runs before the address of y is built. A case can add uses of s, change s itself, or replace
  // entries of yIndices, which start as {0, 1}.
  void (*prepare)(SplitAggregateTest &, InstaInstruction *s, std::vector<Value *> &yIndices);
};

class SplitAggregateDeclineTest : public SplitAggregateTest,
                                  public testing::WithParamInterface<DeclineCase> {};

TEST_P(SplitAggregateDeclineTest, KeepsTheAggregateWhole) {
  InstaInstruction *s = local(pairType(), "s");
  std::vector<Value *> yIndices{ints({0}), ints({1})};
  GetParam().prepare(*this, s, yIndices);
  writeThenSum({address(s, yIndices, fp32(4))});
  // The results are not compared: some cases index outside the pair, and VariableIndex reads an
  // input that evaluate() doesn't supply.
  run();
  // A lone s means that no part was made, not even for the constant access to y.
  EXPECT_EQ(localNames(), "s");
  EXPECT_EQ(storedNames(), "GETELEMPTR");
}

const DeclineCase kDeclineCases[] = {
    {"VariableIndex",
     [](SplitAggregateTest &t, InstaInstruction *s, std::vector<Value *> &) {
       // The access to y stays constant; one other access with a loaded index is enough to keep
       // the pair whole.
       Argument *i = Argument::create(t.function, t.ptr(t.vec(ElementInt32, 1)), "i", ArgumentIn,
                                      SourceLocation{});
       Value *index = t.at().load(t.vec(ElementInt32, 1), i, SourceLocation{});
       Value *x = t.address(s, {t.ints({0}), index}, t.fp32(4));
       t.at().load(t.fp32(4), x, SourceLocation{});
     }},
    {"IndexPastTheEnd",
     [](SplitAggregateTest &t, InstaInstruction *s, std::vector<Value *> &) {
       // The pair has members 0 and 1, so 2 is the first index past the end.
       t.at().load(t.fp32(4), t.address(s, {t.ints({0}), t.ints({2})}, t.fp32(4)),
                   SourceLocation{});
     }},
    {"NegativeRealIndex", [](SplitAggregateTest &t, InstaInstruction *,
                             std::vector<Value *> &y) { y[1] = t.floats({-1.5}); }},
    {"LeadingIndexOnly",
     [](SplitAggregateTest &t, InstaInstruction *s, std::vector<Value *> &) {
       // This address yields a pointer to the whole pair, and the member is picked by a second
       // GETELEMPTR on top of it. The direct use of s therefore names no member.
       Value *whole = t.address(s, {t.ints({0})}, Type::asPointer(s->type())->pointee());
       t.load(t.body, t.address(whole, {t.ints({0}), t.ints({0})}, t.fp32(4)));
     }},
    {"LeadingIndexNotZero", [](SplitAggregateTest &t, InstaInstruction *,
                               std::vector<Value *> &y) { y[0] = t.ints({1}); }},
    {"UsedWhole",
     [](SplitAggregateTest &t, InstaInstruction *s, std::vector<Value *> &) {
       // The instruction takes s itself as its operand, so there is no member index to choose a
       // part by.
       t.at().instrument(InstrumentLocal, 1, s, SourceLocation{});
     }},
    {"NoStrip", [](SplitAggregateTest &, InstaInstruction *s,
                   std::vector<Value *> &) { NoStripAnnotation::create(s, SourceLocation{}); }},
    {"PointerFlagSet",
     [](SplitAggregateTest &, InstaInstruction *s, std::vector<Value *> &) {
       // The last argument is the pointer attribute, 0 for an ordinary local. As address() copies
       // it, the access to y made afterwards carries it too.
       s->setType(getPointerType(Type::asPointer(s->type())->pointee(), AddressSpaceLocal, 1));
     }},
};

INSTANTIATE_TEST_SUITE_P(Cases, SplitAggregateDeclineTest, testing::ValuesIn(kDeclineCases),
                         [](const auto &info) { return std::string(info.param.name); });

// Module storage: what kind of storage and buffer is split.
struct StorageCase {
  const char *name;
  // Must name the storage "u", since the test expects u.y or u[1] after a split.
  Value *(*make)(SplitAggregateTest &, const Type *aggregate);
  bool vectorArray; // an array of two float4 in place of a pair
  bool split;
};

class SplitAggregateStorageTest : public SplitAggregateTest,
                                  public testing::WithParamInterface<StorageCase> {};

TEST_P(SplitAggregateStorageTest, SplitsWhereTheStorageAllows) {
  const StorageCase &c = GetParam();
  const Type *aggregate = c.vectorArray ? static_cast<const Type *>(getArrayType(2, fp32(4)))
                                        : static_cast<const Type *>(pairType());
  Value *storage = c.make(*this, aggregate);
  // Index 1 selects y in the pair and the second element in the array, so one access serves both
  // shapes.
  LoadInstruction *read = load(body, address(storage, {ints({0}), ints({1})}, fp32(4)));
  Argument *r = Argument::create(function, ptr(fp32(4)), "r", ArgumentOut, SourceLocation{});
  at().store(read, r, SourceLocation{});
  at().ret(nullptr, SourceLocation{});
  run();
  // The load itself survives the pass. A split shows in its pointer, which then is the new part in
  // place of the GETELEMPTR.
  const Value *pointer = read->operand(0);
  if (c.split) {
    // A part is the same kind of value as its aggregate: a buffer member gives a buffer member, a
    // temporary gives a temporary. The name is looked at only once that holds.
    ASSERT_EQ(pointer->kind(), storage->kind());
    EXPECT_STREQ(pointer->name(), c.vectorArray ? "u[1]" : "u.y");
    EXPECT_EQ(Type::asPointer(pointer->type())->addressSpace(),
              Type::asPointer(storage->type())->addressSpace());
  } else {
    EXPECT_TRUE(pointer->isGetElemPtr());
  }
}

// The strip flag goes to the buffer and is all that separates StrippableBufferStruct, which is
// split, from KeptBufferStruct, which is not.
Value *bufferMember(SplitAggregateTest &t, const Type *aggregate, bool strip) {
  ConstantBuffer *buffer = ConstantBuffer::create(t.module.get(), 1, 2, 0, strip, true);
  return ConstantVariable::create(buffer, getPointerType(aggregate, AddressSpaceConstant), "u",
                                  SourceLocation{});
}
Value *moduleTemp(SplitAggregateTest &t, const Type *aggregate, AddressSpace space) {
  return Temp::create(t.module.get(), getPointerType(aggregate, space), "u", SourceLocation{});
}

// Shape and storage decide together: an array of vectors is split as a local-space temporary but
// not in a strippable buffer, where a struct is. A temporary in another address space stays whole
// even as a struct.
const StorageCase kStorageCases[] = {
    {"StrippableBufferStruct",
     [](SplitAggregateTest &t, const Type *a) { return bufferMember(t, a, true); }, false, true},
    {"StrippableBufferVectorArray",
     [](SplitAggregateTest &t, const Type *a) { return bufferMember(t, a, true); }, true, false},
    {"KeptBufferStruct",
     [](SplitAggregateTest &t, const Type *a) { return bufferMember(t, a, false); }, false, false},
    {"TempStruct",
     [](SplitAggregateTest &t, const Type *a) { return moduleTemp(t, a, AddressSpaceLocal); },
     false, true},
    {"TempVectorArray",
     [](SplitAggregateTest &t, const Type *a) { return moduleTemp(t, a, AddressSpaceLocal); }, true,
     true},
    {"TempInOtherSpace",
     [](SplitAggregateTest &t, const Type *a) { return moduleTemp(t, a, AddressSpaceTemp2); },
     false, false},
};

INSTANTIATE_TEST_SUITE_P(Cases, SplitAggregateStorageTest, testing::ValuesIn(kStorageCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(SplitAggregateTest, AnnotatedAggregateIsABrokenInvariant) {
  // The same set-up as StrippableBufferStruct, which splits, so the annotation added below is what
  // makes the difference.
  ConstantBuffer *buffer = ConstantBuffer::create(module.get(), 1, 2, 0, true, true);
  Value *u = ConstantVariable::create(buffer, getPointerType(pairType(), AddressSpaceConstant), "u",
                                      SourceLocation{});
  BindingAnnotation::create(u, BindingTextureUnit);
  Value *read = load(body, address(u, {ints({0}), ints({0})}, fp32(4)));
  Argument *r = Argument::create(function, ptr(fp32(4)), "r", ArgumentOut, SourceLocation{});
  at().store(read, r, SourceLocation{});
  at().ret(nullptr, SourceLocation{});
  // The check looks for a part of the message, so the text around it may vary.
  EXPECT_NE(testutil::internalErrorTextOf([&] { run(); }).find("carries an annotation"),
            std::string::npos);
}

} // namespace
