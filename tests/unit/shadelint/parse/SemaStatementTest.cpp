/*
 * Statement handling is tested in two ways: by the exact message numbers a source produces, and by
 * the marks left on the statement nodes. The first kind goes through expectNumbers, which starts
 * every source with no earlier messages. The second kind fetches a function's body and picks
 * statements by index, where a local declaration takes up an index too. Tests that need pending
 * hints pass a callback, which runs on the new Sema before parsing.
 */
#include "SemaFixture.h"

namespace shadelint::parsetest {
namespace {

class SemaStatementTest : public SemaFixture {
protected:
  // The result is null when the name found isn't a function or has no body, so tests assert on it
  // before indexing.
  CompoundStmt *bodyOf(const char *function) {
    auto *decl = nodeAs<FunctionDecl>(find(function));
    return decl ? decl->body() : nullptr;
  }
};

TEST_F(SemaStatementTest, ConditionsReturnsAndDiscards) {
  // The lists must match exactly, so an empty one means silence. Narrowing float4 gives 5202
  // wherever it is tested or returned, 5437 is a missing return value, 5436 an unwanted one, and
  // 5206 an unreferenced local. In the case declaring x and y, only y is reported, because the
  // bare statement x; already counts as a reference.
  const NumbersCase cases[] = {
      {"void f() { float4 v = 1; if (v) { } }", {5202}},
      {"void f() { int i = 1; if (i) { } while (i) { } do { } while (i); for (; i; ) { } }", {}},
      {"void f() { float4 v = 1; for (; v; ) { } }", {5202}},
      {"float f() { return; }", {5437}},
      {"void f() { return 1; }", {5436}},
      {"float f() { return 1; }", {}},
      {"float f() { int i = 1; return i; }", {}}, // D5201 is hidden by default
      {"float f() { float4 v = 1; return v; }", {5202}},
      {"void f() { return; }", {}},
      {"void f() { discard; }", {}},
      {"void f() { float x = 1; discard x < 0; }", {}},
      {"void f() { float x = 1; discard x; }", {}},
      {"void f() { float x; }", {5206}},
      {"void f() { float x, y; x; }", {5206}},
      {"void f() { float x; { float y; y; } x; }", {}},
  };
  expectNumbers(cases);
}

TEST_F(SemaStatementTest, LosslessConversionsWarnOnceD5201IsShown) {
  // The overrides belong to the engine and not to the Sema, so they can be set before analyse
  // creates one.
  showAllWarnings();
  analyse("float f() { int i = 1; return i; }\n"
          "void g() { float x = 1; discard x; }\n"
          "void h() { int i = 1; if (i) { } }\n");
  // There are three functions but two messages: testing an int in an if stays silent even with
  // D5201 shown.
  ASSERT_EQ(messages().size(), 2u);
  EXPECT_EQ(messages()[0].text, "implicit cast from 'int' to 'float'");
  EXPECT_EQ(messages()[1].text, "implicit cast from 'float' to 'bool'");
}

TEST_F(SemaStatementTest, MessagesNameTheirTypes) {
  analyse("void f() { float4 v = 1; if (v) { } }\n"
          "float g() { return; }\n"
          "void h() { float unused; }");
  ASSERT_EQ(messages().size(), 3u);
  EXPECT_EQ(messages()[0].text, "implicit cast from 'float4' to 'bool'");
  EXPECT_EQ(messages()[1].text,
            "function is declared to return a value of type 'float', not 'void'");
  EXPECT_EQ(messages()[2].text, "local variable 'unused' is unreferenced");
  // Columns count from 1 on the message's own line and point at the name: in the third line, float
  // starts at 12 and unused at 18.
  EXPECT_EQ(messages()[2].column, 18u);
}

TEST_F(SemaStatementTest, ConditionsThatNeedAConversionAreMarked) {
  analyse("void f() { float4 v = 1; int i = 1; bool b = true; if (v) { } if (i) { } if (b) { } }");
  CompoundStmt *body = bodyOf("f");
  ASSERT_NE(body, nullptr);
  ASSERT_EQ(body->childCount(), 6u);
  // Statements 0 to 2 are the declarations, so the conditions start at 3. The int condition is
  // marked although it draws no warning; only the bool one needs no conversion.
  EXPECT_TRUE(nodeCast<IfStmt>(body->statement(3))->condition()->needsConversion());
  EXPECT_TRUE(nodeCast<IfStmt>(body->statement(4))->condition()->needsConversion());
  EXPECT_FALSE(nodeCast<IfStmt>(body->statement(5))->condition()->needsConversion());
}

TEST_F(SemaStatementTest, AFailedReturnStillCountsAsAReturn) {
  analyse("float f() { return undeclared; }");
  // Only the undeclared name is reported; the broken expression doesn't also bring 5437 for a
  // return without a value.
  EXPECT_EQ(numbers(), (std::vector<uint32_t>{5416}));
  auto *f = nodeCast<FunctionDecl>(find("f"));
  EXPECT_TRUE(f->hasFlag(FunctionDecl::FlagHasReturn));
}

TEST_F(SemaStatementTest, ABlockWithASyntaxErrorWarnsAboutNoLocal) {
  analyse("void f() { float x; x = ; }");
  std::vector<uint32_t> got = numbers();
  // The syntax error's own numbers are left open; what matters is that something was reported and
  // that 5206 isn't among it.
  EXPECT_FALSE(got.empty());
  EXPECT_EQ(std::count(got.begin(), got.end(), 5206u), 0);
}

TEST_F(SemaStatementTest, DiscardRecordsTheBoolTypeItTests) {
  analyse("void f() { float x = 1; float4 v = 1; discard x; discard; }");
  CompoundStmt *body = bodyOf("f");
  ASSERT_NE(body, nullptr);
  auto *first = nodeCast<DiscardStmt>(body->statement(2));
  // The recorded type is the bool that x is converted to, not its own float; a bare discard tests
  // nothing and records null.
  EXPECT_EQ(first->conditionType(), ast_->types().getScalar(ScalarBool));
  auto *bare = nodeCast<DiscardStmt>(body->statement(3));
  EXPECT_EQ(bare->conditionType(), nullptr);
}

TEST_F(SemaStatementTest, HintsLandInTheNextStatementOfTheirKind) {
  analyse("void f() { for (;;) { } for (;;) { } do { } while (true); if (true) { } if (true) { } }",
          [](Sema &sema) {
            sema.setUnrollHint(UnrollNever);
            sema.setBranchHint(BranchAlways);
          });
  CompoundStmt *body = bodyOf("f");
  ASSERT_NE(body, nullptr);
  ASSERT_EQ(body->childCount(), 5u);
  // The first loop uses up the unroll hint, so the later for and do loops see the default, and the
  // branch hint is consumed separately by the first if.
  EXPECT_EQ(nodeCast<ForStmt>(body->statement(0))->loopHint(), UnrollNever);
  EXPECT_EQ(nodeCast<ForStmt>(body->statement(1))->loopHint(), UnrollDefault);
  EXPECT_EQ(nodeCast<DoStmt>(body->statement(2))->loopHint(), UnrollDefault);
  EXPECT_EQ(nodeCast<IfStmt>(body->statement(3))->branchHint(), BranchAlways);
  EXPECT_EQ(nodeCast<IfStmt>(body->statement(4))->branchHint(), BranchDefault);
}

TEST_F(SemaStatementTest, ARejectedConditionLeavesTheHintForTheNextLoop) {
  analyse("struct S { float a; }; void f() { S s; while (s) { } while (true) { } }",
          [](Sema &sema) { sema.setUnrollHint(UnrollAlways); });
  CompoundStmt *body = bodyOf("f");
  ASSERT_NE(body, nullptr);
  // The two children are the declaration of s and the second loop. The while with the struct
  // condition produces no statement and so never takes the hint.
  ASSERT_EQ(body->childCount(), 2u);
  EXPECT_EQ(nodeCast<WhileStmt>(body->statement(1))->loopHint(), UnrollAlways);
}

} // namespace
} // namespace shadelint::parsetest
