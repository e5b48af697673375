/*
 * Tests how the built-in functions of the shading language come into being and how their names are
 * bound. The first fixture drives SemaBuiltins directly: shared tables of types, parameter lists
 * and samplers feed factories that turn a name into a chain of overloads. The second runs the
 * analyser over a translation unit, where a lazily bound name stands for a placeholder of its
 * group until its first use replaces it with the real chain. Most results are compared as printed
 * signatures in chain order, so the order in which overloads are made is part of what is fixed
 * here.
 */
#include "sema/BuiltinFunctions.h"

#include "TestSupport.h"
#include "ast/ASTContext.h"
#include "ast/Casting.h"
#include "ast/ExprNode.h"
#include "diagnostics/LanguageMode.h"
#include "preprocessor/IdentifierTable.h"
#include "preprocessor/Token.h"
#include "sema/Scope.h"
#include "sema/Sema.h"
#include "shadelint/preprocessor/MessageRecorder.h"
#include "support/Allocator.h"
#include "support/CharBuffer.h"
#include "target/TargetDescription.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace shadelint {
namespace {

using testutil::fatalCodeOf;

// Gives text such as "float abs(float)", copied into a string before the buffer is destroyed.
std::string signature(const FunctionLikeDecl *decl) {
  CharBuffer buffer;
  decl->printSignature(buffer, true, false);
  return buffer.data();
}

// Follows nextOverload from the head, so the head comes first; a null head gives an empty list.
std::vector<FunctionLikeDecl *> overloads(FunctionLikeDecl *head) {
  std::vector<FunctionLikeDecl *> result;
  for (; head; head = head->nextOverload())
    result.push_back(head);
  return result;
}

// Keeps chain order, so comparing with a list checks the number and the order of the overloads as
// well as their types.
std::vector<std::string> signatures(FunctionLikeDecl *head) {
  std::vector<std::string> result;
  for (FunctionLikeDecl *overload : overloads(head))
    result.push_back(signature(overload));
  return result;
}

std::string printed(const AstType *type) {
  CharBuffer buffer;
  return std::string(buffer.data(), type->print(buffer, true, true));
}

// The tables and overload factories on their own, over a fresh context.
class SemaBuiltinsTest : public testing::Test {
protected:
  const IdentifierInfo *id(const std::string &name) {
    return getIdentifier(names_.main, name.data(), name.data() + name.size());
  }

  LanguageMode mode_{ModeCg};
  ASTContext context_{true};
  IdentifierTables names_{mode_};
  // The argument makes the target show its intrinsics to shader source; BuiltinDeclarationTest
  // passes 0 to hide them.
  std::unique_ptr<TargetDescription> target_ = createTarget(1);
  // Declared last because members are initialised in order of declaration and this one takes the
  // context and the target.
  SemaBuiltins builtins_{context_, target_.get()};
};

// The index is four times the scalar kind plus the width less one. Unsigned int is kind 6,
// counting from float as 0, so unsigned int4 is 6 * 4 + 3 = 27.
TEST_F(SemaBuiltinsTest, TypeTableRunsThroughNineScalarKindsAndTheirVectors) {
  struct Row {
    unsigned index;
    const char *type;
    const char *element;
  };
  const Row rows[] = {
      {0, "float", "float"},
      {3, "float4", "float"},
      {4, "fixed", "fixed"},
      {6, "fixed3", "fixed"},
      {11, "half4", "half"},
      {12, "int", "int"},
      {14, "int3", "int"},
      {17, "short2", "short"},
      {23, "char4", "char"},
      {27, "unsigned int4", "unsigned int"},
      {29, "unsigned short2", "unsigned short"},
      {35, "unsigned char4", "unsigned char"},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.index);
    EXPECT_EQ(printed(builtins_.builtinType(row.index)), row.type);
    EXPECT_EQ(printed(builtins_.builtinElement(row.index)), row.element);
  }
  // The count itself is the first index out of range and must be refused.
  EXPECT_EQ(fatalCodeOf([&] { builtins_.builtinType(kBuiltinTypeCount); }), FatalInternal);
}

// Checks node addresses, not just types: lists that end alike end in the same nodes, so a change
// to one parameter declaration would reach each list that contains it.
TEST_F(SemaBuiltinsTest, ParameterChainsShareTheirTails) {
  for (unsigned j = 0; j < kBuiltinTypeCount; ++j) {
    SCOPED_TRACE(j);
    ParmDecl *single = builtins_.singleParams(j);
    EXPECT_EQ(single->type(), builtins_.builtinType(j));
    EXPECT_EQ(single->nextDecl(true), nullptr);
    ParmDecl *pair = builtins_.pairParams(j);
    EXPECT_EQ(pair->type(), builtins_.builtinType(j));
    // The second parameter of the pair is the single-parameter list itself.
    EXPECT_EQ(pair->nextDecl(true), single);
    ParmDecl *valueOut = builtins_.valueOutParams(j);
    // The value comes first without a direction and the out parameter follows with the same type,
    // as in frexp(float, out float).
    EXPECT_EQ(valueOut->direction().code, DirectionNone);
    auto *out = nodeCast<ParmDecl>(valueOut->nextDecl(true));
    EXPECT_EQ(out->direction().code, DirectionOut);
    EXPECT_EQ(out->type(), builtins_.builtinType(j));
    EXPECT_EQ(valueOut->name(), nullptr);
  }
  EXPECT_EQ(printed(builtins_.intParams()->type()), "int");
  // Indices 0 to 3 are float to float4; all four lists end in the one shared int parameter.
  for (unsigned k = 0; k < 4; ++k) {
    EXPECT_EQ(builtins_.floatIntParams(k)->type(), builtins_.builtinType(k));
    EXPECT_EQ(builtins_.floatIntParams(k)->nextDecl(true), builtins_.intParams());
  }
}

TEST_F(SemaBuiltinsTest, TablesAreBuiltOnce) {
  // The tables already exist once the object is constructed, so building them again is an internal
  // error.
  EXPECT_EQ(fatalCodeOf([&] { builtins_.buildTypeTables(); }), FatalInternal);
}

TEST_F(SemaBuiltinsTest, MathOverloadsByShape) {
  struct Row {
    const char *name;
    // Twelve is three floating kinds times four widths; the bit casts work on one scalar kind and
    // have four.
    size_t count;
    const char *first;
    const char *last;
  };
  const Row rows[] = {
      {"abs", 12, "float abs(float)", "half4 abs(half4)"},
      {"normalize", 12, "float normalize(float)", "half4 normalize(half4)"},
      {"rsqrt", 12, "float rsqrt(float)", "half4 rsqrt(half4)"},
      {"min", 12, "float min(float, float)", "half4 min(half4, half4)"},
      {"max", 12, "float max(float, float)", "half4 max(half4, half4)"},
      {"frexp", 12, "float frexp(float, out float)", "half4 frexp(half4, out half4)"},
      {"dot", 12, "float dot(float, float)", "half dot(half4, half4)"},
      {"floatToIntBits", 4, "int floatToIntBits(float)", "int floatToIntBits(float4)"},
      {"floatToRawIntBits", 4, "int floatToRawIntBits(float)", "int floatToRawIntBits(float4)"},
      {"intBitsToFloat", 4, "float intBitsToFloat(int)", "float intBitsToFloat(int4)"},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    std::vector<std::string> found = signatures(builtins_.makeMathOverloads(id(row.name)));
    // Asserted, not just expected, because front and back need a non-empty list.
    ASSERT_EQ(found.size(), row.count);
    EXPECT_EQ(found.front(), row.first);
    EXPECT_EQ(found.back(), row.last);
  }
  // The whole run of one chain: float, fixed, half, each scalar first.
  EXPECT_EQ(signatures(builtins_.makeMathOverloads(id("dot"))),
            (std::vector<std::string>{
                "float dot(float, float)", "float dot(float2, float2)", "float dot(float3, float3)",
                "float dot(float4, float4)", "fixed dot(fixed, fixed)", "fixed dot(fixed2, fixed2)",
                "fixed dot(fixed3, fixed3)", "fixed dot(fixed4, fixed4)", "half dot(half, half)",
                "half dot(half2, half2)", "half dot(half3, half3)", "half dot(half4, half4)"}));
}

// Goes through the whole table of math names, so an entry whose name and index disagree is caught.
TEST_F(SemaBuiltinsTest, MathOverloadsCarryTheirIndexAndSharedParameters) {
  for (unsigned index = 0; index < kMathIntrinsicCount; ++index) {
    SCOPED_TRACE(mathIntrinsicName(index));
    for (FunctionLikeDecl *overload :
         overloads(builtins_.makeMathOverloads(id(mathIntrinsicName(index))))) {
      // nodeAs gives null for another node class, which the next check turns into a failure.
      auto *math = nodeAs<MathIntrinsicDecl>(overload);
      ASSERT_NE(math, nullptr);
      EXPECT_EQ(math->intrinsicIndex(), index);
      EXPECT_STREQ(math->nameText(), mathIntrinsicName(index));
      EXPECT_EQ(math->parent(), &context_.builtinContext());
    }
  }
  FunctionLikeDecl *abs = builtins_.makeMathOverloads(id("abs"));
  // Index 0 is float, the type of the head overload's only parameter.
  EXPECT_EQ(abs->firstParameter(), builtins_.singleParams(0));
  FunctionLikeDecl *max = builtins_.makeMathOverloads(id("max"));
  // The overload after the head is the float2 one, so its parameters are pair number 1.
  EXPECT_EQ(max->nextOverload()->firstParameter(), builtins_.pairParams(1));
  // An ordinary function name that is not in the math table is an internal error, not an empty
  // chain.
  EXPECT_EQ(fatalCodeOf([&] { builtins_.makeMathOverloads(id("sqrt")); }), FatalInternal);
}

// Read from the bottom, the list shows the making order: plain variants before comparison ones,
// and within a plain variant the float, int and unsigned samplers in turn.
TEST_F(SemaBuiltinsTest, Tex2DOverloadsRunFromTheLastMade) {
  // Comparison variants on the float sampler only; the others on all three,
  // a float sampler giving half4.
  EXPECT_EQ(signatures(builtins_.makeTextureOverloads(id("tex2D"))),
            (std::vector<std::string>{
                "half4 tex2D(sampler2D, float3, float2, float2, int)",
                "half4 tex2D(sampler2D, float3, int)",
                "half4 tex2D(sampler2D, float3, float2, float2)",
                "half4 tex2D(sampler2D, float3)",
                "unsigned int4 tex2D(usampler2D, float2, float2, float2, int)",
                "int4 tex2D(isampler2D, float2, float2, float2, int)",
                "half4 tex2D(sampler2D, float2, float2, float2, int)",
                "unsigned int4 tex2D(usampler2D, float2, int)",
                "int4 tex2D(isampler2D, float2, int)",
                "half4 tex2D(sampler2D, float2, int)",
                "unsigned int4 tex2D(usampler2D, float2, float2, float2)",
                "int4 tex2D(isampler2D, float2, float2, float2)",
                "half4 tex2D(sampler2D, float2, float2, float2)",
                "unsigned int4 tex2D(usampler2D, float2)",
                "int4 tex2D(isampler2D, float2)",
                "half4 tex2D(sampler2D, float2)",
            }));
  std::vector<unsigned> flags;
  for (FunctionLikeDecl *overload : overloads(builtins_.makeTextureOverloads(id("tex2D")))) {
    auto *texture = nodeCast<TextureFunctionDecl>(overload);
    EXPECT_EQ(texture->textureIndex(), 2u);
    // A name without a result prefix records no prefixed type.
    EXPECT_EQ(texture->prefixedResultType(), nullptr);
    flags.push_back(texture->signatureFlags());
  }
  // Set beside the signatures above, 1 is in each value, 2 goes with the trailing int, 4 with the
  // two extra float2 parameters and 16 with the float3 comparison form. The head has all of them:
  // 1 + 2 + 4 + 16 = 23.
  EXPECT_EQ(flags, (std::vector<unsigned>{23, 19, 21, 17, 7, 7, 7, 3, 3, 3, 5, 5, 5, 1, 1, 1}));
}

// The rows pick functions whose variants differ in kind: a trailing int2 for the RECT samplers
// where others take an int, size queries that give int3 for any sampler, and texCUBEproj and
// texBUF with a single parameter form.
TEST_F(SemaBuiltinsTest, TextureVariantsByFunction) {
  struct Row {
    const char *name;
    std::vector<std::string> expected;
  };
  const Row rows[] = {
      // Comparison on every sampler kind for tex1Dcmplod only.
      {"tex1Dcmplod",
       {"unsigned int4 tex1Dcmplod(usampler1D, float4, int)",
        "int4 tex1Dcmplod(isampler1D, float4, int)", "half4 tex1Dcmplod(sampler1D, float4, int)",
        "unsigned int4 tex1Dcmplod(usampler1D, float4)", "int4 tex1Dcmplod(isampler1D, float4)",
        "half4 tex1Dcmplod(sampler1D, float4)"}},
      {"tex1Dcmpbias",
       {"half4 tex1Dcmpbias(sampler1D, float4, int)", "half4 tex1Dcmpbias(sampler1D, float4)"}},
      {"tex2Dcmplod",
       {"half4 tex2Dcmplod(sampler2D, float4, int)", "half4 tex2Dcmplod(sampler2D, float4)"}},
      {"tex2Dsize",
       {"int3 tex2Dsize(usampler2D, int)", "int3 tex2Dsize(isampler2D, int)",
        "int3 tex2Dsize(sampler2D, int)"}},
      {"texBUFsize",
       {"int3 texBUFsize(usamplerBUF, int)", "int3 texBUFsize(isamplerBUF, int)",
        "int3 texBUFsize(samplerBUF, int)"}},
      {"texRECTbias",
       {"unsigned int4 texRECTbias(usamplerRECT, float4, int2)",
        "int4 texRECTbias(isamplerRECT, float4, int2)",
        "half4 texRECTbias(samplerRECT, float4, int2)",
        "unsigned int4 texRECTbias(usamplerRECT, float4)", "int4 texRECTbias(isamplerRECT, float4)",
        "half4 texRECTbias(samplerRECT, float4)"}},
      {"texRECTfetch",
       {"unsigned int4 texRECTfetch(usamplerRECT, int4, int2)",
        "int4 texRECTfetch(isamplerRECT, int4, int2)",
        "half4 texRECTfetch(samplerRECT, int4, int2)",
        "unsigned int4 texRECTfetch(usamplerRECT, int4)", "int4 texRECTfetch(isamplerRECT, int4)",
        "half4 texRECTfetch(samplerRECT, int4)"}},
      {"texCUBEproj",
       {"unsigned int4 texCUBEproj(usamplerCUBE, float4)", "int4 texCUBEproj(isamplerCUBE, float4)",
        "half4 texCUBEproj(samplerCUBE, float4)"}},
      {"texBUF",
       {"unsigned int4 texBUF(usamplerBUF, int)", "int4 texBUF(isamplerBUF, int)",
        "half4 texBUF(samplerBUF, int)"}},
      {"tex2DARRAYproj",
       {"unsigned int4 tex2DARRAYproj(usampler2DARRAY, float3, int)",
        "int4 tex2DARRAYproj(isampler2DARRAY, float3, int)",
        "half4 tex2DARRAYproj(sampler2DARRAY, float3, int)",
        "unsigned int4 tex2DARRAYproj(usampler2DARRAY, float3)",
        "int4 tex2DARRAYproj(isampler2DARRAY, float3)",
        "half4 tex2DARRAYproj(sampler2DARRAY, float3)"}},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    // Compares the complete list, so a surplus variant fails as well as a missing one.
    EXPECT_EQ(signatures(builtins_.makeTextureOverloads(id(row.name))), row.expected);
  }
}

TEST_F(SemaBuiltinsTest, EveryTextureFunctionTakesTheSamplersOfItsDimension) {
  struct Dimension {
    const char *sampler;
    // Texture function indices; each index stands in one row, and the rows together cover 0 to 50.
    std::vector<unsigned> functions;
  };
  const Dimension dimensions[] = {
      {"sampler1D", {0, 9, 16, 23, 30, 39, 45, 48}},
      {"sampler1DARRAY", {1, 10, 17, 24, 31, 40, 46, 49}},
      {"sampler2D", {2, 11, 18, 25, 32, 41, 47, 50}},
      {"sampler2DARRAY", {3, 12, 19, 26, 33, 42}},
      {"sampler3D", {4, 13, 20, 27, 34, 43}},
      {"samplerRECT", {5, 14, 21, 28, 35, 44}},
      {"samplerCUBE", {6, 15, 22, 29, 36}},
      {"samplerCUBEARRAY", {7, 37}},
      {"samplerBUF", {8, 38}},
  };
  std::set<unsigned> seen;
  for (const Dimension &dimension : dimensions)
    for (unsigned index : dimension.functions) {
      SCOPED_TRACE(textureFunctionName(index));
      // Collects the indices met, so that the count after the loops shows whether the table above
      // covers each function.
      seen.insert(index);
      EXPECT_STREQ(textureFunctionInfo(index).name, textureFunctionName(index));
      std::set<std::string> samplers;
      for (FunctionLikeDecl *overload :
           overloads(builtins_.makeTextureOverloads(id(textureFunctionName(index))))) {
        // Three samplers collapse to three entries however many overloads take them, so only the
        // set of kinds is compared.
        samplers.insert(printed(overload->firstParameter()->type()));
        // Size queries and the rest differ by their flags and results only.
        auto *texture = nodeCast<TextureFunctionDecl>(overload);
        bool size = (texture->signatureFlags() & TextureSizeQuery) != 0;
        // Indices 30 to 38 are the nine size queries, one for each dimension, and int3 is a result
        // that only they have.
        EXPECT_EQ(size, index >= 30 && index <= 38);
        EXPECT_EQ(printed(texture->type()) == "int3", size);
      }
      // The depth-comparison functions, but for tex1Dcmplod, take the float sampler only.
      std::string plain = dimension.sampler;
      // The comparison functions start at 45; 48 is tex1Dcmplod, which takes all three samplers.
      bool floatOnly = index >= 45 && index != 48;
      std::set<std::string> expected{plain};
      // The int and unsigned samplers are spelled with an i or u in front, as in isampler2D and
      // usampler2D.
      if (!floatOnly)
        expected.insert({"i" + plain, "u" + plain});
      EXPECT_EQ(samplers, expected);
    }
  // A set counts a repeated index once, so an index listed twice in place of another would leave
  // the total short.
  EXPECT_EQ(seen.size(), size_t(kTextureFunctionCount));
}

// The prefix fixes the result type, so the int and unsigned samplers drop out: of the sixteen
// tex2D overloads the eight on sampler2D remain.
TEST_F(SemaBuiltinsTest, PrefixedSpellingsUseTheFloatSamplerAndRecordTheirType) {
  std::vector<FunctionLikeDecl *> plain = overloads(builtins_.makeTextureOverloads(id("tex2D")));
  std::vector<FunctionLikeDecl *> h4 = overloads(builtins_.makeTextureOverloads(id("h4tex2D")));
  ASSERT_EQ(h4.size(), 8u);
  for (FunctionLikeDecl *overload : h4) {
    auto *texture = nodeCast<TextureFunctionDecl>(overload);
    EXPECT_EQ(texture->textureIndex(), 2u);
    EXPECT_EQ(printed(texture->firstParameter()->type()), "sampler2D");
    EXPECT_EQ(texture->prefixedResultType(), builtins_.builtinType(BuiltinHalf4));
    // The declaration keeps the name as written, prefix included, although its texture index is
    // that of tex2D.
    EXPECT_STREQ(texture->nameText(), "h4tex2D");
  }
  // The same parameter lists as the plain spelling's float-sampler overloads.
  EXPECT_EQ(h4.back()->firstParameter(), plain.back()->firstParameter());

  struct Row {
    const char *name;
    const char *result;
  };
  // The letter picks float, fixed or half and the digit the width, where 1 means a scalar: x2
  // gives fixed2 and f1 gives float.
  const Row rows[] = {{"f1tex1D", "float"},
                      {"x2texCUBE", "fixed2"},
                      {"h3tex2Dproj", "half3"},
                      {"f4tex3Dlod", "float4"}};
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    auto *texture = nodeCast<TextureFunctionDecl>(builtins_.makeTextureOverloads(id(row.name)));
    EXPECT_EQ(printed(texture->prefixedResultType()), row.result);
    // The type shown in a printed signature has to be the prefixed one too.
    EXPECT_EQ(printed(texture->printedResultType()), row.result);
  }
}

// Asking twice makes new function declarations, but the parameter lists are made on the first
// request and found again afterwards.
TEST_F(SemaBuiltinsTest, TextureParameterListsAreSharedAndNeverRebuilt) {
  std::vector<FunctionLikeDecl *> first = overloads(builtins_.makeTextureOverloads(id("tex2D")));
  std::vector<FunctionLikeDecl *> again = overloads(builtins_.makeTextureOverloads(id("tex2D")));
  ASSERT_EQ(first.size(), again.size());
  for (size_t i = 0; i < first.size(); ++i) {
    // The functions differ while their parameters are the same nodes, which must therefore not be
    // changed for one overload alone.
    EXPECT_NE(first[i], again[i]);
    EXPECT_EQ(first[i]->firstParameter(), again[i]->firstParameter());
  }
  // tex2D(sampler2D, float2, int): the sampler in front of the (float2, int) chain.
  EXPECT_EQ(first[9]->firstParameter()->nextDecl(true), builtins_.floatIntParams(1));
  // tex2D(sampler2D, float2): in front of the single float2.
  EXPECT_EQ(first[15]->firstParameter()->nextDecl(true), builtins_.singleParams(1));
  // The three samplers of a dimension are made once.
  auto set = builtins_.samplerSet(Sampler2D);
  EXPECT_EQ(builtins_.samplerSet(Sampler2D), set);
  // Entry 13 is tex2D(usampler2D, float2), so the unsigned sampler is the third of the set.
  EXPECT_EQ(first[13]->firstParameter()->type(), set[2]);
}

// Covers the conversion from the type description used by target intrinsics to the types the
// analyser works with.
TEST_F(SemaBuiltinsTest, IntrinsicTypesBecomeFrontEndTypes) {
  struct Row {
    IntrinsicType type;
    const char *expected;
  };
  // An integer takes the smallest type that holds its bits: 3 bits become char, 17 bits become int
  // and 64 bits long. An unknown floating precision gives void instead of failing.
  const Row rows[] = {
      {IntrinsicType::integer(3, false, 1, true), "unsigned char"},
      {IntrinsicType::integer(8, true, 2, false), "char2"},
      {IntrinsicType::integer(16, false, 1, false), "unsigned short"},
      {IntrinsicType::integer(17, true, 4, false), "int4"},
      {IntrinsicType::integer(32, false, 3, false), "unsigned int3"},
      {IntrinsicType::integer(64, true, 1, false), "long"},
      {IntrinsicType::floating(PrecisionDouble, 1, false), "double"},
      {IntrinsicType::floating(PrecisionFloat, 3, false), "float3"},
      {IntrinsicType::floating(PrecisionHalf, 4, false), "half4"},
      {IntrinsicType::floating(PrecisionFixed, 2, false), "fixed2"},
      {IntrinsicType::floating(FloatPrecision(7), 2, false), "void"},
      {IntrinsicType::sampler(IntrinsicSampler2D), "sampler2D"},
      {IntrinsicType::sampler(IntrinsicUSampler2D), "usampler2D"},
      {IntrinsicType::sampler(IntrinsicISampler3D), "isampler3D"},
      {IntrinsicType::sampler(IntrinsicSamplerCube), "samplerCUBE"},
      {IntrinsicType::sampler(IntrinsicUSamplerCube), "usamplerCUBE"},
      {IntrinsicType::none(), "void"},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.expected);
    EXPECT_EQ(printed(astTypeOfIntrinsicType(context_.types(), row.type)), row.expected);
  }
  // No type holds 65 bits, and this case is an internal error, unlike the unknown precision above.
  EXPECT_EQ(fatalCodeOf([&] {
              astTypeOfIntrinsicType(context_.types(), IntrinsicType::integer(65, true, 1, false));
            }),
            FatalInternal);
}

TEST_F(SemaBuiltinsTest, TargetIntrinsicOverloadsFollowTheirRecords) {
  std::vector<FunctionLikeDecl *> min =
      overloads(builtins_.makeTargetIntrinsicOverloads(id("__min")));
  // Front and back are read next, so the count has to hold before the test goes on.
  ASSERT_EQ(min.size(), 8u);
  // The last record first.
  EXPECT_EQ(signature(min.front()), "char4 __min(char4, char4)");
  // The chain is built back to front, so its last overload comes from the first record for the
  // name.
  EXPECT_EQ(signature(min.back()), "unsigned char __min(unsigned char, unsigned char)");
  // The addresses are compared: the overload refers to the target's own record, so the target has
  // to outlive it.
  EXPECT_EQ(&nodeCast<TargetIntrinsicDecl>(min.back())->record(),
            &target_->intrinsic(IntrinsicMin));

  EXPECT_EQ(signatures(builtins_.makeTargetIntrinsicOverloads(id("__pixel_x"))),
            (std::vector<std::string>{"unsigned short __pixel_x()"}));
  // Taken from the back of the chain, so this is the overload of the first record, with eight
  // parameters.
  EXPECT_EQ(signature(overloads(builtins_.makeTargetIntrinsicOverloads(id("__fastblend"))).back()),
            "unsigned char __fastblend(unsigned char, unsigned char, unsigned char, unsigned char, "
            "unsigned char, unsigned char, unsigned char, unsigned char)");
  // Records that shader source may not name have no overloads to make.
  EXPECT_EQ(fatalCodeOf([&] { builtins_.makeTargetIntrinsicOverloads(id("__coreIndex")); }),
            FatalInternal);
}

// The analyser entering the names and materialising them on first use.
class BuiltinDeclarationTest : public testsupport::MessageFixture {
protected:
  // Builds everything the analyser needs, in order of dependence. A test may call it again to
  // start over with other settings, which also gives it a new global scope.
  void declare(bool lazy, bool nostdlib, uint8_t sourceIntrinsics = 0) {
    target_ = createTarget(sourceIntrinsics);
    context_ = ASTContext::create(lazy);
    sema_ = Sema::create(*engine_, *context_, mode_, target_.get(), nostdlib);
    names_ = std::make_unique<IdentifierTables>(mode_);
    global_ = scopes_.createScope(ScopeDeclarations, nullptr);
    // This step enters the built-in names into the global scope, so the scope and the identifier
    // tables have to exist by now.
    sema_->actOnTranslationUnitBegin(global_, *names_);
  }
  const IdentifierInfo *id(const std::string &name) {
    return getIdentifier(names_->main, name.data(), name.data() + name.size());
  }
  // A plain lookup that leaves placeholders as they are; null means that the name is not bound.
  DeclNode *bound(const std::string &name) {
    return ScopeLookup(global_, id(name), LookupOptions{}).result();
  }
  // Goes through the analyser as a name in an expression would, which is what turns a placeholder
  // into its overloads.
  ExprNode *use(const std::string &name) {
    Token token(TokenIdentifier, place(name), uint32_t(name.size()));
    return sema_->actOnIdentifier(global_, id(name), token);
  }
  // The names bound in the global scope to placeholders of the group.
  std::set<std::string> namesOfGroup(BuiltinGroup group) {
    std::set<std::string> result;
    SymbolTable &table = global_->table();
    // Walks the buckets of the symbol table, where an empty one gives null. A name that has been
    // used no longer has a placeholder and drops out of the result.
    for (uint32_t i = 0; i < table.capacity(); ++i)
      if (const SymbolEntry *entry = table.bucket(i))
        if (auto *placeholder = nodeAs<BuiltinPlaceholderDecl>(declarationOfWord(entry->value)))
          if (placeholder->group() == group)
            result.insert(entry->key->name());
    return result;
  }

  void TearDown() override {
    // The analyser was made over the context and the engine, so it goes first, then the context,
    // and the base fixture's part last.
    sema_.reset();
    context_.reset();
    MessageFixture::TearDown();
  }

  LanguageMode mode_{ModeCg};
  std::unique_ptr<TargetDescription> target_;
  std::unique_ptr<ASTContext> context_;
  std::unique_ptr<Sema> sema_;
  std::unique_ptr<IdentifierTables> names_;
  ScopeList scopes_;
  // Null until declare has run; the scope comes from scopes_.
  Scope *global_ = nullptr;
};

TEST_F(BuiltinDeclarationTest, LazyNamesAreBoundToOnePlaceholderPerGroup) {
  declare(true, false);
  auto *tex2D = nodeAs<BuiltinPlaceholderDecl>(bound("tex2D"));
  ASSERT_NE(tex2D, nullptr);
  EXPECT_EQ(tex2D->group(), BuiltinTextureFunctions);
  // The comparison is by address: plain, prefixed and size-query names of the group all lead to
  // one placeholder.
  EXPECT_EQ(bound("h4tex2D"), tex2D);
  EXPECT_EQ(bound("x1tex2Dcmplod"), tex2D);
  EXPECT_EQ(bound("texBUFsize"), tex2D);
  auto *abs = nodeAs<BuiltinPlaceholderDecl>(bound("abs"));
  ASSERT_NE(abs, nullptr);
  EXPECT_EQ(abs->group(), BuiltinMathIntrinsics);
  EXPECT_EQ(bound("intBitsToFloat"), abs);
  // No prefixed size queries, and the library's functions are not built in.
  EXPECT_EQ(bound("h4tex2Dsize"), nullptr);
  EXPECT_EQ(bound("f1texCUBEARRAYsize"), nullptr);
  EXPECT_EQ(bound("sqrt"), nullptr);
  // 51 plain names, 12 spellings of the 42 that are not size queries, 18 math names.
  EXPECT_EQ(namesOfGroup(BuiltinTextureFunctions).size(), 51u + 12u * 42u);
  EXPECT_EQ(namesOfGroup(BuiltinMathIntrinsics).size(), 18u);
  // Binding names lazily makes no overloads, so the context for built-ins is still empty.
  EXPECT_EQ(context_->builtinContext().firstDecl(false), nullptr);
}

TEST_F(BuiltinDeclarationTest, FirstUseMaterialisesTheChainOnce) {
  declare(true, false);
  auto *ref = nodeAs<FunctionRefExpr>(use("max"));
  ASSERT_NE(ref, nullptr);
  auto *max = nodeAs<MathIntrinsicDecl>(ref->decl());
  ASSERT_NE(max, nullptr);
  EXPECT_EQ(max->intrinsicIndex(), 12u);
  EXPECT_EQ(overloads(max).size(), 12u);
  // The binding now leads to the head of the chain, so later lookups no longer meet the
  // placeholder.
  EXPECT_EQ(bound("max"), max);
  // Only that name: its group's other names still wait.
  EXPECT_TRUE(nodeIs<BuiltinPlaceholderDecl>(bound("min")));
  // A second use must find the same declaration and not build another chain.
  EXPECT_EQ(nodeAs<FunctionRefExpr>(use("max"))->decl(), max);

  auto *h4 = nodeAs<FunctionRefExpr>(use("h4tex2D"));
  ASSERT_NE(h4, nullptr);
  EXPECT_EQ(overloads(h4->decl()).size(), 8u);
  // Using the prefixed spelling leaves the plain one waiting, although both name the same texture
  // function.
  EXPECT_TRUE(nodeIs<BuiltinPlaceholderDecl>(bound("tex2D")));
  EXPECT_TRUE(consumer_.messages.empty());
}

TEST_F(BuiltinDeclarationTest, EagerNamesGetTheirChainsAndTheBuiltInsContextTheOverloads) {
  // Without lazy binding the names lead straight to their chains, with no use needed.
  declare(false, false);
  auto *abs = nodeAs<MathIntrinsicDecl>(bound("abs"));
  ASSERT_NE(abs, nullptr);
  EXPECT_EQ(overloads(abs).size(), 12u);
  EXPECT_EQ(nodeAs<TextureFunctionDecl>(bound("h4tex2D"))->prefixedResultType(),
            context_->types().getVector(ScalarHalf, 4));
  std::set<const DeclNode *> listed;
  unsigned math = 0;
  // Walks the context's own list of declarations, which is linked by nextDecl and separate from
  // the overload chains linked by nextOverload.
  for (DeclNode *decl = context_->builtinContext().firstDecl(true); decl;
       decl = decl->nextDecl(true)) {
    listed.insert(decl);
    // The test yields true or false and so adds 1 or 0.
    math += nodeIs<MathIntrinsicDecl>(decl);
  }
  // 11 unary, min, max, frexp and dot with 12 overloads each; 4 each for the bit casts.
  EXPECT_EQ(math, 15u * 12u + 3u * 4u);
  // Being reachable through the chain is not enough; each overload has to be in the context's list
  // too.
  for (FunctionLikeDecl *overload : overloads(abs))
    EXPECT_EQ(listed.count(overload), 1u);
}

TEST_F(BuiltinDeclarationTest, NostdlibLeavesTheNamesUndeclared) {
  declare(true, true);
  EXPECT_EQ(bound("tex2D"), nullptr);
  EXPECT_EQ(bound("abs"), nullptr);
  // Use of an unbound name gives no expression and reports one error.
  EXPECT_EQ(use("tex2D"), nullptr);
  // Asserted because the checks below read the first message.
  ASSERT_EQ(consumer_.messages.size(), 1u);
  EXPECT_EQ(consumer_.messages[0].number, 5416u);
  EXPECT_EQ(consumer_.messages[0].text, "unexpected undeclared identifier 'tex2D'");
}

TEST_F(BuiltinDeclarationTest, TargetIntrinsicsOnlyWhenTheTargetShowsThem) {
  declare(true, false, 0);
  EXPECT_TRUE(namesOfGroup(BuiltinTargetIntrinsics).empty());
  EXPECT_EQ(bound("__fastblend"), nullptr);

  // The standard names are switched off here as well, which shows that target intrinsics depend on
  // the target's setting alone.
  declare(true, true, 1);
  // The whole set is compared, so a record that source may not name, such as __coreIndex, would
  // show up if it were bound.
  EXPECT_EQ(
      namesOfGroup(BuiltinTargetIntrinsics),
      (std::set<std::string>{"__fastblend", "__fastblend_writemask", "__min", "__max", "__pixel_x",
                             "__pixel_y", "__tile_xy", "__mul_sat", "__add_sat"}));
  // Target intrinsics wait on a placeholder as well, and the first use gives a reference to the
  // real declaration.
  auto *ref = nodeAs<FunctionRefExpr>(use("__tile_xy"));
  ASSERT_NE(ref, nullptr);
  EXPECT_EQ(signature(ref->decl()), "unsigned char2 __tile_xy()");
}

} // namespace
} // namespace shadelint
