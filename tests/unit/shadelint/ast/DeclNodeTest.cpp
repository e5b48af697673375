/*
 * Exercises declaration nodes and the contexts that chain them: list order, owners, parameter
 * queries, function flags, kept diagnostic overrides, signature printing and name tables. The
 * fixture creates a translation unit before a test body runs, and its helpers build a declaration
 * and then append it, because creating one with a parent does not put it in that parent's list.
 * Parameters need a further step: after they are appended to the function's context, setParameters
 * tells the function where its list starts. Broken contracts are checked by running the call
 * inside fatalCodeOf and comparing the code with FatalInternal.
 */
#include "AstFixture.h"

#include "ast/Casting.h"
#include "diagnostics/SourceBuffer.h"
#include "diagnostics/SourceManager.h"
#include "preprocessor/TokenKinds.h"
#include "support/Allocator.h"
#include "target/IntrinsicRecord.h"

#include <functional>
#include <vector>

namespace shadelint::asttest {
namespace {

using testutil::fatalCodeOf;

class DeclNodeTest : public AstFixture {
protected:
  // Must run before global() is used, which dereferences unit_. The context accepts one
  // translation unit, so a test that sets another gets an internal error.
  void SetUp() override {
    unit_ = createTranslationUnitDecl(context_);
    context_.setTranslationUnit(unit_);
  }

  DeclContext &global() { return unit_->context(); }

  // A null type stands for float. The append is what makes the variable visible to walks; the
  // parent argument alone records where it belongs.
  VarDecl *var(const char *name, DeclContext &parent, StorageClass storage = StorageNone,
               const AstType *type = nullptr) {
    VarDecl *decl =
        createVarDecl(context_, id(name), at(0), type ? type : floatType(),
                      makeStorageClass(storage), makeDirection(DirectionNone), nullptr, &parent);
    parent.append(decl);
    return decl;
  }
  // Markers occupy a place in the list like other nodes, so they test whether a query passes over
  // them or counts them.
  IncludeMarkerDecl *marker(DeclContext &parent) {
    IncludeMarkerDecl *decl = createIncludeMarkerDecl(context_, at(0), &parent);
    parent.append(decl);
    return decl;
  }
  // The function starts with no parameters and no body, and gets diagnostic overrides of its own
  // rather than shared ones.
  FunctionDecl *function(const char *name, const AstType *result) {
    FunctionDecl *decl = createFunctionDecl(context_, id(name), at(4), result,
                                            makeStorageClass(StorageNone), nullptr, false, false,
                                            {}, {}, {}, &global(), createDiagnosticOverrides());
    global().append(decl);
    return decl;
  }
  // Appends to the function's own context but leaves the function's parameter list unset. Tests
  // that query or print parameters pass the first one to setParameters themselves. A null name
  // makes an unnamed parameter.
  ParmDecl *parameter(FunctionDecl *f, const char *name, const AstType *type,
                      ParamDirection direction = DirectionNone) {
    ParmDecl *decl = createParmDecl(context_, name ? id(name) : nullptr, at(0), type,
                                    makeStorageClass(StorageNone), makeDirection(direction),
                                    nullptr, &f->context(), at(0));
    f->context().append(decl);
    return decl;
  }
  // The skip flag goes to both firstDecl and nextDecl, since markers may stand at the head of the
  // list as well as between declarations.
  std::vector<DeclNode *> walk(DeclContext &context, bool skip) {
    std::vector<DeclNode *> nodes;
    for (DeclNode *node = context.firstDecl(skip); node; node = node->nextDecl(skip))
      nodes.push_back(node);
    return nodes;
  }

  TranslationUnitDecl *unit_ = nullptr;
};

// The group of three is a, b and c, numbered 2, 1, 0. The marker between a and b takes no number,
// and the call returns the declaration that follows the group.
TEST_F(DeclNodeTest, GroupsAreNumberedDownToZeroPastMarkers) {
  VarDecl *a = var("a", global());
  marker(global());
  VarDecl *b = var("b", global());
  VarDecl *c = var("c", global());
  VarDecl *after = var("after", global());
  EXPECT_EQ(numberDeclarationGroup(a, 3), after);
  EXPECT_EQ(a->groupRemaining(), 2u);
  EXPECT_EQ(b->groupRemaining(), 1u);
  EXPECT_EQ(c->groupRemaining(), 0u);
  // Nothing follows the last declaration, so a group of one there yields null, which is a valid
  // result and not an error.
  EXPECT_EQ(numberDeclarationGroup(after, 1), nullptr);
  // Running out before the count is a broken contract, except for a group of one.
  EXPECT_EQ(fatalCodeOf([&] { (void)numberDeclarationGroup(c, 3); }), FatalInternal);
}

// Markers come in pairs before a and between a and b, so stepping over a single marker would still
// land on one. The last marker checks that a skipping walk ends with null instead of returning it.
TEST_F(DeclNodeTest, MarkerSkippingNeverReturnsAMarker) {
  marker(global());
  marker(global());
  VarDecl *a = var("a", global());
  marker(global());
  marker(global());
  VarDecl *b = var("b", global());
  marker(global());
  EXPECT_EQ(walk(global(), true), (std::vector<DeclNode *>{a, b}));
  // Without skipping, the walk sees the five markers and the two variables.
  EXPECT_EQ(walk(global(), false).size(), 7u);
  // lastDecl has no skipping: it gives the true end of the list, even when that is a marker.
  EXPECT_EQ(global().lastDecl()->kind(), DeclIncludeMarker);
  EXPECT_EQ(fatalCodeOf([&] { global().append(nullptr); }), FatalInternal);
}

// Inserting keeps the list and its end right wherever it goes: first into an
// empty list, first before others, in the middle, and after the last (then
// appending follows it).
TEST_F(DeclNodeTest, InsertedDeclarationsTakeTheirPlace) {
  // Gives the node its parent but leaves it out of the list, so that insertAfter is what places
  // it.
  auto loose = [&](const char *name) {
    return createVarDecl(context_, id(name), at(0), floatType(), makeStorageClass(StorageNone),
                         makeDirection(DirectionNone), nullptr, &global());
  };
  VarDecl *b = loose("b");
  // A null predecessor means the front. In an empty list the new node becomes the end as well.
  global().insertAfter(nullptr, b);
  EXPECT_EQ(walk(global(), false), (std::vector<DeclNode *>{b}));
  EXPECT_EQ(global().lastDecl(), b);
  VarDecl *a = loose("a");
  // Here the front insertion must leave the end at b, or the marker appended next would go to the
  // wrong place.
  global().insertAfter(nullptr, a);
  IncludeMarkerDecl *m = marker(global());
  VarDecl *c = loose("c");
  // Goes between b and the marker, so the end stays at the marker.
  global().insertAfter(b, c);
  EXPECT_EQ(walk(global(), false), (std::vector<DeclNode *>{a, b, c, m}));
  EXPECT_EQ(global().lastDecl(), m);
  VarDecl *d = loose("d");
  // Inserting after the last node must move the end to d. With a stale end, the append of e would
  // link behind the marker and lose d.
  global().insertAfter(m, d);
  EXPECT_EQ(global().lastDecl(), d);
  VarDecl *e = var("e", global());
  EXPECT_EQ(walk(global(), true), (std::vector<DeclNode *>{a, b, c, d, e}));
  EXPECT_EQ(d->parent(), &global());
  // Only after a declaration of the same list, and never a null one.
  FunctionDecl *f = function("f", floatType());
  ParmDecl *p = parameter(f, "p", floatType());
  // p is in the list of f's context, not in the global one, so it cannot serve as a position here.
  EXPECT_EQ(fatalCodeOf([&] { global().insertAfter(p, loose("x")); }), FatalInternal);
  EXPECT_EQ(fatalCodeOf([&] { global().insertAfter(a, nullptr); }), FatalInternal);
}

TEST_F(DeclNodeTest, ContextsKnowTheirOwners) {
  FunctionDecl *f = function("f", floatType());
  StructDecl *s = createStructDecl(context_, at(0), id("S"), at(0), &global());
  EXPECT_EQ(global().owner(), unit_);
  EXPECT_EQ(f->context().owner(), f);
  EXPECT_EQ(s->context().owner(), s);
  EXPECT_EQ(f->declContext(), &f->context());
  // A variable opens no context of its own, so the query gives null where a function gives its
  // context.
  EXPECT_EQ(var("v", global())->declContext(), nullptr);
  // The builtin context belongs to no declaration, and asking for its owner is an error instead of
  // a null result.
  EXPECT_EQ(fatalCodeOf([&] { (void)context_.builtinContext().owner(); }), FatalInternal);
  FieldDecl *field = createFieldDecl(context_, id("m"), at(0), floatType(), nullptr, &s->context());
  // The field is never appended, so the answer comes from the parent given at creation and not
  // from membership in the struct's list.
  EXPECT_TRUE(field->isStructMemberContext());
  EXPECT_FALSE(f->isStructMemberContext());
  // The struct's type leads back to the same declaration, which lets code holding just the type
  // reach the members.
  EXPECT_EQ(nodeCast<AstStructType>(s->type())->decl(), s);
  // SetUp has already set the unit, so this second one is refused.
  EXPECT_EQ(fatalCodeOf([&] { context_.setTranslationUnit(createTranslationUnitDecl(context_)); }),
            FatalInternal);
}

// The context of f holds a, a marker, b and then a local variable. Queries start at the parameter
// given to setParameters, pass the marker and end at the local.
TEST_F(DeclNodeTest, ParameterQueriesStopAtTheFirstNonParameter) {
  FunctionDecl *f = function("f", floatType());
  ParmDecl *p0 = parameter(f, "a", floatType());
  marker(f->context());
  ParmDecl *p1 = parameter(f, "b", intType());
  // The initializer is b's default value, which is why two parameters are counted below but just
  // one without a default.
  p1->setInitializer(intLiteral(1), at(0));
  var("local", f->context());
  f->setParameters(at(5), p0, at(9));

  EXPECT_EQ(f->parameterAt(0), p0);
  EXPECT_EQ(f->parameterAt(1), p1);
  // Index 2 would fall on the local variable, which is no parameter, so the result is null.
  EXPECT_EQ(f->parameterAt(2), nullptr);
  FunctionLikeDecl::ParameterCount count = f->countParameters();
  EXPECT_EQ(count.total, 2u);
  EXPECT_EQ(count.withoutDefault, 1u);

  FunctionDecl *g = function("g", floatType());
  ParmDecl *q0 = parameter(g, "x", floatType());
  parameter(g, "y", intType());
  g->setParameters(at(5), q0, at(9));
  FunctionDecl *h = function("h", floatType());
  h->setParameters(at(5), parameter(h, "x", floatType()), at(9));
  // Both lists are float, int. Differing names, the default value and the marker do not matter.
  EXPECT_TRUE(f->sameParameterTypes(*g));
  // h's single float is a prefix of f's list. Checking both directions makes sure the comparison
  // notices the shorter list on either side.
  EXPECT_FALSE(f->sameParameterTypes(*h));
  EXPECT_FALSE(h->sameParameterTypes(*f));
}

TEST_F(DeclNodeTest, FunctionFlagsFollowTheParameterListAndBody) {
  FunctionDecl *withVoid = function("v", scalar(ScalarVoid));
  // The second argument records that the list was written as void. It sets a flag and adds no
  // parameter, so the count stays 0.
  withVoid->setParameterListLocations(at(1), true, at(2));
  FunctionDecl *empty = function("e", floatType());
  empty->setParameterListLocations(at(1), false, at(2));
  EXPECT_TRUE(withVoid->hasFlag(FunctionDecl::FlagVoidParameterList));
  EXPECT_FALSE(empty->hasFlag(FunctionDecl::FlagVoidParameterList));
  EXPECT_EQ(withVoid->countParameters().total, 0u);
  EXPECT_EQ(empty->parameterAt(0), nullptr);
  EXPECT_TRUE(withVoid->returnsVoid());
  EXPECT_FALSE(empty->returnsVoid());

  // A new function carries this flag from creation, and setBody clears it.
  EXPECT_TRUE(empty->hasFlag(FunctionDecl::FlagNoBody));
  CompoundStmt *body = createCompoundStmt(context_, at(3), nullptr, 0, at(4), false);
  empty->setBody(body);
  EXPECT_FALSE(empty->hasFlag(FunctionDecl::FlagNoBody));
  EXPECT_EQ(empty->body(), body);

  FunctionDecl *other = function("o", floatType());
  empty->setNextOverload(other);
  EXPECT_EQ(empty->nextOverload(), other);
  // The link can be set once. Even repeating the same value is an error.
  EXPECT_EQ(fatalCodeOf([&] { empty->setNextOverload(other); }), FatalInternal);
}

TEST_F(DeclNodeTest, FunctionsNeedANameAndALocation) {
  // Returns the fatal code of one attempt, where 0 means the function was created.
  auto make = [&](const IdentifierInfo *name, SourceLocation location) {
    return fatalCodeOf([&] {
      (void)createFunctionDecl(context_, name, location, floatType(), makeStorageClass(StorageNone),
                               nullptr, false, false, {}, {}, {}, &global(),
                               createDiagnosticOverrides());
    });
  };
  EXPECT_EQ(make(id("f"), at(0)), 0);
  EXPECT_EQ(make(nullptr, at(0)), FatalInternal);
  // A default-constructed location counts as none, unlike at(0).
  EXPECT_EQ(make(id("f"), SourceLocation{}), FatalInternal);
  // Values need a type; codes must be valid.
  EXPECT_EQ(fatalCodeOf([&] {
              (void)createFieldDecl(context_, id("m"), at(0), nullptr, nullptr, &global());
            }),
            FatalInternal);
  EXPECT_EQ(fatalCodeOf([] { (void)makeStorageClass(StorageInvalid); }), FatalInternal);
  EXPECT_EQ(fatalCodeOf([] { (void)makeDirection(DirectionInvalid); }), FatalInternal);
}

// Two functions share one set of overrides. After the test drops its own reference, one kept entry
// and one count remain, so sharing does not store the same object twice.
TEST_F(DeclNodeTest, FunctionsKeepTheirWarningStateAlive) {
  DiagnosticOverridesRef overrides = createDiagnosticOverrides();
  overrides->suppress(5203);
  // Taken before the reset to check identity afterwards. The pointer stays valid because the
  // context still holds a reference.
  DiagnosticOverrides *raw = overrides.get();
  FunctionDecl *f =
      createFunctionDecl(context_, id("f"), at(0), floatType(), makeStorageClass(StorageNone),
                         nullptr, false, false, {}, {}, {}, &global(), overrides);
  FunctionDecl *g =
      createFunctionDecl(context_, id("g"), at(0), floatType(), makeStorageClass(StorageNone),
                         nullptr, false, false, {}, {}, {}, &global(), overrides);
  overrides.reset();
  EXPECT_EQ(context_.keptOverridesCount(), 1u);
  EXPECT_EQ(raw->refCount(), 1);
  DiagnosticOverridesRef again = f->diagnosticOverrides();
  EXPECT_EQ(again.get(), raw);
  EXPECT_TRUE(g->diagnosticOverrides()->isSuppressed(5203));
}

// The first flag prints the result type and the second the parameter names. An unnamed parameter
// shows just its type either way, and DirectionNone prints no word.
TEST_F(DeclNodeTest, SignaturesPrintDirectionsTypesAndNames) {
  FunctionDecl *f = function("main", types().getVector(ScalarFloat, 4));
  ParmDecl *first = parameter(f, "pos", types().getVector(ScalarFloat, 4));
  parameter(f, "color", types().getVector(ScalarFloat, 2), DirectionOut);
  parameter(f, nullptr, types().getArray(floatType(), false, true, 3), DirectionInout);
  f->setParameters(at(0), first, at(0));
  CharBuffer buffer;
  f->printSignature(buffer, true, false);
  EXPECT_STREQ(buffer.data(), "float4 main(float4, out float2, inout float[3])");
  // Reuses the buffer: the expected text has nothing left of the first signature, so printing
  // starts afresh.
  f->printSignature(buffer, false, true);
  EXPECT_STREQ(buffer.data(), "main(float4 pos, out float2 color, inout float[3])");

  // A precision-prefixed texture function prints its own result type.
  const AstType *float4 = types().getVector(ScalarFloat, 4);
  ParmDecl *samplerParm =
      createUnnamedParmDecl(context_, types().getSampler(Sampler2D, nullptr), nullptr, false);
  ParmDecl *coordinate =
      createUnnamedParmDecl(context_, types().getVector(ScalarFloat, 2), nullptr, false);
  // Builds the list from back to front: the sampler goes ahead of the coordinate, giving
  // sampler2D, float2.
  ParmDecl *chain = prependUnnamedParmDecl(context_, samplerParm->type(), coordinate, nullptr);
  // Takes both float4 and half4 as types, and the signature shows the half4 one.
  TextureFunctionDecl *h4 = createTextureFunctionDecl(
      context_, id("h4tex2D"), float4, types().getVector(ScalarHalf, 4),
      uint8_t(textureFunctionIndex("h4tex2D")), 0, chain, &context_.builtinContext());
  h4->printSignature(buffer, true, false);
  EXPECT_STREQ(buffer.data(), "half4 h4tex2D(sampler2D, float2)");
}

// Lookup drops a precision prefix such as h4 or x2, so x2texCUBE gives 6 and the name stored at 6
// is plain texCUBE.
TEST_F(DeclNodeTest, BuiltinFunctionNamesAndIndices) {
  EXPECT_EQ(textureFunctionIndex("x2texCUBE"), 6u);
  EXPECT_EQ(textureFunctionIndex("h4tex2D"), 2u);
  EXPECT_EQ(textureFunctionIndex("tex2Dcmplod"), 50u);
  EXPECT_STREQ(textureFunctionName(6), "texCUBE");
  EXPECT_EQ(mathIntrinsicIndex("normalize"), 8u);
  EXPECT_STREQ(mathIntrinsicName(17), "intBitsToFloat");
  // An unaccepted prefix digit, a short name and an unknown name all fail instead of giving an
  // index.
  for (const char *bad : {"h5tex2D", "tx", "nothing"})
    EXPECT_EQ(fatalCodeOf([&] { (void)textureFunctionIndex(bad); }), FatalInternal) << bad;
  EXPECT_EQ(fatalCodeOf([] { (void)textureFunctionIndex(nullptr); }), FatalInternal);
  // Math and texture functions have separate tables, so a texture name is unknown here.
  EXPECT_EQ(fatalCodeOf([] { (void)mathIntrinsicIndex("tex2D"); }), FatalInternal);
}

// Token 0 stands for no keyword and gives the None code in both lookups. A keyword of the other
// family gives Invalid, so a caller can tell absent from unsuitable.
TEST_F(DeclNodeTest, CodesComeFromTokens) {
  struct Case {
    unsigned token;
    StorageClass storage;
    ParamDirection direction;
  } cases[] = {
      {0, StorageNone, DirectionNone},
      {KwTypedef, StorageTypedef, DirectionInvalid},
      {KwStatic, StorageStatic, DirectionInvalid},
      {KwUniform, StorageUniform, DirectionInvalid},
      {KwIn, StorageInvalid, DirectionIn},
      {KwInout, StorageInvalid, DirectionInout},
      {KwConst, StorageInvalid, DirectionInvalid},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(storageClassOfToken(c.token), c.storage) << c.token;
    EXPECT_EQ(directionOfToken(c.token), c.direction) << c.token;
  }
  EXPECT_EQ(tokenOfDirection(DirectionOut), unsigned(KwOut));
  EXPECT_EQ(tokenOfDirection(DirectionNone), 0u);
}

TEST_F(DeclNodeTest, BuiltinsAreTheOverloadsAndTheLibraryFunctions) {
  auto sources = std::make_unique<SourceManager>();
  SourceManager *sm = sources.get();
  // Copies the text with its terminator into an allocated block and returns the location of its
  // first character in a new root buffer.
  auto buffer = [&](const char *text, bool noWarnings) {
    size_t length = std::strlen(text);
    char *block = static_cast<char *>(allocate(length + 1));
    std::memcpy(block, text, length + 1);
    return sm->makeLocation(
        sm->addRootBuffer(createSourceBuffer(block, length, "x.cg", true, nullptr, 1, 1, nullptr),
                          false, noWarnings),
        0);
  };
  SourceLocation user = buffer("float f();", false);
  SourceLocation library = buffer("float g();", true);
  // The functions made here differ in location alone, so the differing answers below come from the
  // buffer each location lies in, where noWarnings marks the library.
  auto make = [&](SourceLocation location) {
    return createFunctionDecl(context_, id("f"), location, floatType(),
                              makeStorageClass(StorageNone), nullptr, false, false, {}, {}, {},
                              &global(), createDiagnosticOverrides());
  };
  EXPECT_FALSE(make(user)->isBuiltin(*sm));
  EXPECT_TRUE(make(library)->isBuiltin(*sm));
  // The placeholder is given no location, so it counts as builtin by what it is and not by where
  // it stands.
  EXPECT_TRUE(
      createBuiltinPlaceholderDecl(BuiltinMathIntrinsics, context_, nullptr)->isBuiltin(*sm));
  EXPECT_FALSE(var("v", global())->isBuiltin(*sm));
}

} // namespace
} // namespace shadelint::asttest
