/*
 * Puts short declarations through the parser and the real semantic analysis, then checks the
 * types, the declaration tree and the messages that result. Most tests are tables that pair a
 * source with the message numbers it must give, in order, where an empty list means that nothing
 * may be reported. Each row starts from cleared messages and a new analyse(), so rows do not
 * influence one another. find() and the unit's declaration list describe the latest analysis only,
 * and for that reason they are read right after it.
 */
#include "SemaFixture.h"

namespace shadelint::parsetest {
namespace {

class SemaDeclarationTest : public SemaFixture {};

// Each source declares `v`; its type and the messages are checked.
struct TypeCase {
  const char *source;
  const char *type; // "<none>" when no declaration is made
  // Expected numbers in the order reported; the comparison is exact, so an extra message fails the
  // case too.
  std::vector<uint32_t> numbers;
};

// Packed arrays turn into vectors or matrices while the sizes fit: `packed float v[3]` is float3,
// and `packed float4 v[3]` puts the array size in front as rows, giving float3x4. With a size of 5
// the type stays a packed array. Some messages leave the type usable, such as 5501, which drops
// `row_major` from a float4, while others, such as 5450, leave no declaration at all.
TEST_F(SemaDeclarationTest, DeclaratorTypes) {
  const TypeCase cases[] = {
      {"float v;", "float", {}},
      {"unsigned float v;", "float", {5478}},
      {"unsigned int v;", "unsigned int", {}},
      {"row_major float4 v;", "float4", {5501}},
      {"row_major float2x3 v;", "float2x3", {}},
      {"column_major float4x4 v;", "float4x4", {5100}},
      {"const float2 v;", "const float2", {}},
      {"packed float v[3];", "float3", {}},
      {"packed float v[1];", "float", {}},
      {"packed float v[2][3];", "float2x3", {}},
      {"packed float4 v[3];", "float3x4", {}},
      {"packed float v[5];", "packed float[5]", {}},
      {"packed float v[2][5];", "packed float[2][5]", {}},
      {"row_major packed float v[2][3];", "float2x3", {}},
      {"row_major packed float v[3];", "float3", {5501}},
      {"packed float v[];", "<none>", {5470}},
      {"packed float v[0];", "<none>", {5450}},
      {"packed float v;", "float", {5469}},
      {"float v[2][3];", "float[2][3]", {}},
      {"float v[];", "float[]", {}},
      {"float v[0];", "<none>", {5450}},
      {"float v[-2];", "<none>", {5450}},
      {"float v[1.5];", "<none>", {5449}},
      {"float v[0 ? 1 : 1.5];", "<none>", {5449}}, // the branches' common type is float
      {"float n = 2; float v[n];", "<none>", {5448}},
      {"string v;", "<none>", {5423}},
      {"typedef float4 T; T v;", "T", {}},
      {"typedef float T[2];", "<none>", {5447}},
  };
  for (const TypeCase &c : cases) {
    SCOPED_TRACE(c.source);
    clearMessages();
    analyse(c.source);
    EXPECT_EQ(numbers(), c.numbers);
    DeclNode *v = find("v");
    EXPECT_EQ(printed(v ? v->type() : nullptr), c.type);
    if (v) {
      // Of the rows that still declare `v`, only the packed scalar, 5469, must be marked invalid;
      // the other messages leave a valid declaration.
      EXPECT_EQ(v->isInvalid(), c.numbers == std::vector<uint32_t>{5469});
    }
  }
}

// One source gives three messages, which fixes both their order and the words filled into each
// text. Columns count from 1, so `unsigned` at the start of the line is column 1.
TEST_F(SemaDeclarationTest, MessagesNameTheirKeywordsAndValues) {
  analyse("unsigned float a; float b[0];\nrow_major float4 c;");
  ASSERT_EQ(messages().size(), 3u);
  EXPECT_EQ(messages()[0].text, "'unsigned' may only be used with direct integral types");
  EXPECT_EQ(messages()[0].column, 1u);
  EXPECT_EQ(messages()[1].text, "bad array size '0'. Must be at least 1");
  EXPECT_EQ(messages()[2].text, "'row_major' may only be specified for matrix types");
}

TEST_F(SemaDeclarationTest, MatrixLayoutFollowsKeywordThenPackingSetting) {
  // Returns -1 for a missing declaration or one that is not a matrix, so such a failure shows as a
  // mismatch and not as a null access.
  auto layoutOf = [&](const char *name) {
    DeclNode *decl = find(name);
    auto *matrix = nodeAs<AstMatrixType>(decl ? decl->type() : nullptr);
    return matrix ? int(matrix->layout()) : -1;
  };
  // With the default setting only the explicit keyword gives column-major; the packed array, which
  // becomes a float2x2, follows the default like a plain matrix.
  analyse("float4x4 a; column_major float4x4 b; packed float c[2][2];");
  EXPECT_EQ(layoutOf("a"), MatrixRowMajor);
  EXPECT_EQ(layoutOf("b"), MatrixColumnMajor);
  EXPECT_EQ(layoutOf("c"), MatrixRowMajor);

  clearMessages();
  // The callback changes the setting on the Sema object used for this analysis. `a` and `c` flip
  // to column-major, while `b` keeps the layout its keyword asks for.
  analyse("float4x4 a; row_major float4x4 b; packed float c[2][2];",
          [](Sema &sema) { sema.setPackMatrix(1); });
  EXPECT_TRUE(messages().empty());
  EXPECT_EQ(layoutOf("a"), MatrixColumnMajor);
  EXPECT_EQ(layoutOf("b"), MatrixRowMajor);
  EXPECT_EQ(layoutOf("c"), MatrixColumnMajor);
}

// The code, hasIndex and index fields are compared for register bindings only. User-text rows and
// refused rows fill them with zeros that no check reads.
struct BindingCase {
  const char *semantic;
  int kind; // -1: no binding
  uint32_t code;
  bool hasIndex;
  uint16_t index;
  const char *printed;
  std::vector<uint32_t> numbers;
};

// An index may be part of the name or a subscript: `texcoord3` and `TEXCOORD[3]` both give code 26
// with index 3 and print as "TEXCOORD3". Giving both, as in `TEXCOORD1[2]`, is refused. Names that
// are not known semantics are kept as upper-case text with the subscript joined on, so `mySem[2]`
// prints "MYSEM2".
TEST_F(SemaDeclarationTest, BindingSemantics) {
  const BindingCase cases[] = {
      {": texcoord3", BindingRegister, 26, true, 3, "TEXCOORD3", {}},
      {": TEXCOORD[3]", BindingRegister, 26, true, 3, "TEXCOORD3", {}},
      {": POSITION", BindingRegister, 21, false, 0, "POSITION", {}},
      {": register(c4)", BindingRegister, 6, true, 4, "C4", {}},
      {": mySem[2]", BindingUserText, 0, false, 0, "MYSEM2", {}},
      {": mySem", BindingUserText, 0, false, 0, "MYSEM", {}},
      {": TEXCOORD1[2]", -1, 0, false, 0, "", {5486}},
      {": TEXCOORD[1.5]", -1, 0, false, 0, "", {5485}},
      {": register(q4)", -1, 0, false, 0, "", {2426}},
  };
  for (const BindingCase &c : cases) {
    SCOPED_TRACE(c.semantic);
    clearMessages();
    analyse(std::string("float4 v ") + c.semantic + ";");
    EXPECT_EQ(numbers(), c.numbers);
    auto *v = nodeAs<VarDecl>(find("v"));
    ASSERT_NE(v, nullptr);
    const BindingNode *binding = v->bindingSemantic();
    // A refused semantic costs the variable its binding but not its declaration, which is why `v`
    // must exist before this branch.
    if (c.kind < 0) {
      EXPECT_EQ(binding, nullptr);
      continue;
    }
    ASSERT_NE(binding, nullptr);
    EXPECT_EQ(int(binding->kind()), c.kind);
    EXPECT_EQ(printed(binding), c.printed);
    if (auto *reg = nodeAs<RegisterBindingNode>(binding)) {
      EXPECT_EQ(reg->code(), c.code);
      EXPECT_EQ(reg->hasIndex(), c.hasIndex);
      EXPECT_EQ(reg->index(), c.index);
    }
  }
}

// The same specifier is tried in different places, because the place decides whether it is
// allowed. `static` passes on a global and on a function, but gives 5402 on a local, 5410 on a
// parameter and 5491 on a struct member.
TEST_F(SemaDeclarationTest, StorageClassesQualifiersAndSpecifiers) {
  const NumbersCase cases[] = {
      {"float f() { static float x = 1; return x; }", {5402}},
      {"float f() { uniform float x = 1; return x; }", {5402}},
      {"float f() { auto float x = 1; return x; }", {}},
      {"auto float g;", {5403}},
      {"static float g; uniform float h; extern float i;", {}},
      {"uniform in float g;", {5503}},
      {"float f() { in float x = 1; return x; }", {5400}},
      {"inline float g;", {5401}},
      {"void g;", {5407}},
      {"cint g;", {5407}},
      {"extern float f();", {5412}},
      {"static float f();", {}},
      {"cint f();", {5414}},
      {"float f(in float a);", {}},
      {"float f(static float a);", {5410}},
      {"float f(uniform float a);", {}},
      {"float f(inline float a);", {5401}},
      {"float f(float a, void b);", {5415}},
      {"struct S { static float m; };", {5491}},
      {"struct S { in float m; };", {5400}},
      {"float;", {5408}},
      {"struct S { float m; };", {}},
  };
  expectNumbers(cases);
}

// A clash is reported as a pair: the message itself, then 1001 pointing at the earlier
// declaration. Functions are matched by parameter types: a prototype and one body go together in
// either order, two bodies with the same types give 5435, and `float` against `int` is simply
// another overload.
TEST_F(SemaDeclarationTest, RedeclarationsAndClashesPointAtTheEarlierDeclaration) {
  const NumbersCase cases[] = {
      {"float g; float g;", {4200, 1001}},
      {"float g; float f() { float g = 1; return g; }", {4200, 1001}},
      {"float g; float g();", {5434, 1001}},
      {"float f(float a) { return a; } float f(float b) { return b; }", {5435, 1001}},
      {"float f(float a); float f(float b) { return b; }", {}},
      {"float f(float a); float f(float b);", {}},
      {"float f(float a) { return a; } float f(float b);", {}},
      {"float f(float a) { return a; } float f(int b) { return b; }", {}},
      {"float f(float a, float a);", {5411, 1001}},
      {"struct S { float m; float m; };", {5406, 1001}},
      {"float T; struct T { float m; };", {4200, 1001}},
  };
  expectNumbers(cases);
  clearMessages();
  analyse("float g;\nfloat g;");
  ASSERT_EQ(messages().size(), 2u);
  EXPECT_EQ(messages()[0].text, "'g' shadows previous declaration");
  EXPECT_EQ(messages()[1].text, "previous declaration is here");
  // The note points at the name and not at the start of the declaration: in `float g;` the `g`
  // stands in column 7.
  EXPECT_EQ(messages()[1].column, 7u);
}

// Three source declarations leave two in the unit, since the definition joins its prototype. The
// merged function carries the body and the definition's parameter names, x and y in place of a and
// b, and asking for a parameter past the last gives null.
TEST_F(SemaDeclarationTest, PrototypeAndDefinitionMergeIntoOneDeclaration) {
  TranslationUnitDecl *unit = analyse("float f(float a, float b = 2);\n"
                                      "float f(float x, float y) { return x + y; }\n"
                                      "float f(int i) { return i; }");
  EXPECT_TRUE(messages().empty());
  std::vector<DeclNode *> decls = declarations(unit->context());
  ASSERT_EQ(decls.size(), 2u);
  auto *merged = nodeCast<FunctionDecl>(decls[0]);
  ASSERT_NE(merged->body(), nullptr);
  EXPECT_STREQ(merged->parameterAt(0)->nameText(), "x");
  EXPECT_STREQ(merged->parameterAt(1)->nameText(), "y");
  EXPECT_EQ(merged->parameterAt(2), nullptr);
  // The scope names the newest overload first.
  auto *newest = nodeCast<FunctionDecl>(decls[1]);
  EXPECT_EQ(newest->nextOverload(), merged);
}

// `(void)` creates no parameter object, so the flag is what records that the source spelled it
// out. Prototype and definition must agree on this.
TEST_F(SemaDeclarationTest, VoidParameterListHasNoParameters) {
  analyse("float f(void); float g(void) { return 1; }");
  EXPECT_TRUE(messages().empty());
  for (const char *name : {"f", "g"}) {
    auto *function = nodeCast<FunctionDecl>(find(name));
    EXPECT_EQ(function->firstParameter(), nullptr);
    EXPECT_TRUE(function->hasFlag(FunctionDecl::FlagVoidParameterList));
  }
}

// A body without any return gives 5438, and a return without a value gives 5437. An unused
// parameter gives 5203, but only when it has a name, and reading it in a bare statement counts as
// use.
TEST_F(SemaDeclarationTest, FunctionBodiesNeedReturnsAndUseTheirParameters) {
  const NumbersCase cases[] = {
      {"float f() { }", {5438}},
      {"float f() { return; }", {5437}},
      {"float f() { return undeclared; }", {5416}},
      {"void f(float a) { }", {5203}},
      {"void f(float a, float) { a; }", {}},
  };
  expectNumbers(cases);
  // A body with a syntax error is not also missing its return.
  clearMessages();
  analyse("float f() { float x = ; }");
  std::vector<uint32_t> got = numbers();
  // The syntax messages themselves are not pinned down. It is enough that something was reported
  // and that 5438 is not among it.
  EXPECT_FALSE(got.empty());
  EXPECT_EQ(std::count(got.begin(), got.end(), 5438u), 0);
  clearMessages();
  analyse("half4 f() { }");
  ASSERT_EQ(messages().size(), 1u);
  EXPECT_EQ(messages()[0].text,
            "function is declared to return a value of type 'half4', but has no return statements");
  EXPECT_EQ(messages()[0].column, 7u);
}

// The one line gives four declarations in this order: the implicit typedef for S, the struct, `s`
// and `t`. The typedef makes the bare name S usable as a type, so the type of `t` has to be
// stripped of typedefs before it equals the struct's own type.
TEST_F(SemaDeclarationTest, NamedStructsAreTypeNamesThroughAnImplicitTypedef) {
  TranslationUnitDecl *unit = analyse("struct S { float m; } s; S t;");
  EXPECT_TRUE(messages().empty());
  std::vector<DeclNode *> decls = declarations(unit->context());
  ASSERT_EQ(decls.size(), 4u);
  auto *alias = nodeCast<TypedefDecl>(decls[0]);
  EXPECT_TRUE(alias->isImplicit());
  auto *record = nodeCast<StructDecl>(decls[1]);
  EXPECT_EQ(alias->aliasedType(), record->type());
  EXPECT_TRUE(record->hasDeclarators());
  EXPECT_STREQ(decls[2]->nameText(), "s");
  EXPECT_EQ(decls[3]->type()->stripTypedefs(), record->type());
  EXPECT_EQ(decls[2]->groupRemaining(), 0u);
}

// A definition outside the struct must match a declared method by its parameter types. The struct
// may be named through a typedef, and the body can use members such as `m` unqualified.
TEST_F(SemaDeclarationTest, QualifiedMethodNames) {
  const NumbersCase cases[] = {
      {"struct S { float f(); }; float S::f() { return 1; }", {}},
      {"struct S { float f(); }; float S::f(float a) { return a; }", {5498}},
      {"struct S { float f(); }; typedef S T; float T::f() { return 1; }", {}},
      {"struct S { float m; float f(); }; float S::f() { return m; }", {}},
      {"struct S { float m; float value() { return m; } };", {}},
      {"struct S { float f(); }; float S::f;", {5497}},
  };
  expectNumbers(cases);
  // The parser's recovery adds messages of its own after these.
  const NumbersCase firstMessages[] = {
      {"struct S { float m; }; float S::m() { return 1; }", {5466}},
      {"struct S { float m; }; float S::g() { return 1; }", {5430}},
      {"typedef float T; float T::g() { return 1; }", {5465}},
  };
  // Only the first number is compared here, so each row must list at least one.
  for (const NumbersCase &c : firstMessages) {
    SCOPED_TRACE(c.source);
    clearMessages();
    analyse(c.source);
    ASSERT_FALSE(numbers().empty());
    EXPECT_EQ(numbers().front(), c.numbers.front());
  }
  clearMessages();
  analyse("struct S { float f(); }; float S::f(float a) { return a; }");
  ASSERT_FALSE(messages().empty());
  EXPECT_EQ(messages()[0].text,
            "the struct 'S' does not contain a method named 'f' with this signature");
}

// The function must hold the very object that was in force at its declaration, hence the pointer
// comparison. The state is frozen after the analysis, so suppress() has to come before it.
TEST_F(SemaDeclarationTest, FunctionsKeepTheWarningStateOfTheirDeclaration) {
  DiagnosticOverridesRef state = createDiagnosticOverrides();
  state->suppress(5203);
  engine_->setOverrides(state);
  analyse("void f(float a) { }");
  auto *f = nodeCast<FunctionDecl>(find("f"));
  EXPECT_EQ(f->diagnosticOverrides().get(), state.get());
  EXPECT_TRUE(state->isFrozen());
}

// Defaults are refused on `out` and `inout` parameters but accepted on `in`. Dropping components,
// as in float4 to float, is reported under the default settings, unlike the plain int to float
// conversion.
TEST_F(SemaDeclarationTest, Initializers) {
  const NumbersCase cases[] = {
      {"float x = 1;", {}},
      {"int i = 1; float x = i;", {}}, // D5201 is hidden by default
      {"float4 v = 1; float x = v;", {5202}},
      {"float f(out float a = 1);", {5499}},
      {"float f(inout float a = 1);", {5499}},
      {"float f(in float a = 1);", {}},
      {"sampler2D s = 2.0f;", {5472}},
  };
  expectNumbers(cases);
  clearMessages();
  showAllWarnings();
  // Four initializers give two messages: `x = i` and `h = y` convert between declared types,
  // whereas the unsuffixed 1 passes silently into both an int and a float.
  analyse("int i = 1; float x = i; float y = 1; half h = y;\n");
  ASSERT_EQ(messages().size(), 2u);
  EXPECT_EQ(messages()[0].text, "implicit cast from 'int' to 'float'");
  EXPECT_EQ(messages()[1].text, "implicit cast from 'float' to 'half'");
  EXPECT_TRUE(nodeAs<VarDecl>(find("x"))->initializer()->needsConversion());
}

// The state block becomes part of the sampler's type, so the check is that the type no longer
// refers to the shared empty state. On a float the same block gives 5419, and that is the only
// message from the two lines.
TEST_F(SemaDeclarationTest, SamplerStateInitializesSamplersOnly) {
  analyse("sampler2D s = sampler_state { MinFilter = Linear; };\n"
          "float x = sampler_state { MinFilter = Linear; };",
          nullptr, ModeCgFx);
  EXPECT_EQ(numbers(), (std::vector<uint32_t>{5419}));
  auto *sampler = nodeAs<AstSamplerType>(find("s")->type());
  ASSERT_NE(sampler, nullptr);
  EXPECT_NE(sampler->stateExpr(), ast_->emptySamplerState());
}

} // namespace
} // namespace shadelint::parsetest
