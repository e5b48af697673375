/*
 * Shader source is parsed against a live Sema, and the tests then inspect the declaration nodes
 * and the message numbers that came out. Running analyse replaces the AST context and the Sema, so
 * nodes are examined before the next run. Messages live outside both and pile up across runs,
 * which is why a test that analyses twice clears them in between.
 */
#include "ParserFixture.h"

#include "ast/ConstantEvaluator.h"
#include "sema/Sema.h"

namespace shadelint::parsetest {
namespace {

// The parser feeding the real semantic analysis.
class SemaParseTest : public ParserFixture {
protected:
  // The AST context comes first because Sema::create takes a reference to it, and start has to
  // precede the Parser, which dereferences pp_.
  TranslationUnitDecl *analyse(const std::string &text) {
    ast_ = ASTContext::create(true);
    sema_ = Sema::create(*engine_, *ast_, mode_, nullptr, false);
    start(text);
    Parser parser(*pp_, *sema_, *engine_, mode_, false);
    parser.parseTranslationUnit(pp_->identifierTables());
    return sema_->translationUnit();
  }
  std::vector<DeclNode *> declarations(DeclContext &context) {
    std::vector<DeclNode *> result;
    // This walk also returns implicit declarations, and the counts and indices in the tests
    // include them.
    for (DeclNode *node = context.firstDecl(true); node; node = node->nextDecl(true))
      result.push_back(node);
    return result;
  }
  static std::string printed(const AstType *type) {
    CharBuffer buffer;
    return std::string(buffer.data(), type->print(buffer, true, true));
  }

  // Members are destroyed in reverse order, so keeping ast_ above sema_ lets the Sema go before
  // the context it was created with.
  std::unique_ptr<ASTContext> ast_;
  std::unique_ptr<Sema> sema_;
};

TEST_F(SemaParseTest, DeclarationsBecomeNodesInTheirContexts) {
  TranslationUnitDecl *unit =
      analyse("float a, b[2 + 1]; typedef float4 T; T c; struct S { float m; half2 n; };"
              "static const int k = 4; float d[k];"
              "float f(in float x, out float2 y) { float local = x; return local; }");
  // The output parameter is never written.
  EXPECT_EQ(numbers(), (std::vector<uint32_t>{5203}));
  // The nine in source order are a, b, T, c, the implicit typedef for S, S itself, k, d and f,
  // which fixes the indices used below.
  std::vector<DeclNode *> decls = declarations(unit->context());
  // A named struct brings its implicit typedef.
  ASSERT_EQ(decls.size(), 9u);
  // The value is how many declarators of the same declaration still follow: one after a, none
  // after b.
  EXPECT_EQ(decls[0]->groupRemaining(), 1u);
  EXPECT_EQ(decls[1]->groupRemaining(), 0u);
  EXPECT_EQ(printed(decls[1]->type()), "float[3]");
  EXPECT_EQ(decls[2]->kind(), DeclTypedef);
  EXPECT_EQ(printed(decls[3]->type()), "T");
  // Comparing pointers works only while the type table hands back the same object for equal vector
  // types.
  EXPECT_EQ(decls[3]->type()->stripTypedefs(), ast_->types().getVector(ScalarFloat, 4));
  EXPECT_TRUE(nodeCast<TypedefDecl>(decls[4])->isImplicit());
  auto *s = nodeCast<StructDecl>(decls[5]);
  EXPECT_EQ(declarations(s->context()).size(), 2u);
  EXPECT_EQ(printed(decls[7]->type()), "float[4]");

  auto *f = nodeCast<FunctionDecl>(decls[8]);
  CharBuffer signature;
  f->printSignature(signature, true, true);
  EXPECT_STREQ(signature.data(), "float f(in float x, out float2 y)");
  ASSERT_NE(f->body(), nullptr);
  EXPECT_EQ(f->body()->childCount(), 2u);
  EXPECT_TRUE(f->hasFlag(FunctionDecl::FlagHasReturn));
  auto *x = f->parameterAt(0);
  EXPECT_TRUE(x->isReferenced());
}

TEST_F(SemaParseTest, RejectedTypedefsAreNotDeclared) {
  TranslationUnitDecl *unit = analyse("typedef float A[2]; float b;");
  EXPECT_EQ(numbers(), (std::vector<uint32_t>{5447}));
  std::vector<DeclNode *> decls = declarations(unit->context());
  ASSERT_EQ(decls.size(), 1u);
  EXPECT_STREQ(decls[0]->nameText(), "b");

  clearMessages();
  // Here n lacks const, so it can't size an array and gives 5448, while the fractional 1.5 gives
  // 5449.
  analyse("float n = 2; float a[n]; float c[1.5];");
  EXPECT_EQ(numbers(), (std::vector<uint32_t>{5448, 5449}));
}

TEST_F(SemaParseTest, UndeclaredNamesSuggestTheClosestSpelling) {
  // The misspelt colr is one edit from both color (insert o) and cola (r becomes a), so the
  // expected text also pins which of the two wins.
  analyse("void f() { float color; float cola; colr; zzzzzzzz; }");
  ASSERT_EQ(messages().size(), 2u);
  EXPECT_EQ(messages()[0].text, "unexpected undeclared identifier 'colr'. Did you mean 'cola'?");
  EXPECT_EQ(messages()[1].number, 5416u);
}

TEST_F(SemaParseTest, PragmaHintsLandInTheNextStatementOnly) {
  // The steps of analyse are spelled out here because the hints must be set on the Sema after it
  // is created and before parsing begins.
  ast_ = ASTContext::create(true);
  sema_ = Sema::create(*engine_, *ast_, mode_, nullptr, false);
  start("void f() { while (1) { } while (1) { } if (1) { } }");
  sema_->setUnrollHint(UnrollAlways);
  sema_->setBranchHint(BranchNever);
  Parser parser(*pp_, *sema_, *engine_, mode_, false);
  parser.parseTranslationUnit(pp_->identifierTables());
  auto *f = nodeCast<FunctionDecl>(declarations(sema_->translationUnit()->context())[0]);
  CompoundStmt *body = f->body();
  ASSERT_EQ(body->childCount(), 3u);
  EXPECT_EQ(nodeCast<WhileStmt>(body->statement(0))->loopHint(), UnrollAlways);
  EXPECT_EQ(nodeCast<WhileStmt>(body->statement(1))->loopHint(), UnrollDefault);
  // The branch hint waits through both loops until an if statement takes it, after which the Sema
  // is back at its default.
  EXPECT_EQ(nodeCast<IfStmt>(body->statement(2))->branchHint(), BranchNever);
  EXPECT_EQ(sema_->branchHint(), BranchDefault);
}

TEST_F(SemaParseTest, ExpressionsEvaluateAsConstants) {
  TranslationUnitDecl *unit = analyse("static const int n = (3 + 4) * 2; float a[n - 4];");
  EXPECT_TRUE(messages().empty());
  std::vector<DeclNode *> decls = declarations(unit->context());
  ASSERT_EQ(decls.size(), 2u);
  ConstantExpressionValue value;
  ASSERT_TRUE(value.evaluate(nodeCast<VarDecl>(decls[0])->initializer()));
  // The initializer folds as (3 + 4) * 2 = 14, and the array bound that reads n becomes 14 - 4 =
  // 10.
  EXPECT_EQ(value.asFixedInt().signExtended(), 14);
  EXPECT_EQ(printed(decls[1]->type()), "float[10]");
}

} // namespace
} // namespace shadelint::parsetest
