/*
 * Checks the IR's type objects, the code tables beside them, and the sizes a TargetDataLayout
 * gives to types. Within one installed context the getters return one object per key, so these
 * tests compare types by pointer and turn to typesStructurallyEqual for the looser comparison. The
 * fixture keeps a context installed for its tests, while the one test outside it starts with none
 * and checks installing and nesting. Misuse goes through fatalCodeOf, which reports the fatal code
 * that the call ended with.
 */
#include "ir/Type.h"
#include "ir/TargetDataLayout.h"
#include "ir/Value.h"
#include "support/CharBuffer.h"

#include "IrTestSupport.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <string>

using namespace shadelint;
using shadelint::irtest::printed;
using shadelint::testutil::fatalCodeOf;

namespace {

class TypeTest : public ::testing::Test {
protected:
  // The type getters are fatal without an installed context, so this member has to be built before
  // a test body asks for its first type. Types from it must not be compared with those of another
  // context.
  IRContextScope contexts;
  const char *a = "a"; // member names compare by identity
  const char *b = "b";
};

TEST_F(TypeTest, TypesAreUniqueAndPrintAsTheirKeys) {
  const VectorType *v4 = getVectorType(ElementFp32, 4);
  EXPECT_EQ(v4, getVectorType(ElementFp32, 4));
  EXPECT_NE(static_cast<const Type *>(v4), getVectorType(ElementFp16, 4));
  EXPECT_EQ(getSamplerType(SamplerDimCube), getSamplerType(SamplerDimCube));

  const Type *members[] = {v4, getArrayType(8, getVectorType(ElementInt32, 1))};
  const char *names[] = {a, b};
  // The second member prints as 1/int32[8] below, because an array puts its length after its
  // element type.
  const StructType *s = getStructType(2, members, names);
  EXPECT_EQ(s, getStructType(2, members, names));
  // The member types stay in place and the names trade places. That alone gives another struct
  // type, so names belong to the key.
  const char *otherNames[] = {b, a};
  EXPECT_NE(s, getStructType(2, members, otherNames));

  // Expected texts. A vector prints as count/element, as in 3/uint8. A pointer's text shows
  // neither its address space nor its attribute, and the row-major array shows no layout tag, so
  // equal texts do not prove equal types.
  struct Case {
    const Type *type;
    const char *text;
  } cases[] = {
      {getVoidType(), "void"},
      {getPredType(), "pred"},
      {v4, "4/fp32"},
      {getVectorType(ElementBool, 1), "1/bool"},
      {getVectorType(ElementUint8, 3), "3/uint8"},
      {getVectorType(ElementFx10, 2), "2/fx10"},
      {getSamplerType(SamplerDim2D), "sampler2D"},
      {getSamplerType(SamplerDimCube), "samplercube"},
      {getSamplerType(SamplerDim1DArray), "sampler1Darray"},
      {getPointerType(s, AddressSpaceConstant, 1), "*struct {4/fp32, 1/int32[8]}"},
      {getArrayType(3, v4, ArrayLayoutRowMajor), "4/fp32[3]"},
      {getStructType(0, members, names), "struct {}"},
  };
  for (const Case &c : cases)
    EXPECT_EQ(printed(c.type), c.text);
}

// Two levels of sameness are checked here: pointer inequality shows that space, attribute and
// layout tag are parts of the key, and structural equality shows that space and layout tag are
// ignored when types are compared by shape.
TEST_F(TypeTest, SpacesAttributesAndLayoutTagsMakeDistinctButStructurallyEqualTypes) {
  const VectorType *v4 = getVectorType(ElementFp32, 4);
  const PointerType *p0 = getPointerType(v4, AddressSpaceLocal);
  const PointerType *p1 = getPointerType(v4, AddressSpaceConstant);
  EXPECT_NE(p0, p1);
  // The same pointee and space with attribute 1 instead of the default is a third pointer type.
  EXPECT_NE(p0, getPointerType(v4, AddressSpaceLocal, 1));
  EXPECT_EQ(printed(p0), printed(p1));
  EXPECT_TRUE(typesStructurallyEqual(p0, p1));

  const ArrayType *plain = getArrayType(3, v4, ArrayLayoutPlain);
  const ArrayType *rows = getArrayType(3, v4, ArrayLayoutRowMajor);
  EXPECT_NE(plain, rows);
  EXPECT_TRUE(typesStructurallyEqual(plain, rows));
  // Length still counts for structural equality: 3 elements against 2 differ even with the same
  // element type and layout.
  EXPECT_FALSE(typesStructurallyEqual(plain, getArrayType(2, v4, ArrayLayoutPlain)));

  // Member names are ignored; member types are not.
  const Type *m1[] = {p0, v4};
  // Differs from m1 only in the address space of a nested pointer, so the comparison has to ignore
  // spaces at depth too.
  const Type *m2[] = {p1, v4};
  // Here the second member has 3 components instead of 4, which makes the structs differ although
  // n1 is used for both.
  const Type *m3[] = {p1, getVectorType(ElementFp32, 3)};
  const char *n1[] = {a, b};
  // One name may stand for both members, and the struct can still be built.
  const char *n2[] = {b, b};
  EXPECT_TRUE(typesStructurallyEqual(getStructType(2, m1, n1), getStructType(2, m2, n2)));
  EXPECT_FALSE(typesStructurallyEqual(getStructType(2, m1, n1), getStructType(2, m3, n1)));
  // Distinct non-composite types never are.
  EXPECT_FALSE(typesStructurallyEqual(v4, getVectorType(ElementFp16, 4)));
  EXPECT_FALSE(
      typesStructurallyEqual(getSamplerType(SamplerDim2D), getSamplerType(SamplerDimCube)));
}

TEST_F(TypeTest, WithAddressSpaceRebuildsEveryPointerInside) {
  const VectorType *v2 = getVectorType(ElementFp32, 2);
  // Pointers sit at two depths: one directly in the struct, with attribute 7, and one inside an
  // array, in another space. With the outer pointer that makes three for the rebuild to reach.
  const Type *members[] = {getPointerType(v2, AddressSpaceLocal, 7),
                           getArrayType(2, getPointerType(v2, AddressSpaceConstant))};
  const char *names[] = {a, b};
  const StructType *s = getStructType(2, members, names);
  const Type *moved = getPointerType(s, AddressSpaceLocal, 5)->withAddressSpace(AddressSpaceTemp3);

  const PointerType *outer = Type::asPointer(moved);
  ASSERT_NE(outer, nullptr);
  EXPECT_EQ(outer->addressSpace(), AddressSpaceTemp3);
  // Moving to another space changes nothing else: the attribute 5 given to the outer pointer
  // survives, as does the 7 on the first member.
  EXPECT_EQ(outer->attribute(), 5);
  const StructType *inner = Type::asStruct(outer->pointee());
  ASSERT_NE(inner, nullptr);
  EXPECT_EQ(inner->memberName(1), b);
  // Comparing with a freshly fetched type is enough, since a rebuilt type has to be the unique
  // object for its key.
  EXPECT_EQ(inner->elementType(0), getPointerType(v2, AddressSpaceTemp3, 7));
  EXPECT_EQ(inner->elementType(1), getArrayType(2, getPointerType(v2, AddressSpaceTemp3)));
  // A type without pointers inside comes back as the very same object.
  EXPECT_EQ(v2->withAddressSpace(AddressSpaceTemp3), v2);
}

// The as... casts answer null for a type of another kind and also for a null argument, so callers
// can chain them without a test of their own first.
TEST_F(TypeTest, KindTestsCastsAndContainment) {
  const VectorType *v1 = getVectorType(ElementInt32, 1);
  const ArrayType *array = getArrayType(2, getSamplerType(SamplerDim2D));
  EXPECT_TRUE(array->isComposite());
  EXPECT_TRUE(array->isPointerOrArray());
  EXPECT_FALSE(v1->isComposite());
  EXPECT_EQ(Type::asVector(array), nullptr);
  EXPECT_EQ(Type::asArray(array), array);
  EXPECT_EQ(Type::asVector(nullptr), nullptr);
  EXPECT_EQ(Type::asComposite(v1), nullptr);
  // The search goes through the pointer and then the array before it meets the sampler. The int32
  // pointee on the next line offers nothing to find.
  EXPECT_TRUE(getPointerType(array, AddressSpaceLocal)->containsKind(TypeKind::Sampler));
  EXPECT_FALSE(getPointerType(v1, AddressSpaceLocal)->containsKind(TypeKind::Sampler));
}

TEST_F(TypeTest, AccessorTextsBuildMemberPaths) {
  const VectorType *v4 = getVectorType(ElementFp32, 4);
  const Type *members[] = {v4, v4};
  const char *names[] = {a, b};
  const StructType *s = getStructType(2, members, names);
  const ArrayType *array = getArrayType(4, s);
  CharBuffer text;
  // The last argument says whether the buffer is cleared first. With true this leaves "[3]", and
  // the following call with false appends ".b" to it.
  array->appendAccessorText(3, text, true);
  s->appendAccessorText(1, text, false);
  EXPECT_STREQ(text.data(), "[3].b");
  // With true again, the earlier "[3].b" is dropped and ".a" stands alone.
  s->appendAccessorText(0, text, true);
  EXPECT_STREQ(text.data(), ".a");
  // Index 2 is one past the last of two members; the text, type and name accessors each refuse it.
  EXPECT_EQ(fatalCodeOf([&] { s->appendAccessorText(2, text, true); }), FatalInternal);
  EXPECT_EQ(fatalCodeOf([&] { s->elementType(2); }), FatalInternal);
  EXPECT_EQ(fatalCodeOf([&] { s->memberName(2); }), FatalInternal);
}

TEST_F(TypeTest, CodeTables) {
  EXPECT_EQ(invertCondition(CondLt), CondGe);
  EXPECT_EQ(swapCondition(CondLt), CondGt);
  // Both tables are indexed by condition code in the order of names below. Inverting negates the
  // outcome, so lt becomes ge, while swapping exchanges the operands, so lt becomes gt and eq and
  // ne stay as they are. A new condition needs an entry in all three tables.
  const CompareCondition inverse[] = {CondNe, CondEq, CondGe, CondLe, CondGt, CondLt};
  const CompareCondition swapped[] = {CondEq, CondNe, CondGt, CondLt, CondGe, CondLe};
  const char *names[] = {"eq", "ne", "lt", "gt", "le", "ge"};
  for (int32_t c = 0; c < 6; ++c) {
    EXPECT_EQ(invertCondition(CompareCondition(c)), inverse[c]);
    EXPECT_EQ(swapCondition(CompareCondition(c)), swapped[c]);
    EXPECT_STREQ(conditionName(CompareCondition(c)), names[c]);
  }
  // One below and one above the valid codes 0 to 5.
  for (auto bad : {-1, 6})
    EXPECT_EQ(fatalCodeOf([&] { invertCondition(CompareCondition(bad)); }), FatalInternal);

  struct Element {
    ElementType code;
    const char *name;
    // isNonFloatElement has to be the exact opposite, so ElementInvalid counts as non-float
    // although it is no integer either.
    bool isFloat;
  } elements[] = {{ElementBool, "bool", false},   {ElementFp64, "fp64", true},
                  {ElementFp32, "fp32", true},    {ElementFp16, "fp16", true},
                  {ElementFx10, "fx10", true},    {ElementInt64, "int64", false},
                  {ElementInt32, "int32", false}, {ElementUint64, "uint64", false},
                  {ElementUint8, "uint8", false}, {ElementInvalid, "invalid", false}};
  for (const Element &e : elements) {
    EXPECT_STREQ(elementTypeName(e.code), e.name);
    EXPECT_EQ(isFloatElement(e.code), e.isFloat);
    EXPECT_EQ(isNonFloatElement(e.code), !e.isFloat);
  }
  EXPECT_EQ(floatFormatOfElement(ElementFp64), 0u);
  EXPECT_EQ(floatFormatOfElement(ElementFx10), 3u);
  // Bool is accepted as an integer element: one bit wide and, as checked below, unsigned.
  EXPECT_EQ(integerElementBits(ElementBool), 1u);
  EXPECT_EQ(integerElementBits(ElementUint16), 16u);
  EXPECT_TRUE(isSignedElement(ElementInt8));
  EXPECT_FALSE(isSignedElement(ElementBool));
  EXPECT_FALSE(isSignedElement(ElementUint32));
  // Float and invalid elements have neither an integer width nor a sign, so asking for one is
  // fatal instead of yielding a default.
  for (ElementType bad : {ElementFp32, ElementInvalid}) {
    EXPECT_EQ(fatalCodeOf([&] { integerElementBits(bad); }), FatalInternal);
    EXPECT_EQ(fatalCodeOf([&] { isSignedElement(bad); }), FatalInternal);
  }
  EXPECT_EQ(fatalCodeOf([] { floatFormatOfElement(ElementInt32); }), FatalInternal);

  // Both tables are indexed by the dimension's numeric value, so they depend on the order of the
  // enum. The counts can differ: dimension 7 takes 4 coordinates but 3 gradients, and dimension 2
  // takes 2 and 1.
  const uint32_t coordinates[] = {0, 1, 2, 2, 3, 2, 3, 4, 3, 0};
  const uint32_t gradients[] = {0, 1, 1, 2, 2, 2, 3, 3, 3, 0};
  for (int32_t d = 0; d < 10; ++d) {
    EXPECT_EQ(samplerCoordinateCount(SamplerDimension(d)), coordinates[d]) << d;
    EXPECT_EQ(samplerGradientCount(SamplerDimension(d)), gradients[d]) << d;
  }
  EXPECT_STREQ(samplerDimensionName(SamplerDimBuf), "buf");
  // 10 is the first value after the ten table entries and must be refused.
  EXPECT_EQ(fatalCodeOf([] { samplerCoordinateCount(SamplerDimension(10)); }), FatalInternal);
}

TEST_F(TypeTest, OutOfRangeKeysAreInternalErrors) {
  // 256 is refused as an element code, as a component count and as a sampler dimension, while 200
  // with 9 components passes further down. A key is thus checked for its range, not for being a
  // known code.
  EXPECT_EQ(fatalCodeOf([] { getVectorType(ElementType(256), 1); }), FatalInternal);
  EXPECT_EQ(fatalCodeOf([] { getVectorType(ElementFp32, 256); }), FatalInternal);
  EXPECT_EQ(fatalCodeOf([] { getSamplerType(SamplerDimension(256)); }), FatalInternal);
  // A member count of 1 needs arrays to read from, so null arrays are refused.
  EXPECT_EQ(fatalCodeOf([] { getStructType(1, nullptr, nullptr); }), FatalInternal);
  // Keys beyond the IR's own codes are still unique types.
  EXPECT_EQ(getVectorType(ElementType(200), 9), getVectorType(ElementType(200), 9));
}

// Stands outside the fixture because it has to start with no context installed; a context left
// over from an earlier test would fail the first check.
TEST(TypeContext, GettersNeedAnInstalledContextAndContextsNest) {
  EXPECT_FALSE(IRTypeContext::isInstalled());
  EXPECT_EQ(fatalCodeOf([] { getVoidType(); }), FatalInternal);
  EXPECT_EQ(fatalCodeOf([] { getVectorType(ElementFp32, 4); }), FatalInternal);
  EXPECT_EQ(fatalCodeOf([] { IRTypeContext::install(nullptr); }), FatalInternal);
  IRTypeContext::uninstall(); // nothing installed: nothing happens
  {
    IRContextScope outer;
    const Type *outerVector = getVectorType(ElementFp32, 4);
    {
      IRContextScope inner;
      EXPECT_EQ(&IRTypeContext::current(), &inner.types());
      // The same key in the inner context gives a different object while the outer one is still
      // alive, so uniqueness holds per context and not across the process.
      EXPECT_NE(getVectorType(ElementFp32, 4), outerVector);
    }
    EXPECT_EQ(&IRTypeContext::current(), &outer.types());
    // Leaving the inner scope makes the outer context current again with its types intact, so the
    // same key finds the object fetched before nesting.
    EXPECT_EQ(getVectorType(ElementFp32, 4), outerVector);
  }
  EXPECT_FALSE(IRTypeContext::isInstalled());
  EXPECT_EQ(ValueIdContext::current(), nullptr);
}

// Each member starts at the next multiple of its own alignment: float then float2 puts the float2
// at 8 and ends at 16, and half then float puts the float at 4 and ends at 8. Array elements are
// padded to their stride: three float3 of 12 bytes take 16 each, giving 48.
TEST_F(TypeTest, DataLayoutSizesAndAlignsTypes) {
  TargetDataLayout layout;
  const VectorType *f1 = getVectorType(ElementFp32, 1);
  const VectorType *f2 = getVectorType(ElementFp32, 2);
  const VectorType *f3 = getVectorType(ElementFp32, 3);
  const VectorType *h1 = getVectorType(ElementFp16, 1);
  const VectorType *h3 = getVectorType(ElementFp16, 3);
  const char *names[] = {a, b};
  const Type *floatThenFloat2[] = {f1, f2};
  const Type *halfThenFloat[] = {h1, f1};
  const Type *float2ThenHalf[] = {f2, h1};

  struct Case {
    const Type *type;
    // vectors counts the leaves of a type and components adds up their widths: three float3 give 3
    // and 9. A sampler is one vector with no components, and an empty struct is zero throughout,
    // alignment included.
    uint32_t size, align, vectors, components;
  } cases[] = {
      {getStructType(2, floatThenFloat2, names), 16, 8, 2, 3},
      {getStructType(2, halfThenFloat, names), 8, 4, 2, 2},
      // Not rounded up to the struct's alignment of 8.
      {getStructType(2, float2ThenHalf, names), 10, 8, 2, 3},
      {getArrayType(3, f3), 48, 8, 3, 9},
      {getArrayType(2, h3), 16, 8, 2, 6},
      {getVectorType(ElementFx10, 4), 8, 4, 1, 4},
      {getVectorType(ElementFx10, 3), 4, 4, 1, 3},
      {getPointerType(f3, AddressSpaceLocal), 4, 4, 1, 1},
      {getSamplerType(SamplerDim2D), 16, 4, 1, 0},
      {getStructType(0, floatThenFloat2, names), 0, 0, 0, 0},
  };
  for (const Case &c : cases) {
    // 99 matches no expected count, so a sizeOf that left an output unwritten would be noticed,
    // even where the answer is zero.
    uint32_t vectors = 99, components = 99;
    EXPECT_EQ(layout.sizeOf(c.type, &vectors, &components), c.size) << printed(c.type);
    EXPECT_EQ(layout.alignOf(c.type), c.align) << printed(c.type);
    EXPECT_EQ(vectors, c.vectors) << printed(c.type);
    EXPECT_EQ(components, c.components) << printed(c.type);
  }
  // Void, predicate and fp64 types have no size or alignment in this layout, and both queries
  // refuse them. The cast gives the list one common element type.
  for (const Type *bad :
       {getVoidType(), getPredType(), static_cast<const Type *>(getVectorType(ElementFp64, 1))}) {
    EXPECT_EQ(fatalCodeOf([&] { layout.sizeOf(bad); }), FatalInternal) << printed(bad);
    EXPECT_EQ(fatalCodeOf([&] { layout.alignOf(bad); }), FatalInternal) << printed(bad);
  }
}

} // namespace
