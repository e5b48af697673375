/*
 * Analyses small function bodies with the real semantic analysis and checks the messages, the
 * result types and the conversions recorded in the tree. numbersOf() puts a body into `void
 * test()` behind optional globals and passes it to analyse(), which makes a new ASTContext and
 * Sema and parses the text into them. lastExpression(), lastType() and local() then read the tree
 * of that latest analysis, so they must follow the call they check. Pointers taken from one tree
 * must not be used after the next analysis, because the context behind them is replaced.
 */
#include "ParserFixture.h"

#include "sema/Sema.h"

namespace shadelint::parsetest {
namespace {

// Expressions through the parser and the real semantic analysis.
class SemaExpressionTest : public ParserFixture {
protected:
  // The messages are cleared first, so numbers() afterwards covers this text alone.
  TranslationUnitDecl *analyse(const std::string &text) {
    clearMessages();
    // D5201 is off by default; the cases show every implicit cast.
    DiagnosticOverridesRef overrides = cloneDiagnosticOverrides(engine_->overrides());
    if (showAllCasts_)
      overrides->unsuppress(5201);
    else
      overrides->suppress(5201);
    // A changed clone is installed instead of editing the current overrides, as functions hold on
    // to the state in force at their declaration. It has to be in place before parsing for this
    // text to be judged by it.
    engine_->setOverrides(overrides);
    ast_ = ASTContext::create(true);
    sema_ = Sema::create(*engine_, *ast_, mode_, nullptr, false);
    start(text);
    // start() is used here for the preprocessor it sets up. The parser it returns reports to the
    // recording actions, so a second one is built over the same preprocessor to report to sema_.
    Parser parser(*pp_, *sema_, *engine_, mode_, false);
    parser.parseTranslationUnit(pp_->identifierTables());
    return sema_->translationUnit();
  }

  // The message numbers of `body` as a function body after `globals`.
  std::vector<uint32_t> numbersOf(const std::string &body, const std::string &globals = "") {
    analyse(globals + " void test() { " + body + " }");
    return numbers();
  }

  // Prototypes are passed over, and the first declaration of that name with a body is returned.
  // Without one the result is null.
  FunctionDecl *function(const char *name) {
    for (DeclNode *node = sema_->translationUnit()->context().firstDecl(true); node;
         node = node->nextDecl(true))
      if (auto *decl = nodeAs<FunctionDecl>(node); decl && std::string(decl->nameText()) == name)
        if (decl->body())
          return decl;
    return nullptr;
  }

  // The expression of the last statement of test().
  ExprNode *lastExpression() {
    FunctionDecl *f = function("test");
    if (!f || !f->body() || f->body()->childCount() == 0)
      return nullptr;
    // The check above ensures at least one statement, so the subtraction cannot wrap below zero. A
    // last statement of another kind, such as a declaration, yields null.
    auto *statement = nodeAs<ExprStmt>(f->body()->statement(f->body()->childCount() - 1));
    return statement ? statement->expression() : nullptr;
  }

  // Stops at the first declaration with the name; if that is not a variable, the result is null
  // and the search does not go on.
  VariableDecl *local(const char *name) {
    FunctionDecl *f = function("test");
    for (DeclNode *node = f ? f->context().firstDecl(true) : nullptr; node;
         node = node->nextDecl(true))
      if (std::string(node->nameText()) == name)
        return nodeAs<VariableDecl>(node);
    return nullptr;
  }

  static std::string printed(const AstType *type) {
    if (!type)
      return "<null>";
    CharBuffer buffer;
    return std::string(buffer.data(), type->print(buffer, true, true));
  }

  // "<rejected>" means there is no expression to look at, which differs from "<null>", an
  // expression that exists without a type.
  std::string lastType() {
    ExprNode *expr = lastExpression();
    return expr ? printed(expr->type()) : "<rejected>";
  }

  // Read at each analyse(), so a test can switch it between two calls and only the later one is
  // affected.
  bool showAllCasts_ = true;
  std::unique_ptr<ASTContext> ast_;
  std::unique_ptr<Sema> sema_;
};

// The globals stand in front of test() and the body inside it. The numbers must match in full and
// in order.
struct MessageCase {
  const char *globals;
  const char *body;
  std::vector<uint32_t> numbers;
};

// The shapes decide the outcome. Dropping components is a warning, 5202, as in float4 to float2,
// while the reverse has nothing to fill the gap with and gives 5424. A change of scalar type alone
// gives 5201. Structs are compared through their components: two floats fit another struct of two
// floats, but not a struct with one.
TEST_F(SemaExpressionTest, AssignmentsConvertByShape) {
  const std::vector<MessageCase> cases = {
      {"", "float4 a; float2 b; b = a;", {5202}},
      {"", "float4 a; float2 b; a = b;", {5424}},
      {"", "float2x2 m; float4 v; v = m;", {5202}},
      {"", "float3x3 m; float2x2 n; n = m;", {5202}},
      {"", "float3x3 m; float2x2 n; m = n;", {5481}},
      {"", "float3 v; float2x2 n; n = v;", {5425}},
      {"", "half h; float f; f = h;", {5201}},
      // Declaring a cint variable is an error of its own (D5407).
      {"", "int i; cint c; c = i;", {5407}},
      {"", "sampler2D s; sampler t; t = s;", {5201}},
      {"", "sampler2D s; isampler t; t = s;", {5472}},
      {"", "sampler2D s; sampler3D t; t = s;", {5472}},
      {"struct S { float a; float b; };", "S s; float f; f = s;", {5202}},
      {"struct S { float a; float b; };", "S s; float2 f; f = s;", {5445}},
      {"struct S { float a; float b; }; struct T { float x; float y; };",
       "S s; T t; t = s;",
       {5202}},
      {"struct S { float a; float b; }; struct U { float x; };", "S s; U u; u = s;", {5443}},
      {"struct S { float a; float2 b; };", "S s; s = 1;", {5202}},
      {"struct S { float a; sampler2D b; };", "S s; s = 1;", {5480}},
      {"", "float a[2]; float b[3]; a = b;", {5451}},
  };
  // The streamed text names the failing row, since the loop carries on after a mismatch.
  for (const MessageCase &c : cases)
    EXPECT_EQ(numbersOf(c.body, c.globals), c.numbers) << c.globals << " | " << c.body;
}

TEST_F(SemaExpressionTest, ImplicitCastWarningsNameBothTypes) {
  numbersOf("float4 a; float2 b; b = a;");
  ASSERT_EQ(messages().size(), 1u);
  EXPECT_EQ(messages()[0].text, "implicit cast from 'float4' to 'float2'");
  numbersOf("half h; h += 1.0f;");
  // A compound assignment converts twice: `h` is widened to float for the addition, and the float
  // sum is then cast back to half for the store. The second step has its own number, 5204.
  ASSERT_EQ(messages().size(), 2u);
  EXPECT_EQ(messages()[0].text, "implicit cast from 'half' to 'float'");
  EXPECT_EQ(messages()[1].number, 5204u);
  EXPECT_EQ(messages()[1].text, "assignment causes implicit cast from 'float' to 'half'");
  numbersOf("half2 h; h += float4(1, 2, 3, 4);");
  // half2 with float4 adds one more step: 5201 for the widening, 5202 for reducing four components
  // to two, and 5204 for storing the result.
  EXPECT_EQ(numbers(), (std::vector<uint32_t>{5201, 5202, 5204}));

  // By default only the casts that drop components are shown.
  showAllCasts_ = false;
  EXPECT_EQ(numbersOf("half h; float f; f = h;"), std::vector<uint32_t>{});
  EXPECT_EQ(numbersOf("float4 a; float2 b; b = a;"), std::vector<uint32_t>{5202});
  // The note 5005 goes with a reported argument cast. Here the 5201 is hidden and the note
  // disappears with it, whereas the 5202 in the next check keeps its note.
  EXPECT_EQ(numbersOf("int i; f(i);", "void f(float x);"), std::vector<uint32_t>{});
  EXPECT_EQ(numbersOf("float4 v; f(v);", "void f(float x);"), (std::vector<uint32_t>{5202, 5005}));
}

// A literal without a suffix takes the type of the other operand, so `h * 2.0` stays half without
// a message, while the suffix in `2.0f` forces float and a reported cast. Arithmetic on such
// literals keeps this freedom, as `(1.0 + 2)` beside a half2 shows. Vectors of different length
// meet at the shorter one: float4 + float2 is float2.
TEST_F(SemaExpressionTest, UnsuffixedLiteralsAdaptToTheOtherOperand) {
  struct Case {
    const char *body;
    const char *type;
    std::vector<uint32_t> numbers;
  };
  const std::vector<Case> cases = {
      {"half h; h * 2.0;", "half", {}},
      {"half h; h * 2.0h;", "half", {}},
      {"half h; h * 2.0f;", "float", {5201}},
      {"half h; 2 * h;", "half", {}},
      {"half2 h; h * (1.0 + 2);", "half2", {}},
      {"int i; i * 2.0;", "float", {5201}},
      {"float4 v; half h; v * h;", "float4", {5201}},
      {"half4 v; float f; v * f;", "float4", {5201, 5201}},
      {"float4 v; float2 w; v + w;", "float2", {5202}},
      {"half2 v; float3 w; v + w;", "float2", {5201, 5202}},
      {"float2x2 m; half2x2 n; m + n;", "float2x2", {5201}},
      {"float2x3 m; float3x2 n; m + n;", "float2x3", {5202}},
      {"int a; cint b; a + b;", "int", {5407}},
      {"float4 v; v < 1;", "bool4", {}},
      {"float4 v; float w; v, w;", "float", {}},
      {"float2 v; bool2 b; v && b;", "bool2", {5201}},
      {"int i; i << 2;", "int", {}},
      {"uint u; int i; u & i;", "unsigned int", {5201}},
  };
  for (const Case &c : cases) {
    // Each row gets the `uint` typedef although only the last one uses it; it produces no message
    // of its own.
    EXPECT_EQ(numbersOf(c.body, "typedef unsigned int uint;"), c.numbers) << c.body;
    // Reads the tree left by the numbersOf() call just above, so the two checks must stay in this
    // order.
    EXPECT_EQ(lastType(), c.type) << c.body;
  }
}

// Shifts and bitwise operators take integers only, and even two bools are refused for `|`. Vectors
// and matrices do not mix in `+`, and matrices must agree in shape. `!` accepts a vector and works
// per component, which the bool3 result further down confirms.
TEST_F(SemaExpressionTest, OperandErrors) {
  const std::vector<MessageCase> cases = {
      {"", "float f; f << 1;", {5417}},
      {"", "float f; int i; i & f;", {5417}},
      {"", "bool a; bool b; a | b;", {5417}},
      {"", "float2 a; float2x2 m; a + m;", {5426}},
      {"", "float2x2 m; float3x3 n; m + n;", {5427}},
      {"struct S { float a; };", "S s; s + 1;", {5422}},
      {"", "float a[2]; a + 1;", {5421}},
      {"", "sampler2D s; s + 1;", {5429}},
      {"", "float f; ~f;", {5432}},
      {"", "int i; ~i;", {}},
      {"", "sampler2D s; -s;", {5433}},
      {"", "float3 v; !v;", {}},
      {"", "1l;", {5471}},
      {"void g() {}", "g() + 1;", {5500}},
  };
  for (const MessageCase &c : cases)
    EXPECT_EQ(numbersOf(c.body, c.globals), c.numbers) << c.globals << " | " << c.body;
  numbersOf("float f; f << 1;");
  ASSERT_EQ(messages().size(), 1u);
  EXPECT_EQ(messages()[0].text, "shift operator '<<' may only be used with integer types");
  numbersOf("float3 v; !v;");
  EXPECT_EQ(lastType(), "bool3");
  // The suffix picks the literal's type: `u` gives unsigned int and `t` gives char, whereas `1l`
  // in the table is refused with 5471.
  numbersOf("1u;");
  EXPECT_EQ(lastType(), "unsigned int");
  numbersOf("2t;");
  EXPECT_EQ(lastType(), "char");
}

// A swizzle can be assigned when no component repeats: `v.wzyx` passes and `v.xx` gives 5483.
// Prefix `++` yields something assignable, so `++(++i)` passes, but postfix yields a value and
// `(i++)++` gives 5482. Brackets change nothing. A whole array can be assigned but not
// incremented.
TEST_F(SemaExpressionTest, LValues) {
  const std::vector<MessageCase> cases = {
      {"", "float4 v; v.xx = 1;", {5483}},
      {"", "float4 v; v.xy = 1;", {5201}},
      {"", "float4 v; v.wzyx += 1;", {}},
      {"static const float c = 1;", "c = 2;", {5418}},
      {"", "float a[2]; a++;", {5419}},
      {"", "float a[2]; float b[2]; a = b;", {}},
      {"", "float a[2]; a[0]++;", {}},
      {"", "int i; (i) = 1;", {}},
      {"", "int i; ++(++i);", {}},
      {"", "int i; (i++)++;", {5482}},
      {"", "1 = 2;", {5482}},
      {"", "int i; (i + 1) = 2;", {5482}},
      {"struct S { float a; };", "S s; s.a = 1.0;", {}},
  };
  for (const MessageCase &c : cases)
    EXPECT_EQ(numbersOf(c.body, c.globals), c.numbers) << c.globals << " | " << c.body;
  numbersOf("float4 v; v.zyx = 1;");
  auto *assign = nodeAs<BinaryExpr>(lastExpression());
  ASSERT_NE(assign, nullptr);
  // Being a target is recorded on the swizzle node itself, so the flag is read from the left side
  // of the assignment.
  EXPECT_TRUE(nodeCast<SwizzleExpr>(assign->lhs())->isAssigned());
}

// A misspelled member close to a real one, `alpah` for `alpha`, gives 5418 with a suggestion,
// while an unrelated name gives 5430. Constant subscripts are checked against the size of a
// vector, so float4 takes 0 to 3, but `a[9]` on an array of eight passes without a message.
TEST_F(SemaExpressionTest, MembersSwizzlesAndSubscripts) {
  const std::vector<MessageCase> cases = {
      {"struct S { float alpha; float beta; };", "S s; s.alpah;", {5418}},
      {"struct S { float alpha; float beta; };", "S s; s.zzzzzz;", {5430}},
      {"", "sampler2D s; s.x;", {5428}},
      {"struct S { typedef float T; float a; };", "S s; s.T;", {5431}},
      {"struct S { float a; float twice(float x); };", "S s; s.twice(s.a);", {}},
      {"struct S { float a; };", "S s; s.a(1);", {5475, 1003}},
      {"struct S { float a; float twice(float x); };", "S s; s.twice<float>(s.a);", {4104, 5510}},
      {"", "float4 v; v.xyzw;", {}},
      {"", "float4 v; v[4];", {5507}},
      {"", "float4 v; v[-1];", {5507}},
      {"", "float4 v; v[3];", {}},
      {"", "float4 v; v[1.5];", {5207}},
      {"", "float4 v; float2 i; v[i];", {5455}},
      {"", "sampler2D s; s[0];", {5453}},
      {"", "float a[8]; a[9];", {}},
      {"", "float f; f[1];", {5507}},
  };
  for (const MessageCase &c : cases)
    EXPECT_EQ(numbersOf(c.body, c.globals), c.numbers) << c.globals << " | " << c.body;

  numbersOf("S s; s.twice(s.a);", "struct S { float a; float twice(float x); };");
  // A method call keeps the object it was called on apart from its arguments, so the struct type
  // is found through object().
  auto *method = nodeAs<CallExpr>(lastExpression());
  ASSERT_NE(method, nullptr);
  ASSERT_NE(method->object(), nullptr);
  EXPECT_EQ(printed(method->object()->type()), "S");

  // `length` on a vector is not read as a swizzle; it becomes a LengthExpr node of type unsigned
  // int, and arrays give the same type.
  numbersOf("float4 v; v.length;");
  EXPECT_EQ(lastType(), "unsigned int");
  EXPECT_TRUE(nodeIs<LengthExpr>(lastExpression()));
  numbersOf("float a[3]; a.length;");
  EXPECT_EQ(lastType(), "unsigned int");
  // Each `_m` part selects one element, so two parts make a float2. A scalar can be swizzled as
  // well, and `f.xxx` repeats it into a float3.
  numbersOf("float4x4 m; m._m00_m11;");
  EXPECT_EQ(lastType(), "float2");
  numbersOf("half3 v; v.zx;");
  EXPECT_EQ(lastType(), "half2");
  numbersOf("float f; f.xxx;");
  EXPECT_EQ(lastType(), "float3");
  // Subscripting a matrix gives a row: float3x2 has three rows of two, so index 2 is still valid
  // and the result is a float2.
  numbersOf("float3x2 m; m[2];");
  EXPECT_EQ(lastType(), "float2");
  numbersOf("float4 v; v[4];");
  ASSERT_EQ(messages().size(), 1u);
  EXPECT_EQ(messages()[0].text, "invalid sub-script value '4' for type 'float4'");
  numbersOf("float4 v; v[-1];");
  EXPECT_EQ(messages()[0].text, "invalid sub-script value '-1' for type 'float4'");
  numbersOf("S s; s.alpah;", "struct S { float alpha; float beta; };");
  EXPECT_EQ(messages()[0].text,
            "'S' does not contain a member named 'alpah'. Did you mean 'alpha'?");
}

// A vector condition chooses per component, so its size must fit the branches: bool3 with float2
// branches gives 5424. Matrix conditions are refused, and so are struct branches under a vector
// condition.
TEST_F(SemaExpressionTest, Conditionals) {
  const std::vector<MessageCase> cases = {
      {"", "bool c; float a; half b; c ? a : b;", {5201}},
      {"", "float c; c ? 1 : 2;", {5201}},
      {"", "bool2 c; float2 a; half2 b; c ? a : b;", {5201}},
      {"", "float2x2 m; m ? 1 : 2;", {5456}},
      {"struct S { float a; };", "bool2 c; S s; c ? s : s;", {5457}},
      {"", "bool3 c; float2 a; c ? a : a;", {5424}},
  };
  for (const MessageCase &c : cases)
    EXPECT_EQ(numbersOf(c.body, c.globals), c.numbers) << c.globals << " | " << c.body;
  numbersOf("bool2 c; int a; half b; c ? a : b;");
  // The two scalar branches meet at half and are then spread over the two components of the
  // condition, giving half2.
  EXPECT_EQ(lastType(), "half2");
  numbersOf("bool c; half h; c ? h : 0.5;");
  // The unsuffixed 0.5 takes the type of the half branch, so nothing is converted and no message
  // appears.
  EXPECT_EQ(lastType(), "half");
  EXPECT_TRUE(messages().empty());
}

// Writing the cast out silences the warning for lost components, so `(float2)v` on a float4 is
// quiet. It cannot invent components, and float2 to float4 still gives 5424.
TEST_F(SemaExpressionTest, Casts) {
  const std::vector<MessageCase> cases = {
      {"", "float4 v; (float2)v;", {}},
      {"", "float2 v; (float4)v;", {5424}},
      {"", "float4 v; (in float)v;", {5400}},
      {"", "float4 v; (static float)v;", {5404}},
      {"", "float4 v; (inline float)v;", {5401}},
      // Of several refused specifiers, a cast reports the placement first.
      {"", "float4 v; (in inline float)v;", {5400}},
      {"", "float4 v; (static inline float)v;", {5404}},
  };
  for (const MessageCase &c : cases)
    EXPECT_EQ(numbersOf(c.body, c.globals), c.numbers) << c.globals << " | " << c.body;
}

TEST_F(SemaExpressionTest, OverloadsRankByStages) {
  const std::string overloads = "float f(float a, float b); half f(half a, half b);"
                                "float4 f(float4 a, float4 b);";
  // The half overload wins without any conversion: `h` matches exactly and the unsuffixed 0.5
  // adapts to half.
  numbersOf("half h; f(h, 0.5);", overloads);
  EXPECT_TRUE(messages().empty());
  auto *call = nodeAs<CallExpr>(lastExpression());
  ASSERT_NE(call, nullptr);
  EXPECT_EQ(printed(call->type()), "half");
  EXPECT_FALSE(call->argument(0)->needsConversion());

  // An exact match at each position beats widening.
  numbersOf("float x; f(x, x);", overloads);
  EXPECT_TRUE(messages().empty());
  EXPECT_EQ(lastType(), "float");

  // Widening that keeps the shape beats a change of shape.
  numbersOf("int i; f(i, i);", "float f(float a, float b); float4 f(float4 a, float4 b);");
  // Both int arguments are converted, giving one 5201 each, and a single 5005 closes the group for
  // the call.
  EXPECT_EQ(numbers(), (std::vector<uint32_t>{5201, 5201, 5005}));
  EXPECT_EQ(lastType(), "float");
  // Fetched again because the numbersOf() call has replaced the tree that the earlier pointer
  // belonged to.
  call = nodeAs<CallExpr>(lastExpression());
  EXPECT_TRUE(call->argument(0)->needsConversion());
  // argumentType() gives the type the argument is converted to, here float, although the source
  // passes an int.
  EXPECT_EQ(printed(call->argumentType(0)), "float");

  // Keeping all components beats dropping some.
  numbersOf("float4 v; g(v);", "float g(float3 a); half g(half4 a);");
  EXPECT_EQ(lastType(), "half");
}

// The int arguments are equally far from half and float, and each overload is declared with one of
// each, so neither is better. The report lists the argument types first and then the candidates,
// with 5000 for the first and 5001 for those after it.
TEST_F(SemaExpressionTest, AmbiguousAndNonViableCallsListTheCandidates) {
  numbersOf("int i; f(i, i);", "void f(float a, half b); void f(half a, float b);");
  EXPECT_EQ(consumer_.lines(),
            (std::vector<std::string>{"D5476: ambiguous call to 'f'. Found 2 possible candidates:",
                                      "D5004: function was called with params: (int, int)",
                                      // The newest overload heads the chain.
                                      "D5000: could be: void f(half, float)",
                                      "D5001: or      : void f(float, half)"}));
  EXPECT_TRUE(consumer_.messages[1].noSourceLine);
  EXPECT_EQ(consumer_.messages[2].line, 1u);

  // Three arguments exceed what either overload takes, so both are listed as candidates that do
  // not fit.
  numbersOf("f(1, 2, 3);", "void f(float a); void f(float a, float b = 1);");
  EXPECT_EQ(consumer_.lines(),
            (std::vector<std::string>{
                "D5479: incompatible argument list for call to 'f'. Found 2 possible candidates:",
                "D5004: function was called with params: (int, int, int)",
                "D5000: could be: void f(float, float)", "D5001: or      : void f(float)"}));

  // A default makes the longer overload callable with one argument as well. Both then match `f(1)`
  // equally well, and the call is ambiguous instead of favouring the shorter one.
  numbersOf("f(1);", "void f(float a); void f(float a, float b = 1);");
  EXPECT_EQ(numbers(), (std::vector<uint32_t>{5476, 5004, 5000, 5001}));

  numbersOf("sampler2D s; f(s);", "void f(float a);");
  EXPECT_EQ(numbers(), (std::vector<uint32_t>{5479, 5004, 5000}));
  numbersOf("float x; x(1);");
  EXPECT_EQ(numbers(), (std::vector<uint32_t>{5473}));
}

// A value flows back through an out parameter, so the argument must be assignable and have exactly
// the parameter's type. A literal gives 5487 and a float for a float4 gives 5504, where an input
// parameter would only have meant a conversion. An element such as `v[1]` counts as a variable,
// and an unsized array parameter accepts a float[3].
TEST_F(SemaExpressionTest, OutArgumentsMustBeVariablesOfTheParameterType) {
  const std::string out = "void o(out float4 x);";
  EXPECT_EQ(numbersOf("o(1);", out), (std::vector<uint32_t>{5487}));
  EXPECT_EQ(numbersOf("float f; o(f);", out), (std::vector<uint32_t>{5504}));
  EXPECT_EQ(messages()[0].text, "parameter of type 'float4' is a function output and does not "
                                "permit argument of mismatching type 'float'");
  EXPECT_EQ(numbersOf("float4 v; o(v);", out), std::vector<uint32_t>{});
  EXPECT_EQ(numbersOf("float4 v[2]; o(v[1]);", out), std::vector<uint32_t>{});
  EXPECT_EQ(numbersOf("float a[3]; g(a);", "void g(inout float a[]);"), std::vector<uint32_t>{});
}

// With several arguments the components are added up and must match exactly: float2 and float give
// 3 where float4 needs 4, and float3 plus float fills a float2x2. A single argument behaves like a
// cast, so float3 from a float4 is quiet. Structs take one argument per member instead, and sized
// arrays one per element.
TEST_F(SemaExpressionTest, ConstructorsCountComponents) {
  const std::vector<MessageCase> cases = {
      {"", "float2 a; float b; 0, float4(a, b);", {5440}},
      {"", "0, float2x2(1, 2, 3, 4);", {}},
      {"", "float3 a; float b; 0, float2x2(a, b);", {}},
      {"", "float3 a; 0, float2x2(a, a);", {5440}},
      {"", "float3 a; 0, float2x2(a);", {5425}},
      {"struct S { float a; float b; float c; };", "0, S(1, 2);", {5442}},
      {"struct S { float a; float b; float c; };", "0, S(1, 2, 3);", {5201, 5201, 5201}},
      {"struct S { float a; half b; };", "float x; 0, S(x, x);", {5201}},
      {"", "float4 x; 0, float3(x);", {}},
      {"", "float2 x; 0, float4(x);", {5424}},
      {"", "0, bool();", {4426}},
      {"", "sampler2D s; 0, float2(s, 1);", {5439}},
      {"", "sampler2D s; 0, sampler2D(s, s);", {5441}},
      {"", "0, float[2](1.0, 2.0);", {}},
      {"", "0, float[3](1.0, 2.0);", {5459}},
      {"", "0, float[](1.0, 2);", {5458}},
      {"", "0, static float4(1, 2, 3, 4);", {5509}},
      // Of several refused specifiers, a constructor reports inline first.
      {"", "0, static inline float4(1, 2, 3, 4);", {5401}},
      {"", "0, in inline float(1);", {5401}},
  };
  // A statement starting with a type name is a declaration: the constructor
  // stands on the right of a comma.
  for (const MessageCase &c : cases)
    EXPECT_EQ(numbersOf(c.body, c.globals), c.numbers) << c.globals << " | " << c.body;

  numbersOf("float2 a; float b; 0, float4(a, b);");
  EXPECT_EQ(messages()[0].text, "'float4' requires exactly 4 coefficients. Found 3");
  numbersOf("int2 a; float b; 0, float3(a, b);");
  auto *comma = nodeAs<BinaryExpr>(lastExpression());
  ASSERT_NE(comma, nullptr);
  auto *constructor = nodeAs<ConstructorExpr>(comma->rhs());
  ASSERT_NE(constructor, nullptr);
  // 2 + 1 components fill the float3. The int2 has to become a float2 first, while `b` is a float
  // already and is used unchanged.
  EXPECT_EQ(printed(constructor->argumentType(0)), "float2");
  EXPECT_TRUE(constructor->argument(0)->needsConversion());
  EXPECT_FALSE(constructor->argument(1)->needsConversion());
  numbersOf("0, float[](1.0, 2.0, 3.0);");
  // An array type without a size takes its length from the number of arguments, here three.
  EXPECT_EQ(lastType(), "float[3]");
}

// Braces have to follow the structure of the type: a matrix takes one inner list per row, and
// mixing rows with loose scalars is refused. Without inner braces a vector counts components, so
// `{v, 1, 2}` with a float2 fills a float4 as 2 + 1 + 1. Too few elements give 5495 and too many
// give 5494, while an unsized array takes whatever number it is given.
TEST_F(SemaExpressionTest, InitializerLists) {
  const std::vector<MessageCase> cases = {
      {"", "float a[3] = {1, 2};", {5495}},
      {"", "float a[3] = {1, 2, 3, 4};", {5494}},
      {"", "float a[] = {1, 2, 3, 4, 5};", {}},
      {"", "float2x2 m = {{1, 2}, {3, 4}};", {}},
      {"", "float2x2 m = {{1, 2}, 3, 4};", {5462}},
      {"", "float2x2 m = {{1, 2}, 3};", {5463}},
      {"", "float2x2 m = {1, {2, 3}, 4};", {5492}},
      {"", "float4 v = {1, {2, 3}, 4};", {5493}},
      {"", "float2 v; float4 w = {v, 1, 2};", {}},
      {"", "float4 w = {1, 2, 3};", {5440}},
      {"", "sampler2D s; float2 v = {s, 1};", {5464}},
      {"struct S { float a; float2 b; };", "S s = {1, {2, 3}};", {}},
      {"struct S { float a; float2 b; };", "S s = {1};", {5495}},
      {"struct S { float a; float b[]; };", "S s = {1, {2, 3}};", {5506}},
      {"", "float a[2][2] = {{1, 2}, {3, 4}};", {}},
      {"", "sampler2D s; sampler2D t = {s};", {}},
      {"struct S { float a; };", "S s; S t[1] = {s}; int i = {s};", {5464}},
  };
  for (const MessageCase &c : cases) {
    std::vector<uint32_t> got = numbersOf(c.body, c.globals);
    // The locals are never read: D5206 is not what these cases check.
    std::erase(got, 5206u);
    // Compared after the removal, so the expected lists in the table leave 5206 out.
    EXPECT_EQ(got, c.numbers) << c.globals << " | " << c.body;
  }

  numbersOf("float a[] = {1, 2, 3, 4, 5};");
  // The declared type is completed from the initializer: `float a[]` with five items ends up as
  // float[5].
  EXPECT_EQ(printed(local("a")->type()), "float[5]");
  numbersOf("float a[3] = {1, 2, 3, 4, 5};");
  ASSERT_EQ(messages().size(), 1u);
  EXPECT_EQ(messages()[0].text, "too much data in initializer list. Expected 3 elements, found 5");
  // Five items for three places leave two over, and the message carries two highlights.
  EXPECT_EQ(messages()[0].highlights.size(), 2u);
  numbersOf("float a[3] = {1, 2};");
  // The count in the text is what was written, so the two items present are reported against the
  // three expected.
  EXPECT_EQ(messages()[0].text,
            "too little data in initializer list. Expected 3 elements, found 2");
}

} // namespace
} // namespace shadelint::parsetest
