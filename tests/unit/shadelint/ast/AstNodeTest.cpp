/*
 * Checks the syntax tree nodes: what children they report, how they store arguments, which misuse
 * their factories reject, and what source range an expression covers. Nodes are built directly
 * through the factories, without a parser, so each test supplies its own types and locations.
 * Misuse is expected to end in a fatal internal error, which a helper turns into a code that can
 * be compared. The extent tests at the end add a source manager and a token resolver, because
 * measuring the last token of a range needs real text.
 */
#include "AstFixture.h"

#include "ast/Casting.h"
#include "diagnostics/SourceBuffer.h"
#include "diagnostics/SourceManager.h"
#include "preprocessor/LexerRangeResolver.h"
#include "preprocessor/TokenKinds.h"
#include "support/Allocator.h"

#include <functional>
#include <vector>

namespace shadelint::asttest {
namespace {

using testutil::fatalCodeOf;

class AstNodeTest : public AstFixture {
protected:
  // Declares a variable with no storage class, direction or enclosing context. Leaving out the
  // type gives a float.
  VarDecl *variable(const char *name, const AstType *type = nullptr) {
    return createVarDecl(context_, id(name), at(0), type ? type : floatType(),
                         makeStorageClass(StorageNone), makeDirection(DirectionNone), nullptr,
                         nullptr);
  }
  DeclRefExpr *ref(VarDecl *decl, SourceLocation location = at(0)) {
    return createDeclRefExpr(context_, decl, location);
  }
  ParenExpr *paren(ExprNode *inner) { return createParenExpr(context_, at(0), at(1), inner); }
  // Copies the child pointers as they stand, null ones included, so that a whole list can be
  // compared at once.
  static std::vector<AstNode *> childrenOf(const AstNode *node) {
    return std::vector<AstNode *>(node->children(), node->children() + node->childCount());
  }
};

TEST_F(AstNodeTest, EveryKindReportsItsChildren) {
  VarDecl *v = variable("v", types().getVector(ScalarFloat, 4));
  ExprNode *a = ref(v);
  ExprNode *b = intLiteral(2);
  ExprNode *c = floatLiteral(1.5);
  ParenExpr *condition = paren(createBoolLiteralExpr(context_, at(0), true));
  StmtNode *s1 = createNullStmt(context_, at(0));
  StmtNode *s2 = createBreakStmt(context_, at(0));
  ExprNode *args[] = {a, b, c};
  StmtNode *statements[] = {s1, s2};
  // The struct has to exist before its field, which is created in the struct's context, and before
  // the variable whose type it supplies.
  StructDecl *s = createStructDecl(context_, at(0), id("S"), at(0), nullptr);
  FieldDecl *field = createFieldDecl(context_, id("m"), at(0), floatType(), nullptr, &s->context());
  ExprNode *objectRef = ref(variable("o", s->type()));
  FunctionDecl *f =
      createFunctionDecl(context_, id("f"), at(0), floatType(), makeStorageClass(StorageNone),
                         nullptr, false, false, {}, {}, {}, nullptr, createDiagnosticOverrides());
  // The unused marker ends the selection, so this pattern picks three components.
  const uint8_t xyz[4] = {0, 1, 2, SwizzleExpr::kUnused};

  // An if statement is created from its condition and receives its branches in a second step.
  // Without that step the expected children would not be there.
  IfStmt *withElse = createIfStmt(context_, at(0), condition, BranchDefault);
  withElse->complete(s1, at(3), s2);
  IfStmt *withoutElse = createIfStmt(context_, at(0), condition, BranchDefault);
  withoutElse->complete(s1, {}, nullptr);
  WhileStmt *loop = createWhileStmt(context_, UnrollNever, at(0), condition);
  loop->setBody(s1);
  // A do loop gets its condition last, as in the source text, yet it reports the condition as its
  // first child, just like a while loop.
  DoStmt *doLoop = createDoStmt(context_, UnrollAlways, at(0));
  doLoop->complete(s2, at(5), condition);
  // The missing loop condition stays in the child list as a null, so the body keeps its position
  // as the fourth child. A missing else is different: it shortens the list from three children to
  // two.
  ForStmt *forLoop = createForStmt(context_, UnrollDefault, at(0), at(1), s1, nullptr, b, at(9));
  forLoop->setBody(s2);

  // Each row pairs a node with its expected kind and its children in order. Nodes with a variable
  // number of arguments appear with two or three, and optional operands, such as the value of a
  // return, appear both present and absent.
  struct Case {
    AstNode *node;
    NodeKind kind;
    std::vector<AstNode *> children;
  } cases[] = {
      {s1, NodeNullStmt, {}},
      {createDeclStmt(context_, v), NodeDeclStmt, {}},
      {createExprStmt(context_, at(0), a), NodeExprStmt, {a}},
      {createCompoundStmt(context_, at(0), statements, 2, at(1), false),
       NodeCompoundStmt,
       {s1, s2}},
      {withElse, NodeIfStmt, {condition, s1, s2}},
      {withoutElse, NodeIfStmt, {condition, s1}},
      {loop, NodeWhileStmt, {condition, s1}},
      {doLoop, NodeDoStmt, {condition, s2}},
      {forLoop, NodeForStmt, {s1, nullptr, b, s2}},
      {createReturnStmt(context_, f, at(0), a, at(1)), NodeReturnStmt, {a}},
      {createReturnStmt(context_, f, at(0), nullptr, at(1)), NodeReturnStmt, {}},
      {createDiscardStmt(context_, at(0), a, scalar(ScalarBool), at(1)), NodeDiscardStmt, {a}},
      {createDiscardStmt(context_, at(0), nullptr, nullptr, at(1)), NodeDiscardStmt, {}},
      {s2, NodeBreakStmt, {}},
      {createContinueStmt(context_, at(0)), NodeContinueStmt, {}},
      {createNameRefExpr(context_, id("n"), at(0)), NodeNameRefExpr, {}},
      {a, NodeDeclRefExpr, {}},
      {createFunctionRefExpr(context_, f, at(0)), NodeFunctionRefExpr, {}},
      {createCharLiteralExpr(context_, at(0), 'c'), NodeCharLiteralExpr, {}},
      {createStringLiteralExpr(context_, at(0), "s"), NodeStringLiteralExpr, {}},
      {createBoolLiteralExpr(context_, at(0), false), NodeBoolLiteralExpr, {}},
      {b, NodeIntLiteralExpr, {}},
      {c, NodeFloatLiteralExpr, {}},
      {paren(a), NodeParenExpr, {a}},
      {createUnaryExpr(context_, intType(), UnaryMinus, false, at(0), b), NodeUnaryExpr, {b}},
      {createBinaryExpr(context_, floatType(), floatType(), BinaryAdd, at(0), b, c),
       NodeBinaryExpr,
       {b, c}},
      {createConditionalExpr(context_, floatType(), at(0), at(1), condition, b, c),
       NodeConditionalExpr,
       {condition, b, c}},
      {createMemberExpr(context_, floatType(), objectRef, at(0), at(1), field),
       NodeMemberExpr,
       {objectRef}},
      {createSwizzleExpr(context_, a, xyz, at(0), at(1), 0), NodeSwizzleExpr, {a}},
      {createLengthExpr(context_, LengthExpr::kLengthProperty, a, at(0), at(1)),
       NodeLengthExpr,
       {a}},
      {createCastExpr(context_, intType(), at(0), at(1), at(2), c), NodeCastExpr, {c}},
      {createNamedCastExpr(context_, intType(), false, {}, at(0), c), NodeNamedCastExpr, {c}},
      {createSubscriptExpr(context_, floatType(), at(0), at(1), a, b), NodeSubscriptExpr, {a, b}},
      {createInitListExpr(context_, floatType(), at(0), args, nullptr, 3, at(1)),
       NodeInitListExpr,
       {a, b, c}},
      {createConstructorExpr(context_, floatType(), at(0), at(1), args, nullptr, 2, at(2)),
       NodeConstructorExpr,
       {a, b}},
      {createCallExpr(context_, floatType(), f, at(0), at(1), args, nullptr, 3, at(2), nullptr,
                      nullptr),
       NodeCallExpr,
       {a, b, c}},
      {createSamplerStateExpr(context_, at(0), at(1), at(2)), NodeSamplerStateExpr, {}},
  };
  // One flag per node kind, set as the rows are visited.
  std::vector<bool> seen(kNodeKindCount);
  for (const Case &c : cases) {
    seen[c.node->kind()] = true;
    EXPECT_EQ(c.node->kind(), c.kind);
    // This holds only while the expression kinds form one block at the end of the enumeration, so
    // a new statement kind has to be placed before the first expression kind.
    EXPECT_EQ(c.node->isExpr(), c.kind >= kFirstExprKind) << unsigned(c.kind);
    EXPECT_EQ(childrenOf(c.node), c.children) << unsigned(c.kind);
  }
  // A kind that no row covers fails here, which forces whoever adds a node kind to add a row for
  // it as well.
  for (unsigned kind = 0; kind < kNodeKindCount; ++kind)
    EXPECT_TRUE(seen[kind]) << "kind " << kind << " untested";
}

TEST_F(AstNodeTest, VariableArityNodesKeepArgumentsTypesAndSeparatorsBeforeThemselves) {
  ExprNode *args[] = {intLiteral(1), floatLiteral(2.0), intLiteral(3)};
  SourceLocation commas[] = {at(7), at(9)};
  ConstructorExpr *node = createConstructorExpr(context_, types().getVector(ScalarFloat, 3), at(1),
                                                at(2), args, commas, 3, at(11));
  EXPECT_EQ(node->location(), at(1));
  EXPECT_EQ(node->argument(2), args[2]);
  EXPECT_EQ(node->argumentType(0), intType());
  EXPECT_EQ(node->separatorLocation(1), at(9));
  // Called through the base class, because the setter has to work on any expression and find out
  // for itself whether the node keeps a list of argument types.
  static_cast<ExprNode *>(node)->setArgumentType(0, floatType());
  EXPECT_EQ(node->argumentType(0), floatType());
  // Changing the recorded type must leave the argument node itself in place.
  EXPECT_EQ(node->argument(0), args[0]);
  // Index 3 is one past the last of three arguments.
  EXPECT_EQ(fatalCodeOf([&] { (void)node->argument(3); }), FatalInternal);
  // A literal has no argument list, so setting an argument type on it is an internal error and not
  // a silent no-op.
  EXPECT_EQ(fatalCodeOf([&] { args[0]->setArgumentType(0, floatType()); }), FatalInternal);

  CompoundStmt *empty = createCompoundStmt(context_, at(0), nullptr, 0, at(1), true);
  EXPECT_EQ(empty->childCount(), 0u);
  // The child array ends where the node begins. With no children it has no length, so its start
  // and the node have the same address.
  EXPECT_EQ(static_cast<const void *>(empty->children()), static_cast<const void *>(empty));
  EXPECT_TRUE(empty->hadErrors());
}

TEST_F(AstNodeTest, ContractBreachesAreInternalErrors) {
  ExprNode *x = intLiteral(1);
  StructDecl *s = createStructDecl(context_, at(0), id("S"), at(0), nullptr);
  // The faulty calls are wrapped in functions because creating the node is already fatal; they may
  // run only inside the helper that catches the error.
  struct Case {
    const char *what;
    std::function<void()> make;
  } cases[] = {
      {"opcode 0",
       [&] { createBinaryExpr(context_, intType(), intType(), BinaryInvalid, at(0), x, x); }},
      {"null operand",
       [&] { createBinaryExpr(context_, intType(), intType(), BinaryAdd, at(0), x, nullptr); }},
      {"null type",
       [&] { createBinaryExpr(context_, nullptr, intType(), BinaryAdd, at(0), x, x); }},
      {"postfix minus", [&] { createUnaryExpr(context_, intType(), UnaryMinus, true, at(0), x); }},
      {"unary opcode 7",
       [&] { createUnaryExpr(context_, intType(), UnaryOpcode(7), false, at(0), x); }},
      {"empty expression statement", [&] { createExprStmt(context_, at(0), nullptr); }},
      {"empty declaration statement", [&] { createDeclStmt(context_, nullptr); }},
      {"call on a non-struct",
       [&] {
         // The last argument is the object the call is made on. It is an int literal here, which
         // has no struct type and must be refused.
         createCallExpr(context_, intType(), nullptr, at(0), at(1), nullptr, nullptr, 0, at(2),
                        nullptr, x);
       }},
  };
  for (const Case &c : cases)
    EXPECT_EQ(fatalCodeOf(c.make), FatalInternal) << c.what;
  VarDecl *object =
      createVarDecl(context_, id("o"), at(0), s->type(), makeStorageClass(StorageNone),
                    makeDirection(DirectionNone), nullptr, nullptr);
  // The same call with an object of struct type goes through, and code 0 stands for no fatal
  // error. This shows that the rejected row fails because of the object's type and not because of
  // the null callee.
  EXPECT_EQ(fatalCodeOf([&] {
              createCallExpr(context_, intType(), nullptr, at(0), at(1), nullptr, nullptr, 0, at(2),
                             nullptr, createDeclRefExpr(context_, object, at(0)));
            }),
            0);
}

TEST_F(AstNodeTest, AssignedSwizzlesMayNotRepeatAComponent) {
  ExprNode *base = ref(variable("v", types().getVector(ScalarFloat, 4)));
  // Component 0 appears first and last, so the check has to compare more than neighbours.
  const uint8_t xyzx[4] = {0, 1, 2, 0};
  const uint8_t xyz[4] = {0, 1, 2, SwizzleExpr::kUnused};
  const uint8_t xx[4] = {0, 0, SwizzleExpr::kUnused, SwizzleExpr::kUnused};
  SwizzleExpr *repeated = createSwizzleExpr(context_, base, xyzx, at(1), at(0), 0);
  SwizzleExpr *distinct = createSwizzleExpr(context_, base, xyz, at(1), at(0), 0);
  SwizzleExpr *pair = createSwizzleExpr(context_, base, xx, at(1), at(0), 0);
  // Building a swizzle with a repeated component is allowed, since reading v.xx is fine. Only
  // marking it as the target of an assignment is an error, because one component would be written
  // twice.
  EXPECT_EQ(fatalCodeOf([&] { repeated->setAssigned(true); }), FatalInternal);
  EXPECT_EQ(fatalCodeOf([&] { pair->setAssigned(true); }), FatalInternal);
  distinct->setAssigned(true);
  EXPECT_TRUE(distinct->isAssigned());
  // The count stops at the unused marker: 0, 1, 2 and then unused gives 3.
  EXPECT_EQ(distinct->componentCount(), 3u);
  // Removing the mark has no such condition, so it must work even on a swizzle with a repeated
  // component.
  repeated->setAssigned(false);
  EXPECT_FALSE(repeated->isAssigned());
}

TEST_F(AstNodeTest, LvalueRootFindsTheVariableBehindAccesses) {
  // Builds a[1] in parentheses, followed by .x and a cast to int. The search has to step through
  // the cast, the swizzle, the parentheses and the subscript to reach the reference to the
  // variable.
  VarDecl *arrayVar =
      variable("a", types().getArray(types().getVector(ScalarFloat, 4), false, true, 3));
  DeclRefExpr *root = ref(arrayVar);
  ExprNode *element = createSubscriptExpr(context_, types().getVector(ScalarFloat, 4), at(0), at(1),
                                          root, intLiteral(1));
  const uint8_t x[4] = {0, SwizzleExpr::kUnused, SwizzleExpr::kUnused, SwizzleExpr::kUnused};
  ExprNode *component = createSwizzleExpr(context_, paren(element), x, at(0), at(0), 0);
  ExprNode *cast = createCastExpr(context_, intType(), at(0), at(1), at(2), component);
  // The result is the reference node itself and not the declaration it names.
  EXPECT_EQ(lvalueRoot(component), root);
  EXPECT_EQ(lvalueRoot(cast), root);

  FunctionDecl *f =
      createFunctionDecl(context_, id("f"), at(0), floatType(), makeStorageClass(StorageNone),
                         nullptr, false, false, {}, {}, {}, nullptr, createDiagnosticOverrides());
  ExprNode *call = createCallExpr(context_, floatType(), f, at(0), at(1), nullptr, nullptr, 0,
                                  at(2), nullptr, nullptr);
  // A call result and a literal have no variable behind them, so the answer is null, and callers
  // must be ready for that.
  EXPECT_EQ(lvalueRoot(call), nullptr);
  EXPECT_EQ(lvalueRoot(paren(intLiteral(1))), nullptr);
}

TEST_F(AstNodeTest, OpcodesComeFromTokenKinds) {
  EXPECT_EQ(unaryOpcodeOfToken(TokenPlusPlus), UnaryIncrement);
  EXPECT_EQ(unaryOpcodeOfToken(TokenMinus), UnaryMinus);
  // The language has no dereference operator, so a star is valid only as a binary operator.
  EXPECT_EQ(unaryOpcodeOfToken(TokenStar), UnaryInvalid);
  EXPECT_EQ(binaryOpcodeOfToken(TokenPlus), BinaryAdd);
  EXPECT_EQ(binaryOpcodeOfToken(TokenLessLessEqual), BinaryShiftLeftAssign);
  // Pins the numeric value, so inserting an opcode before this one fails the test.
  EXPECT_EQ(unsigned(BinaryShiftLeftAssign), 26u);
  EXPECT_EQ(assignmentArithmetic(BinaryShiftLeftAssign), BinaryShiftLeft);
  // Plain assignment has no arithmetic part and gives zero, while a compound one gives the
  // operator it applies.
  EXPECT_EQ(unsigned(assignmentArithmetic(BinaryAssign)), 0u);
  EXPECT_EQ(binaryOpcodeOfToken(TokenQuestion), BinaryInvalid);
}

// Extents resolve token lengths through the lexer, so locations must lie in
// registered buffers.
class ExtentTest : public AstNodeTest {
protected:
  void SetUp() override { tokens_ = createTokenRangeResolver(); }
  // Copies the text with its terminator into a block of its own, registers it as a new root buffer
  // and returns the location of its first character. The length passed on leaves the terminator
  // out.
  SourceLocation place(const char *text) {
    size_t length = std::strlen(text);
    char *block = static_cast<char *>(allocate(length + 1));
    std::memcpy(block, text, length + 1);
    return sm_->makeLocation(
        sm_->addRootBuffer(createSourceBuffer(block, length, "x.cg", true, nullptr, 1, 1, nullptr),
                           true, false),
        0);
  }
  // {offset from `base`, length}, or {-1, 0} for another buffer.
  std::pair<int, int> span(SourceRange range, SourceLocation base) {
    if (range.start.id != base.id)
      return {-1, 0};
    return {int(range.start.offset - base.offset), range.length};
  }
  // Leaving out the start passes an empty location, which means that the range begins at the
  // expression's own first token.
  SourceRange extentOf(const ExprNode *expr, SourceLocation start = {}) {
    return expr->extent(*sm_, *tokens_, start);
  }

  std::unique_ptr<SourceManager> sm_ = std::make_unique<SourceManager>();
  std::unique_ptr<TokenRangeResolver> tokens_;
};

TEST_F(ExtentTest, ExtentsRunFromTheFirstToTheLastToken) {
  //                                0123456789012345678901234
  SourceLocation base = place("(int)(alpha + b[2]) * gamma.xyz");
  // Turns a column of the ruler above into a location in this buffer.
  auto atOffset = [&](uint32_t n) { return base.offsetBy(int32_t(n)); };
  VarDecl *alpha = variable("alpha");
  VarDecl *b = variable("b", types().getArray(floatType(), false, true, 3));
  VarDecl *gamma = variable("gamma", types().getVector(ScalarFloat, 4));
  ExprNode *alphaRef = ref(alpha, atOffset(6));
  // The index literal keeps its default location, which does not matter here: the range runs from
  // b at 14 through the closing bracket at 17, giving length 4.
  ExprNode *subscript = createSubscriptExpr(context_, floatType(), atOffset(15), atOffset(17),
                                            ref(b, atOffset(14)), intLiteral(2));
  ExprNode *sum = createBinaryExpr(context_, floatType(), floatType(), BinaryAdd, atOffset(12),
                                   alphaRef, subscript);
  ExprNode *parens = createParenExpr(context_, atOffset(5), atOffset(18), sum);
  const uint8_t xyz[4] = {0, 1, 2, SwizzleExpr::kUnused};
  ExprNode *swizzle =
      createSwizzleExpr(context_, ref(gamma, atOffset(22)), xyz, atOffset(28), atOffset(27), 0);
  ExprNode *product = createBinaryExpr(context_, floatType(), floatType(), BinaryMultiply,
                                       atOffset(20), parens, swizzle);
  ExprNode *cast =
      createCastExpr(context_, intType(), atOffset(0), atOffset(4), atOffset(1), product);

  // Lengths include the whole last token. For alpha that is 5 from offset 6; for the swizzle, xyz
  // starts at 28 and ends before 31, so 31 - 22 = 9.
  EXPECT_EQ(span(extentOf(alphaRef), base), std::make_pair(6, 5));
  EXPECT_EQ(span(extentOf(subscript), base), std::make_pair(14, 4));
  EXPECT_EQ(span(extentOf(sum), base), std::make_pair(6, 12));
  EXPECT_EQ(span(extentOf(swizzle), base), std::make_pair(22, 9));
  // The product starts at the opening parenthesis at 5 and not at the operator at 20, and it ends
  // with the swizzle: 31 - 5 = 26.
  EXPECT_EQ(span(extentOf(product), base), std::make_pair(5, 26));
  EXPECT_EQ(span(extentOf(cast), base), std::make_pair(0, 31));
  // A start override begins the range earlier.
  EXPECT_EQ(span(extentOf(swizzle, atOffset(20)), base), std::make_pair(20, 11));
}

TEST_F(ExtentTest, ExtentsStopAtMacroAndFileBoundaries) {
  SourceLocation main = place("a + M");
  SourceLocation body = place("c");
  SourceLocation other = place("d");
  // Gives the text c a location as if it had been expanded from the M at offset 4 of the main
  // text.
  SourceLocation expanded = sm_->addExpansion(body, SourceRange{main.offsetBy(4), 1});
  ExprNode *lhs = ref(variable("a"), main);
  ExprNode *fromMacro = createBinaryExpr(context_, floatType(), floatType(), BinaryAdd,
                                         main.offsetBy(2), lhs, ref(variable("c"), expanded));
  ExprNode *fromFile = createBinaryExpr(context_, floatType(), floatType(), BinaryAdd,
                                        main.offsetBy(2), lhs, ref(variable("d"), other));
  // The right operand lies outside the buffer of the left one, so no single range can span both.
  // The range then covers just the a, at offset 0 with length 1.
  EXPECT_EQ(span(extentOf(fromMacro), main), std::make_pair(0, 1));
  EXPECT_EQ(span(extentOf(fromFile), main), std::make_pair(0, 1));
  // Both ends inside one expansion stay whole.
  ExprNode *inMacro = createBinaryExpr(context_, floatType(), floatType(), BinaryAdd, expanded,
                                       ref(variable("c"), expanded), ref(variable("c"), expanded));
  // The range must keep the expansion location and not be mapped back to the place where the macro
  // was used.
  EXPECT_EQ(extentOf(inMacro).start, expanded);
}

} // namespace
} // namespace shadelint::asttest
