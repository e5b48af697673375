#include "sema/Sema.h"

#include "ast/ASTContext.h"
#include "ast/Casting.h"
#include "ast/ConstantEvaluator.h"
#include "ast/ExprNode.h"
#include "ast/StmtNode.h"
#include "diagnostics/FrontEndMessages.h"
#include "diagnostics/LanguageMode.h"
#include "diagnostics/SourceManager.h"
#include "preprocessor/IdentifierTable.h"
#include "preprocessor/LiteralParser.h"
#include "preprocessor/Token.h"
#include "sema/DeclSpecifiers.h"
#include "sema/Scope.h"
#include "support/Allocator.h"
#include "support/FatalError.h"

#include <cstring>
#include <vector>

namespace shadelint {

namespace fe = msg::fe;

namespace {

// The token's source text, NUL-terminated, in `storage`.
const char *spellingOf(const Token &token, std::vector<char> &storage,
                       const SourceManager &sourceManager) {
  storage.resize(token.length + 1);
  const char *spelling = nullptr;
  uint32_t length = token.getSpelling(storage.data(), spelling, sourceManager);
  if (spelling != storage.data()) {
    std::memcpy(storage.data(), spelling, length);
    storage[length] = '\0';
  }
  return storage.data();
}

ScalarKind scalarOfLiteralWidth(bool isUnsigned) {
  return isUnsigned ? ScalarUnsignedInt : ScalarInt;
}

} // namespace

// --- Expressions -----------------------------------------------------------

ExprNode *Sema::actOnBinaryOperator(Scope *, unsigned op, SourceLocation location, ExprNode *lhs,
                                    ExprNode *rhs) {
  BinaryOpcode opcode = op == TokenComma ? BinaryComma : binaryOpcodeOfToken(op);
  const AstType *operandType = lhs->type() ? lhs->type() : rhs->type();
  if (!operandType)
    return nullptr;
  const AstType *type = operandType;
  if (opcode >= BinaryLess && opcode <= BinaryNotEqual)
    type = context_.types().getScalar(ScalarBool);
  else if (opcode == BinaryComma)
    type = rhs->type() ? rhs->type() : operandType;
  return createBinaryExpr(context_, type, operandType, opcode, location, lhs, rhs);
}

ExprNode *Sema::actOnUnaryOperator(Scope *, unsigned op, SourceLocation location, ExprNode *operand,
                                   bool postfix) {
  return createUnaryExpr(context_, operand->type(), unaryOpcodeOfToken(op), postfix, location,
                         operand);
}

ExprNode *Sema::actOnIdentifier(Scope *scope, const IdentifierInfo *name, const Token &token) {
  if (ignoreMode())
    return createNameRefExpr(context_, name, token.location);
  LookupOptions options;
  ScopeLookup lookup(scope, name, options);
  if (DeclNode *decl = lookup.result()) {
    if (auto *placeholder = nodeAs<BuiltinPlaceholderDecl>(decl)) {
      // Built-in overloads are made on first use; later uses find the chain.
      decl = materializeBuiltin(placeholder, name);
      lookup.scope()->declare(name, decl, 1);
    }
    if (auto *variable = nodeAs<VariableDecl>(decl))
      variable->setReferenced();
    if (auto *function = nodeAs<FunctionLikeDecl>(decl))
      return createFunctionRefExpr(context_, function, token.location);
    if (decl->type() && nodeIs<ValueDecl>(decl))
      return createDeclRefExpr(context_, decl, token.location);
  }
  options.closest = true;
  ScopeLookup closest(scope, name, options);
  if (closest.matchedName())
    diagnostics_.reportAt(token.location, fe::UndeclaredIdentifierSuggestion)
        .addRange(token.range())
        .addString(name->name())
        .addString(closest.matchedName()->name());
  else
    diagnostics_.reportAt(token.location, fe::UndeclaredIdentifier)
        .addRange(token.range())
        .addString(name->name());
  return nullptr;
}

ExprNode *Sema::actOnStringLiteral(Scope *, const Token &token) {
  StringLiteral literal(&token, 1, diagnostics_);
  // The text lives as long as the nodes.
  size_t length = literal.text ? std::strlen(literal.text) : 0;
  char *text = static_cast<char *>(context_.arena().allocate(length + 1));
  if (length)
    std::memcpy(text, literal.text, length);
  text[length] = '\0';
  return createStringLiteralExpr(context_, token.location, text);
}

ExprNode *Sema::actOnNumericLiteral(Scope *, const Token &token) {
  std::vector<char> storage;
  const char *spelling = spellingOf(token, storage, diagnostics_.sourceManager());
  NumericLiteralParser literal(spelling, spelling + std::strlen(spelling), token.location,
                               diagnostics_);
  if (literal.hadError)
    return nullptr;
  if (literal.isFloatingLiteral()) {
    ConstantValue value =
        literal.getFloatValue(uint32_t(languageMode_.unsuffixedFloatKind()), true);
    ScalarKind kind = value.kind() == FloatKindDouble  ? ScalarDouble
                      : value.kind() == FloatKindHalf  ? ScalarHalf
                      : value.kind() == FloatKindFixed ? ScalarFixed
                                                       : ScalarFloat;
    return createFloatLiteralExpr(context_, context_.types().getScalar(kind), token.location, 0,
                                  value);
  }
  FixedInt value;
  value.set(unsigned(languageMode_.unsuffixedIntegerBits()), 0);
  (void)literal.getIntegerValue(value);
  bool isUnsigned = literal.isUnsigned();
  value = FixedInt::copyWithSign(value, !isUnsigned);
  return createIntLiteralExpr(context_,
                              context_.types().getScalar(scalarOfLiteralWidth(isUnsigned)),
                              token.location, 0, value);
}

ExprNode *Sema::actOnBooleanLiteral(Scope *, const Token &token) {
  return createBoolLiteralExpr(context_, token.location, token.kind == KwTrue);
}

ExprNode *Sema::actOnCharLiteral(Scope *, const Token &token) {
  std::vector<char> storage;
  const char *spelling = spellingOf(token, storage, diagnostics_.sourceManager());
  CharLiteral literal(spelling, spelling + std::strlen(spelling), token.location, diagnostics_);
  if (literal.hadError)
    return nullptr;
  return createCharLiteralExpr(context_, token.location, literal.value);
}

ExprNode *Sema::actOnConditionalOperator(Scope *, ExprNode *condition, SourceLocation question,
                                         ExprNode *whenTrue, SourceLocation colon,
                                         ExprNode *whenFalse) {
  return createConditionalExpr(context_, whenTrue->type(), question, colon, condition, whenTrue,
                               whenFalse);
}

ExprNode *Sema::actOnParenExpression(Scope *, SourceLocation open, ExprNode *inner,
                                     SourceLocation close) {
  return createParenExpr(context_, open, close, inner);
}

ExprNode *Sema::actOnCastExpression(Scope *, SourceLocation open, DeclSpec &spec,
                                    SourceLocation close, ExprNode *operand) {
  const AstType *type = typeOfDeclSpec(spec);
  if (!type)
    return nullptr;
  return createCastExpr(context_, type, open, close, spec.typeRange.start, operand);
}

ExprNode *Sema::actOnNamedCast(Scope *, unsigned keyword, SourceLocation keywordLocation,
                               SourceLocation less, DeclSpec &spec, SourceLocation greater,
                               SourceLocation open, ExprNode *operand, SourceLocation close) {
  const AstType *type = typeOfDeclSpec(spec);
  if (!type)
    return nullptr;
  operand->setNeedsConversion();
  NamedCastExpr::Locations locations{keywordLocation, less, spec.typeRange.start,
                                     greater,         open, close};
  return createNamedCastExpr(context_, type, keyword == KwBitCast, locations, keywordLocation,
                             operand);
}

ExprNode *Sema::actOnMemberAccess(Scope *, ExprNode *base, SourceLocation period,
                                  const Token &name) {
  const AstType *type = base->type() ? base->type()->stripTypedefs() : nullptr;
  if (auto *structType = nodeAs<AstStructType>(type)) {
    auto *field =
        nodeAs<FieldDecl>(memberNamed(const_cast<StructDecl *>(structType->decl()), name));
    if (!field)
      return nullptr;
    return createMemberExpr(context_, field->type(), base, period, name.location, field);
  }
  return nullptr;
}

ExprNode *Sema::actOnConstructor(Declarator &declarator, SourceLocation open,
                                 ExpressionList &arguments, SourceLocation close) {
  const AstType *type = typeOfDeclarator(declarator);
  if (!type)
    return nullptr;
  return createConstructorExpr(context_, type, declarator.declSpec().typeRange.start, open,
                               arguments.items(), arguments.commas(), arguments.size(), close);
}

ExprNode *Sema::actOnSubscript(Scope *, ExprNode *base, SourceLocation open, ExprNode *index,
                               SourceLocation close) {
  const AstType *type = base->type() ? base->type()->stripTypedefs() : nullptr;
  const AstType *element = nullptr;
  if (const AstArrayType *array = type ? type->asArray() : nullptr)
    element = array->element();
  else if (auto *vector = nodeAs<AstVectorType>(type))
    element = context_.types().getScalar(vector->scalarKind());
  else if (auto *matrix = nodeAs<AstMatrixType>(type))
    element = context_.types().getVectorOrScalar(matrix->scalarKind(), matrix->columns());
  if (!element)
    return nullptr;
  return createSubscriptExpr(context_, element, open, close, base, index);
}

ExprNode *Sema::actOnInitializerList(Scope *, SourceLocation open, ExpressionList &items,
                                     SourceLocation close) {
  const AstType *type = items.size() ? items.items()[0]->type() : nullptr;
  return createInitListExpr(context_, type, open, items.items(), items.commas(), items.size(),
                            close);
}

ExprNode *Sema::actOnCall(Scope *, ExprNode *callee, SourceLocation open, ExpressionList &arguments,
                          SourceLocation close, DeclSpec *) {
  FunctionLikeDecl *function = calleeOf(callee);
  if (!function)
    return nullptr;
  return createCallExpr(context_, function->type(), function, callee->location(), open,
                        arguments.items(), arguments.commas(), arguments.size(), close, nullptr,
                        nullptr);
}

ExprNode *Sema::actOnSamplerState(SourceLocation keyword, SourceLocation open,
                                  SourceLocation close) {
  return createSamplerStateExpr(context_, keyword, open, close);
}

} // namespace shadelint
