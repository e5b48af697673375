/*
 * Exercises the type context, which hands out shared type objects, and the comparisons, queries
 * and printing on those types. Equal requests return the same pointer, so EXPECT_EQ on pointers
 * tests identity, while typesEqual is looser and ignores, for example, const. The fixture's
 * helpers shorten requests for arrays and build structs whose members are appended fields. Tables
 * of cases drive the checks that vary by input, and invalid requests are expected to end in
 * FatalInternal.
 */
#include "AstFixture.h"

#include "ast/Casting.h"
#include "preprocessor/TokenKinds.h"

#include <functional>

namespace shadelint::asttest {
namespace {

using testutil::fatalCodeOf;

class TypeContextTest : public AstFixture {
protected:
  // The true argument marks the array as sized; unsized() passes false with a size of 0.
  const AstArrayType *array(const AstType *element, uint32_t size, bool packed = false) {
    return types().getArray(element, packed, true, size);
  }
  const AstArrayType *unsized(const AstType *element) {
    return types().getArray(element, false, false, 0);
  }
  // A null name makes an unnamed struct, and an empty list makes one without members. Fields are
  // named m0, m1 and so on in order, and are appended explicitly because creation does not link
  // them.
  StructDecl *structWith(const char *name, std::initializer_list<const AstType *> members) {
    StructDecl *decl = createStructDecl(context_, at(0), name ? id(name) : nullptr, at(0), nullptr);
    unsigned index = 0;
    for (const AstType *member : members) {
      std::string memberName = "m" + std::to_string(index++);
      decl->context().append(createFieldDecl(context_, id(memberName.c_str()), at(0), member,
                                             nullptr, &decl->context()));
    }
    return decl;
  }
};

// The const and plain float3 are two objects, yet typesEqual accepts them as the same type. Code
// that must ignore qualifiers therefore cannot compare pointers.
TEST_F(TypeContextTest, EqualRequestsGiveOneTypeAndQualifiersGiveAnother) {
  const AstType *a = types().getVector(ScalarFloat, 3, QualifierConst);
  const AstType *b = types().getVector(ScalarFloat, 3, QualifierConst);
  const AstType *plain = types().getVector(ScalarFloat, 3);
  EXPECT_EQ(a, b);
  EXPECT_NE(a, plain);
  EXPECT_TRUE(a->typesEqual(plain));
  EXPECT_TRUE(a->isConst());
  EXPECT_FALSE(plain->isConst());

  // Every getter uniques on all of its fields.
  EXPECT_EQ(types().getMatrix(ScalarHalf, 2, 3), types().getMatrix(ScalarHalf, 2, 3));
  // Rows and columns are separate parts of the identity, so half2x3 and half3x2 differ although
  // both have six components.
  EXPECT_NE(types().getMatrix(ScalarHalf, 2, 3), types().getMatrix(ScalarHalf, 3, 2));
  // Naming a layout also gives a separate type, even when the dimensions agree.
  EXPECT_NE(types().getMatrix(ScalarHalf, 2, 3),
            types().getMatrix(ScalarHalf, 2, 3, MatrixColumnMajor));
  EXPECT_EQ(types().getTexture(Texture2D), types().getTexture(Texture2D));
  EXPECT_EQ(types().getString(QualifierConst), types().getString(QualifierConst));
  EXPECT_EQ(array(floatType(), 3), array(floatType(), 3));
  EXPECT_NE(array(floatType(), 3), array(floatType(), 4));
  EXPECT_NE(array(floatType(), 3), array(floatType(), 3, true));
  EXPECT_EQ(unsized(floatType()), unsized(floatType()));
  EXPECT_EQ(types().getSampler(Sampler2D, nullptr), types().getSampler(Sampler2D, nullptr));
}

// A vector has at least two components, so a width of 1 must become the scalar. A matrix has no
// such rule: 1x1 remains a matrix with one component.
TEST_F(TypeContextTest, OneComponentNamesAreScalarsAndOneByOneIsAMatrix) {
  EXPECT_EQ(types().getVectorOrScalar(ScalarFloat, 1), floatType());
  EXPECT_EQ(types().getVectorOrScalar(ScalarFloat, 4), types().getVector(ScalarFloat, 4));
  const AstMatrixType *m = types().getMatrix(ScalarFloat, 1, 1);
  EXPECT_TRUE(m->isMatrix());
  EXPECT_EQ(m->rows(), 1u);
  EXPECT_EQ(m->columns(), 1u);
  EXPECT_EQ(m->componentCount(), 1u);
}

// The sizes lie just outside the accepted ranges, which are 2 to 4 for vectors and 1 to 4 for
// matrix dimensions. The last two cases ask a valid type a question it cannot answer.
TEST_F(TypeContextTest, InvalidFieldsAreInternalErrors) {
  // The requests are stored as callables so that nothing fails while the table is built; each runs
  // later under fatalCodeOf.
  struct Case {
    const char *what;
    std::function<void()> request;
  } cases[] = {
      {"vector of 1", [&] { (void)types().getVector(ScalarFloat, 1); }},
      {"vector of 5", [&] { (void)types().getVector(ScalarFloat, 5); }},
      {"matrix of 0 rows", [&] { (void)types().getMatrix(ScalarFloat, 0, 2); }},
      {"matrix of 5 columns", [&] { (void)types().getMatrix(ScalarFloat, 2, 5); }},
      {"scalar kind 0", [&] { (void)types().getScalar(ScalarInvalid); }},
      {"qualifier 0", [&] { (void)types().getScalar(ScalarInt, QualifierInvalid); }},
      {"sampler kind 0", [&] { (void)types().getSampler(SamplerInvalid, nullptr); }},
      {"declared array of 0",
       [&] { (void)types().getDeclaredArray(floatType(), false, nullptr, 0); }},
      {"size of an unsized array", [&] { (void)unsized(floatType())->size(); }},
      {"components of a struct", [&] { (void)structWith("S", {})->type()->componentCount(); }},
  };
  for (const Case &c : cases)
    EXPECT_EQ(fatalCodeOf(c.request), FatalInternal) << c.what;
}

TEST_F(TypeContextTest, KeyCollisionsMoveToTheNextFreeKey) {
  // Fletcher sums fold 0xFFFF onto 0, so a size whose high half is 0xFFFF
  // often shares the key of the size without it; find such a pair.
  uint32_t first = 0, second = 0;
  // Stops at the first pair, with 0 in second meaning none found yet. The sum cannot wrap: the
  // largest size, 4095, gives 0xFFFF0FFF.
  for (uint32_t size = 1; size < 4096 && !second; ++size)
    if (TypeContext::arrayKey(floatType(), false, true, size) ==
        TypeContext::arrayKey(floatType(), false, true, size + 0xFFFF0000u)) {
      first = size;
      second = size + 0xFFFF0000u;
    }
  // Ends the test here if no pair exists, since the checks below would prove nothing about
  // collisions.
  ASSERT_NE(second, 0u) << "no colliding sizes found";

  // The first array takes the shared key, and the second has to move on. A lookup that trusted the
  // key without comparing fields would return the first array for both sizes.
  const AstArrayType *a = array(floatType(), first);
  const AstArrayType *b = array(floatType(), second);
  EXPECT_NE(a, b);
  EXPECT_EQ(a->size(), first);
  EXPECT_EQ(b->size(), second);
  // Both are found again, in either order.
  EXPECT_EQ(array(floatType(), second), b);
  EXPECT_EQ(array(floatType(), first), a);
}

// The three modes differ on unsized arrays. typesEqual demands that both sides are unsized,
// parameterTypesMatch accepts one unsized side in either order, and assignableArrayTypes accepts
// an unsized argument but not an unsized receiver.
TEST_F(TypeContextTest, ArraysCompareByModeAndEverythingElseByFields) {
  const AstType *sized3 = array(floatType(), 3);
  const AstType *declared3 = types().getDeclaredArray(floatType(), false, nullptr, 3);
  const AstType *sized4 = array(floatType(), 4);
  const AstType *open = unsized(floatType());
  const AstType *packed3 = array(floatType(), 3, true);
  const AstType *ints3 = array(intType(), 3);
  struct Case {
    const char *what;
    const AstType *a, *b;
    // Expected results of the three comparisons, with a as the receiver and b as the argument.
    // Order matters for assignable: float[3] with float[] is true, float[] with float[3] is false.
    bool exact, parameters, assignable;
  } cases[] = {
      {"sized and unsized", sized3, open, false, true, true},
      {"unsized and sized", open, sized3, false, true, false},
      {"both unsized", open, open, true, true, true},
      {"equal sizes, both kinds", sized3, declared3, true, true, true},
      {"different sizes", sized3, sized4, false, false, false},
      {"packed differs", sized3, packed3, false, false, false},
      {"elements differ", sized3, ints3, false, false, false},
      {"array and scalar", sized3, floatType(), false, false, false},
      {"const and plain", scalar(ScalarFloat, QualifierConst), floatType(), true, true, true},
      {"float and half", floatType(), scalar(ScalarHalf), false, false, false},
      {"matrix layouts", types().getMatrix(ScalarFloat, 2, 2),
       types().getMatrix(ScalarFloat, 2, 2, MatrixColumnMajor), false, false, false},
      {"strings", types().getString(), types().getString(QualifierConst), true, true, true},
      {"textures", types().getTexture(Texture2D), types().getTexture(Texture3D), false, false,
       false},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(c.a->typesEqual(c.b), c.exact) << c.what;
    EXPECT_EQ(c.a->parameterTypesMatch(c.b), c.parameters) << c.what;
    EXPECT_EQ(c.a->assignableArrayTypes(c.b), c.assignable) << c.what;
  }
}

// The state expression is part of a sampler type's identity but not of its comparison, so a and b
// are separate objects that compare equal.
TEST_F(TypeContextTest, SamplerStatesMakeDistinctTypesThatCompareEqual) {
  SamplerStateExpr *one = createSamplerStateExpr(context_, at(0), at(1), at(2));
  SamplerStateExpr *two = createSamplerStateExpr(context_, at(3), at(4), at(5));
  const AstSamplerType *a = types().getSampler(Sampler2D, one);
  const AstSamplerType *b = types().getSampler(Sampler2D, two);
  const AstSamplerType *plain = types().getSampler(Sampler2D, nullptr);
  EXPECT_NE(a, b);
  EXPECT_TRUE(a->typesEqual(b));
  EXPECT_FALSE(a->hasDefaultState());
  EXPECT_TRUE(plain->hasDefaultState());
  // A null state is replaced by the context's shared empty state, so stateExpr() on a plain
  // sampler gives a node and not null.
  EXPECT_EQ(plain->stateExpr(), context_.emptySamplerState());
  // Sharing a state expression does not help when the sampler kinds differ.
  EXPECT_FALSE(a->typesEqual(types().getSampler(Sampler3D, one)));
}

// S and T have the same member type but are separate declarations, so they are unequal. The
// typedef A leads to the declaration of S and therefore equals it.
TEST_F(TypeContextTest, StructsAndTypedefsCompareThroughTheirDeclarations) {
  StructDecl *s = structWith("S", {floatType()});
  StructDecl *t = structWith("T", {floatType()});
  TypedefDecl *alias =
      createTypedefDecl(context_, s->type(), id("A"), at(0), QualifierNone, nullptr);
  EXPECT_TRUE(s->type()->typesEqual(alias->type()));
  EXPECT_FALSE(s->type()->typesEqual(t->type()));
  EXPECT_EQ(alias->type()->stripTypedefs(), s->type());

  // Functions references and sampler states have no comparison.
  const AstType *reference = types().functionReferenceType();
  // Comparing two such types fails even when both sides are the same object, so there is no
  // shortcut for equal pointers.
  EXPECT_EQ(fatalCodeOf([&] { (void)reference->typesEqual(reference); }), FatalInternal);
  EXPECT_EQ(fatalCodeOf(
                [&] { (void)types().samplerStateType()->typesEqual(types().samplerStateType()); }),
            FatalInternal);
  // A differing kind is settled as unequal before the unsupported comparison is reached.
  EXPECT_FALSE(reference->typesEqual(floatType()));
}

TEST_F(TypeContextTest, PrintsSourceForms) {
  const AstType *float4 = types().getVector(ScalarFloat, 4);
  // Arrays are built from the inside out but print outermost first: two elements of float4[3]
  // become float4[2][3].
  const AstType *packed = types().getArray(types().getArray(float4, false, true, 3), true, true, 2);
  // Three elements of an unsized float array print as float[3][], with empty brackets for the
  // missing size.
  const AstType *partly =
      types().getArray(types().getArray(floatType(), false, false, 0), false, true, 3);
  StructDecl *unnamed = structWith(nullptr, {});
  StructDecl *named = structWith("Light", {});
  TypedefDecl *alias =
      createTypedefDecl(context_, floatType(), id("real"), at(0), QualifierConst, nullptr);
  // withQualifier governs the type's own qualifier. An array's const sits on its element and is
  // printed even when the flag is false, while const int3 loses its const. A typedef prints its
  // own name, so the alias gives real and not float.
  struct Case {
    const AstType *type;
    bool withQualifier;
    const char *expected;
  } cases[] = {
      {packed, true, "packed float4[2][3]"},
      {partly, true, "float[3][]"},
      {types().getArray(scalar(ScalarFloat, QualifierConst), false, true, 2), false,
       "const float[2]"},
      {unnamed->type(), true, "unnamed-struct"},
      {named->type(), true, "Light"},
      {types().getVector(ScalarInt, 3, QualifierConst), true, "const int3"},
      {types().getVector(ScalarInt, 3, QualifierConst), false, "int3"},
      {types().getMatrix(ScalarHalf, 2, 3), true, "half2x3"},
      {scalar(ScalarUnsignedInt), true, "unsigned int"},
      {types().getSampler(Sampler2D, nullptr), true, "sampler2D"},
      {types().getSampler(SamplerKind(SamplerCube + 10), nullptr), true, "isamplerCUBE"},
      {types().getTexture(TextureRect), true, "textureRECT"},
      {alias->type(), true, "const real"},
      {types().getString(), true, "string"},
      {types().samplerStateType(), true, "sampler_state"},
      {types().functionReferenceType(), true, "function reference"},
  };
  for (const Case &c : cases)
    EXPECT_EQ(printed(c.type, c.withQualifier), c.expected);

  // The terminator's position lets callers append.
  CharBuffer buffer;
  buffer.appendString("x: ");
  // Appends after the three characters already there and returns 9, the end counted from the start
  // of the buffer and not from the start of this text.
  size_t end = float4->print(buffer, false, true);
  EXPECT_EQ(std::string(buffer.data(), end), "x: float4");
}

// The new qualifier replaces the old one instead of adding to it: const float asked for
// QualifierNone gives back the plain float object.
TEST_F(TypeContextTest, WithQualifierRefetchesWhatCarriesAQualifier) {
  const AstType *f = floatType();
  const AstType *cf = f->withQualifier(types(), QualifierConst);
  EXPECT_EQ(cf, scalar(ScalarFloat, QualifierConst));
  EXPECT_EQ(cf->withQualifier(types(), QualifierNone), f);
  EXPECT_EQ(f->withQualifier(types(), QualifierNone), f);

  const AstType *arr = types().getArray(f, false, true, 2);
  // Arrays and textures carry no qualifier of their own, so the request returns the same object
  // unchanged.
  EXPECT_EQ(arr->withQualifier(types(), QualifierConst), arr);
  const AstType *texture = types().getTexture(Texture2D);
  EXPECT_EQ(texture->withQualifier(types(), QualifierConst), texture);
  SamplerStateExpr *state = createSamplerStateExpr(context_, at(0), at(1), at(2));
  // Fetching the const version must pass the state along, or the sampler would fall back to the
  // empty state.
  const AstSamplerType *sampler = nodeCast<AstSamplerType>(
      types().getSampler(Sampler2D, state)->withQualifier(types(), QualifierConst));
  EXPECT_EQ(sampler->stateExpr(), state);
  EXPECT_TRUE(sampler->isConst());

  TypedefDecl *alias = createTypedefDecl(context_, f, id("R"), at(0), QualifierNone, nullptr);
  // The qualifier goes on the typedef itself, so the result still names the alias and not its
  // underlying float.
  EXPECT_EQ(alias->type()->withQualifier(types(), QualifierConst),
            types().getTypedef(alias, QualifierConst));
}

TEST_F(TypeContextTest, QueriesSeeThroughTypedefsArraysAndMembers) {
  TypedefDecl *constAlias = createTypedefDecl(context_, scalar(ScalarFloat, QualifierConst),
                                              id("CF"), at(0), QualifierNone, nullptr);
  // Neither typedef has a qualifier, so isConst has to follow two levels down to the const float.
  TypedefDecl *outer =
      createTypedefDecl(context_, constAlias->type(), id("Outer"), at(0), QualifierNone, nullptr);
  EXPECT_TRUE(outer->type()->isConst());

  const AstType *sampler = types().getSampler(Sampler2D, nullptr);
  StructDecl *withSampler = structWith("WithSampler", {floatType(), sampler});
  StructDecl *plain = structWith("Plain", {types().getVector(ScalarFloat, 2)});
  // The sampler is a member of a struct that is an array's element, so containsKind must go
  // through the element type and then the members.
  const AstType *nested = types().getArray(withSampler->type(), false, true, 2);
  EXPECT_TRUE(nested->containsKind(TypeSampler));
  EXPECT_FALSE(plain->type()->containsKind(TypeSampler));
  EXPECT_TRUE(plain->type()->containsKind(TypeVector));

  // Two separate reasons lead to binding at the call site: a sampler somewhere inside the type, or
  // an array without a size. The declared array of known size and the plain struct have neither.
  EXPECT_TRUE(nested->needsCallSiteBinding());
  EXPECT_TRUE(unsized(floatType())->needsCallSiteBinding());
  EXPECT_FALSE(types().getDeclaredArray(floatType(), false, nullptr, 2)->needsCallSiteBinding());
  EXPECT_FALSE(plain->type()->needsCallSiteBinding());

  EXPECT_TRUE(sampler->isFloatSampler());
  // Kinds offset by 20 are the unsigned variants, which share a dimension with the float kind but
  // are not float samplers.
  EXPECT_FALSE(types().getSampler(SamplerKind(Sampler2D + 20), nullptr)->isFloatSampler());
  EXPECT_EQ(types().getMatrix(ScalarFloat, 3, 4)->componentCount(), 12u);
  EXPECT_STREQ(types().getMatrix(ScalarDouble, 3, 4)->scalarName(), "double");
  EXPECT_EQ(types().getVector(ScalarFloat, 2)->asNumeric()->scalarKind(), ScalarFloat);
  // A type without numeric components gives null, so callers must check before using the result.
  EXPECT_EQ(sampler->asNumeric(), nullptr);
}

// The unsigned flag changes int and long but has no effect on float. A token that names no scalar
// gives ScalarInvalid.
TEST_F(TypeContextTest, KindsComeFromTokens) {
  EXPECT_EQ(scalarKindOfToken(KwInt, false), ScalarInt);
  EXPECT_EQ(scalarKindOfToken(KwInt, true), ScalarUnsignedInt);
  EXPECT_EQ(scalarKindOfToken(KwLong, true), ScalarUnsignedLong);
  EXPECT_EQ(scalarKindOfToken(KwFloat, true), ScalarFloat);
  EXPECT_EQ(scalarKindOfToken(KwDouble, false), ScalarDouble);
  EXPECT_EQ(scalarKindOfToken(TokenIdentifier, false), ScalarInvalid);
  EXPECT_EQ(samplerKindOfToken(KwSampler), SamplerGeneric);
  EXPECT_EQ(samplerKindOfToken(KwUsamplerBUF), SamplerLast);
  EXPECT_EQ(textureKindOfToken(KwTextureCUBE), TextureCube);
  // Token 0 means no qualifier was written and is valid, whereas another keyword such as static
  // gives QualifierInvalid.
  EXPECT_EQ(qualifierOfToken(0), QualifierNone);
  EXPECT_EQ(qualifierOfToken(KwConst), QualifierConst);
  EXPECT_EQ(qualifierOfToken(KwStatic), QualifierInvalid);

  // The cube kind is taken through its variants: the unsigned form reduces to SamplerCube, and
  // SamplerCube leads on to the integer form and back to the unsigned one.
  SamplerKind usamplerCube = samplerKindOfToken(KwUsamplerCUBE);
  EXPECT_EQ(samplerDimension(usamplerCube), unsigned(SamplerCube));
  EXPECT_EQ(floatSamplerKind(usamplerCube), SamplerCube);
  EXPECT_EQ(integerSamplerKind(SamplerCube), samplerKindOfToken(KwIsamplerCUBE));
  EXPECT_EQ(unsignedSamplerKind(SamplerCube), usamplerCube);
  // An out-of-range kind is an error and is not reduced to some dimension.
  EXPECT_EQ(fatalCodeOf([] { (void)samplerDimension(SamplerKind(31)); }), FatalInternal);
}

} // namespace
} // namespace shadelint::asttest
