/*
 * Builds the expression nodes of a shader syntax tree and works out the source range each one
 * covers. A factory hands its arguments to the context, which creates the node, and the
 * constructor checks what it needs and files the children in a fixed slot order that the accessors
 * rely on. Initializer lists, constructors and calls go through makeVariadic instead, which places
 * the argument arrays directly in front of the node. Extents are computed recursively: a node
 * joins the ranges of its outermost tokens or children through an ExtentResolver.
 */
#include "ast/ExprNode.h"

#include "ast/ASTContext.h"
#include "ast/Casting.h"
#include "ast/DeclNode.h"
#include "diagnostics/DiagnosticEngine.h"
#include "preprocessor/TokenKinds.h"
#include "support/FatalError.h"

#include <new>

namespace shadelint {

UnaryOpcode unaryOpcodeOfToken(unsigned tokenKind) {
  // The range test has to come before the cast, because the subtraction would turn any other token
  // into a meaningless opcode. By the documented offset, "+" is token kind 15 and gives 15 - 10 =
  // 5, UnaryPlus; binaryOpcodeOfToken maps the same token to 15 - 14 = 1, BinaryAdd.
  if (tokenKind < TokenPlusPlus || tokenKind > TokenMinus)
    return UnaryInvalid;
  return UnaryOpcode(tokenKind - 10);
}

// --- Extents ---------------------------------------------------------------

SourceRange ExtentResolver::token(SourceLocation location) const {
  return tokens_.rangeAt(sourceManager_, location);
}

SourceRange ExtentResolver::join(SourceRange first, SourceRange last) const {
  SourceRange merged = SourceRange::merge(first, last);
  // A failed merge still yields something to report: the first range if it is valid, otherwise the
  // last, which may itself be invalid. Callers can therefore join two parts without testing either
  // one beforehand.
  if (merged.isValid())
    return merged;
  return first.isValid() ? first : last;
}

SourceRange ExprNode::extent(SourceManager &sourceManager, TokenRangeResolver &tokens,
                             SourceLocation start) const {
  // The resolver only holds references, so building one for each request is cheap. It is then
  // passed down the whole recursion, so that nested nodes do not need the two services separately.
  ExtentResolver resolver(sourceManager, tokens);
  SourceRange own = extent(resolver);
  if (!start.isValid())
    return own;
  // The start token goes first, so when the two ranges cannot be merged its range, if valid, is
  // the result and the expression's own range is dropped.
  return resolver.join(resolver.token(start), own);
}

SourceRange LeafExpr::extent(const ExtentResolver &resolver) const {
  return resolver.token(location());
}

SourceRange SamplerStateExpr::extent(const ExtentResolver &resolver) const {
  return resolver.join(resolver.token(keywordLocation_), resolver.token(closeLocation_));
}

SourceRange ParenExpr::extent(const ExtentResolver &resolver) const {
  return resolver.join(resolver.token(openLocation_), resolver.token(closeLocation_));
}

SourceRange UnaryExpr::extent(const ExtentResolver &resolver) const {
  SourceRange op = resolver.token(operatorLocation_);
  SourceRange inner = operand()->extent(resolver);
  // The parts are passed in source order: the operator comes last for "i++" and first for "-i".
  // The order also decides which part survives when the two cannot be merged.
  return postfix_ ? resolver.join(inner, op) : resolver.join(op, inner);
}

SourceRange BinaryExpr::extent(const ExtentResolver &resolver) const {
  // The operator token needs no lookup, as it lies between the operands. For "a + b * c" the right
  // side is itself a binary node, so the recursion ends the range at "c".
  return resolver.join(lhs()->extent(resolver), rhs()->extent(resolver));
}

SourceRange ConditionalExpr::extent(const ExtentResolver &resolver) const {
  // The middle operand is left out because it lies between the two ends: "c ? x : y" runs from "c"
  // to "y".
  return resolver.join(condition()->extent(resolver), whenFalse()->extent(resolver));
}

SourceRange MemberExpr::extent(const ExtentResolver &resolver) const {
  // The base is resolved recursively, so for "a.b.c" the outer node's range starts at "a" and ends
  // with the token "c".
  return resolver.join(base()->extent(resolver), resolver.token(nameLocation_));
}

SourceRange SwizzleExpr::extent(const ExtentResolver &resolver) const {
  return resolver.join(base()->extent(resolver), resolver.token(nameLocation_));
}

SourceRange LengthExpr::extent(const ExtentResolver &resolver) const {
  return resolver.join(object()->extent(resolver), resolver.token(nameLocation_));
}

SourceRange CastExpr::extent(const ExtentResolver &resolver) const {
  // No token closes this form of cast, so the operand supplies the end: "(int)x" ends with "x",
  // not with the closing parenthesis.
  return resolver.join(resolver.token(openLocation_), operand()->extent(resolver));
}

SourceRange NamedCastExpr::extent(const ExtentResolver &resolver) const {
  return resolver.join(resolver.token(locations_.keyword), resolver.token(locations_.close));
}

SourceRange SubscriptExpr::extent(const ExtentResolver &resolver) const {
  return resolver.join(base()->extent(resolver), resolver.token(closeLocation_));
}

SourceRange VariadicExpr::extent(const ExtentResolver &resolver) const {
  // The virtual location() supplies the start, which is the opening token for an initializer list
  // and the type name for a constructor, so one body serves both. CallExpr overrides this because
  // a call can begin before its name.
  return resolver.join(resolver.token(location()), resolver.token(closeLocation_));
}

SourceRange CallExpr::extent(const ExtentResolver &resolver) const {
  // For "obj.f(x)" the range has to start at "obj"; starting at the name would cut the object off.
  // A plain "f(x)" has no object and starts at its name.
  SourceRange start = object_ ? object_->extent(resolver) : resolver.token(nameLocation_);
  return resolver.join(start, resolver.token(closeLocation()));
}

// --- Nodes -----------------------------------------------------------------

void ExprNode::setArgumentType(unsigned index, const AstType *type) {
  // The cast changes which function is called: VariadicExpr's own setArgumentType hides this one.
  // Without the cast the call would come straight back here and never end.
  nodeCast<VariadicExpr>(this)->setArgumentType(index, type);
}

// This template member is defined here and not in the header, which works because the constructors
// that call it are all in this source file. A constructor written inline in the header would leave
// other source files needing a definition they cannot see. The index is not checked, so it must be
// below N.
template <unsigned N> void FixedArityExpr<N>::setOperand(unsigned index, ExprNode *operand) {
  operands_[index] = requireNonNull(operand);
}

// The declaration must already have its type when a reference to it is built. Typedefs are
// stripped once here, so the node starts out with the underlying type; decl() still leads to the
// type as declared.
DeclRefExpr::DeclRefExpr(DeclNode *decl, SourceLocation location)
    : LeafExpr(NodeDeclRefExpr, requireNonNull(requireNonNull(decl)->type())->stripTypedefs(),
               location),
      decl_(decl) {}

// The base class is initialised before the body runs and already reads the inner type, so the null
// check is needed here and cannot wait for setOperand. The type is taken once: a later setType on
// the inner expression does not reach the parentheses.
ParenExpr::ParenExpr(SourceLocation open, SourceLocation close, ExprNode *inner)
    : FixedArityExpr(NodeParenExpr, requireNonNull(inner)->type()), openLocation_(open),
      closeLocation_(close) {
  setOperand(0, inner);
}

UnaryExpr::UnaryExpr(const AstType *type, UnaryOpcode opcode, bool postfix, SourceLocation location,
                     ExprNode *operand)
    : FixedArityExpr(NodeUnaryExpr, type), opcode_(opcode), postfix_(postfix),
      operatorLocation_(location) {
  // Zero is what unaryOpcodeOfToken returns for a token that is no unary operator, so a caller
  // that forgot to test the result is stopped here.
  if (opcode == UnaryInvalid || opcode > UnaryMinus)
    internalError(FatalInternal);
  // Only "++" and "--" exist in postfix form; a node such as a postfix "!" would have no meaning.
  if (postfix && opcode != UnaryIncrement && opcode != UnaryDecrement)
    internalError(FatalInternal);
  setOperand(0, operand);
}

// Both types are required here, unlike in the unary and conditional nodes, which store the result
// type as given.
BinaryExpr::BinaryExpr(const AstType *type, const AstType *operandType, BinaryOpcode opcode,
                       SourceLocation location, ExprNode *lhs, ExprNode *rhs)
    : FixedArityExpr(NodeBinaryExpr, requireNonNull(type)), opcode_(opcode),
      operandType_(requireNonNull(operandType)), operatorLocation_(location) {
  // The upper limit is the last enumerator, so it has to move along if an opcode is ever added
  // behind BinaryBitOrAssign.
  if (opcode == BinaryInvalid || opcode > BinaryBitOrAssign)
    internalError(FatalInternal);
  // Slot 0 is the left side and slot 1 the right; lhs(), rhs() and any walk over children() depend
  // on this order.
  setOperand(0, lhs);
  setOperand(1, rhs);
}

ConditionalExpr::ConditionalExpr(const AstType *type, SourceLocation question, SourceLocation colon,
                                 ExprNode *condition, ExprNode *whenTrue, ExprNode *whenFalse)
    : FixedArityExpr(NodeConditionalExpr, type), questionLocation_(question),
      colonLocation_(colon) {
  // The slots follow source order, and condition(), whenTrue() and whenFalse() read them back by
  // the same numbers.
  setOperand(0, condition);
  setOperand(1, whenTrue);
  setOperand(2, whenFalse);
}

MemberExpr::MemberExpr(const AstType *type, ExprNode *base, SourceLocation location,
                       SourceLocation nameLocation, DeclNode *member)
    : FixedArityExpr(NodeMemberExpr, type), location_(location), nameLocation_(nameLocation),
      member_(member) {
  setOperand(0, base);
}

FieldDecl *MemberExpr::field() const { return nodeAs<FieldDecl>(member_); }

// The node starts with a null type until setType is called. Anything that copies the type earlier,
// such as a ParenExpr built around the swizzle, receives that null. Note that nameLocation comes
// before location here, the reverse of MemberExpr; both have the same type, so the compiler will
// not notice a swap.
SwizzleExpr::SwizzleExpr(ExprNode *base, const uint8_t components[4], SourceLocation nameLocation,
                         SourceLocation location, uint8_t matrixForm)
    : FixedArityExpr(NodeSwizzleExpr, nullptr), nameLocation_(nameLocation), location_(location),
      matrixForm_(matrixForm) {
  // All four entries are read whatever the swizzle's length, so the caller must supply four and
  // fill the tail with kUnused.
  for (unsigned i = 0; i < 4; ++i)
    components_[i] = components[i];
  setOperand(0, base);
}

unsigned SwizzleExpr::componentCount() const {
  unsigned count = 0;
  // The bound is tested first, so a full swizzle of four components does not read past the array.
  // Components {0, 1, 255, 255} give 2. Counting stops at the first kUnused, so used entries must
  // not follow an unused one.
  while (count < 4 && components_[count] != kUnused)
    ++count;
  return count;
}

bool SwizzleExpr::hasDistinctComponents() const {
  unsigned count = componentCount();
  // Each pair of used components is compared once, at most six pairs. {0, 1, 0, 255} fails on the
  // pair 0 and 2, while the repeated 255 in an unused tail is not compared. With no or one
  // component the result is true.
  for (unsigned i = 0; i < count; ++i)
    for (unsigned j = i + 1; j < count; ++j)
      if (components_[i] == components_[j])
        return false;
  return true;
}

void SwizzleExpr::setAssigned(bool flag) {
  // Only setting the mark is checked; clearing it is accepted for any swizzle.
  if (flag && !hasDistinctComponents())
    internalError(FatalInternal);
  assigned_ = flag;
}

LengthExpr::LengthExpr(const AstType *unsignedIntType, uint32_t property, ExprNode *object,
                       SourceLocation nameLocation, SourceLocation location)
    : FixedArityExpr(NodeLengthExpr, unsignedIntType), property_(property),
      nameLocation_(nameLocation), location_(location) {
  setOperand(0, object);
}

CastExpr::CastExpr(const AstType *type, SourceLocation open, SourceLocation close,
                   SourceLocation typeLocation, ExprNode *operand)
    : FixedArityExpr(NodeCastExpr, type), openLocation_(open), closeLocation_(close),
      typeLocation_(typeLocation) {
  setOperand(0, operand);
}

NamedCastExpr::NamedCastExpr(const AstType *type, bool isBitCast, const Locations &locations,
                             SourceLocation operatorLocation, ExprNode *operand)
    : FixedArityExpr(NodeNamedCastExpr, type), bitCast_(isBitCast), locations_(locations),
      operatorLocation_(operatorLocation) {
  setOperand(0, operand);
}

SubscriptExpr::SubscriptExpr(const AstType *type, SourceLocation open, SourceLocation close,
                             ExprNode *base, ExprNode *index)
    : FixedArityExpr(NodeSubscriptExpr, type), openLocation_(open), closeLocation_(close) {
  // The base has to be in slot 0, since lvalueRoot follows base() and must not wander into the
  // index expression.
  setOperand(0, base);
  setOperand(1, index);
}

// --- Variable-arity nodes --------------------------------------------------

size_t VariadicExpr::prefixSize(unsigned count) {
  // The guard for zero matters because count is unsigned: 0 - 1 would wrap to a huge number
  // instead of giving no separators.
  size_t separators = count > 0 ? count - 1 : 0;
  size_t bytes =
      separators * sizeof(SourceLocation) + count * (sizeof(const AstType *) + sizeof(AstNode *));
  // Rounds up to a multiple of kAlignment, so that a node placed behind the prefix stays aligned;
  // the mask works only for a power of two. For example, with 8-byte pointers, a 4-byte
  // SourceLocation and an alignment of 8, two arguments need 4 + 2 * 16 = 36 bytes, which become
  // 40. No arguments need no prefix.
  return (bytes + Arena::kAlignment - 1) & ~(Arena::kAlignment - 1);
}

VariadicExpr::VariadicExpr(NodeKind kind, const AstType *type, unsigned count, SourceLocation open,
                           SourceLocation close)
    : ExprNode(kind, type), count_(count), openLocation_(open), closeLocation_(close) {}

AstNode **VariadicExpr::mutableArguments() const {
  char *self = reinterpret_cast<char *>(const_cast<VariadicExpr *>(this));
  // The arrays are found by walking backwards from the node, so nothing but count_ is needed to
  // locate them. In the example of prefixSize the node is at offset 40 of its block, the arguments
  // at 24, the types at 8 and the one separator at 4; the padding stays at the very front.
  return reinterpret_cast<AstNode **>(self - count_ * sizeof(AstNode *));
}

AstNode *const *VariadicExpr::arguments() const { return mutableArguments(); }

const AstType **VariadicExpr::argumentTypes() const {
  char *arguments = reinterpret_cast<char *>(mutableArguments());
  return reinterpret_cast<const AstType **>(arguments - count_ * sizeof(const AstType *));
}

SourceLocation *VariadicExpr::separators() const {
  char *types = reinterpret_cast<char *>(argumentTypes());
  size_t count = count_ > 0 ? count_ - 1 : 0;
  // The separators end exactly where the argument types begin. This order must match what
  // prefixSize adds up.
  return reinterpret_cast<SourceLocation *>(types - count * sizeof(SourceLocation));
}

ExprNode *VariadicExpr::argument(unsigned index) const {
  if (index >= count_)
    internalError(FatalInternal);
  // The downcast holds because fillVariadic, which writes these slots, accepts only ExprNode
  // pointers.
  return static_cast<ExprNode *>(arguments()[index]);
}

const AstType *VariadicExpr::argumentType(unsigned index) const {
  if (index >= count_)
    internalError(FatalInternal);
  return argumentTypes()[index];
}

void VariadicExpr::setArgumentType(unsigned index, const AstType *type) {
  if (index >= count_)
    internalError(FatalInternal);
  // Replaces the type recorded by fillVariadic, which was the argument's own. The argument node
  // itself keeps its type.
  argumentTypes()[index] = type;
}

SourceLocation VariadicExpr::separatorLocation(unsigned index) const {
  // There is one separator fewer than there are arguments: with three arguments, indexes 0 and 1
  // pass and 2 is an internal error.
  if (index + 1 >= count_)
    internalError(FatalInternal);
  return separators()[index];
}

// Stays outside the unnamed namespace because the friend declaration in VariadicExpr names a
// function of namespace shadelint; a function in the unnamed namespace would be a different one
// without access.
VariadicExpr *fillVariadic(VariadicExpr *node, ExprNode *const *arguments,
                           const SourceLocation *separators) {
  for (unsigned i = 0; i < node->count_; ++i) {
    node->mutableArguments()[i] = requireNonNull(arguments[i]);
    // Until setArgumentType says otherwise, an argument is recorded with the type it has at this
    // moment; later changes to the argument's type do not show here.
    node->argumentTypes()[i] = arguments[i]->type();
    // The last argument has no separator slot; writing one would overrun into the first argument
    // type. Unknown separators are stored as default locations, so each slot is written regardless
    // of what the memory held.
    if (i + 1 < node->count_)
      node->separators()[i] = separators ? separators[i] : SourceLocation{};
  }
  return node;
}

namespace {

// The count is given twice, once here and once among the constructor's arguments. The two must
// agree: this one sizes the prefix, while the node's own count_ is used to find the arrays in it.
template <typename T, typename... Args>
T *makeVariadic(ASTContext &context, unsigned count, ExprNode *const *arguments,
                const SourceLocation *separators, Args &&...args) {
  static_assert(alignof(T) <= Arena::kAlignment, "the arena cannot align the node");
  if (count > 0 && !arguments)
    internalError(FatalInternal);
  size_t prefix = VariadicExpr::prefixSize(count);
  char *block = static_cast<char *>(context.arena().allocate(prefix + sizeof(T)));
  // The node has to be constructed before it is filled, since fillVariadic reads count_ from it.
  // The constructors in turn must not touch the arguments, which are not there yet.
  T *node = new (block + prefix) T(static_cast<Args &&>(args)...);
  fillVariadic(node, arguments, separators);
  return node;
}

} // namespace

CallExpr::CallExpr(const AstType *type, unsigned count, SourceLocation open, SourceLocation close,
                   FunctionLikeDecl *callee, const AstType *resultFormatType, ExprNode *object,
                   SourceLocation nameLocation)
    : VariadicExpr(NodeCallExpr, type, count, open, close), callee_(callee),
      resultFormatType_(resultFormatType), object_(object), nameLocation_(nameLocation) {
  // An object without a type is rejected as well as one of another type. Typedefs are stripped
  // first, so a typedef of a struct passes.
  if (object && !(object->type() && object->type()->stripTypedefs()->isStruct()))
    internalError(FatalInternal);
}

const DeclRefExpr *lvalueRoot(const ExprNode *expr) {
  // Each step moves one level towards the base without recursion. For "(a[i].xy)" it goes from the
  // parentheses to the swizzle, the subscript and then "a"; the index "i" is not visited. A null
  // argument ends the loop at once and gives null.
  while (expr) {
    switch (expr->kind()) {
    case NodeDeclRefExpr:
      return static_cast<const DeclRefExpr *>(expr);
    case NodeParenExpr:
      expr = static_cast<const ParenExpr *>(expr)->inner();
      break;
    case NodeSubscriptExpr:
      expr = static_cast<const SubscriptExpr *>(expr)->base();
      break;
    case NodeMemberExpr:
      expr = static_cast<const MemberExpr *>(expr)->base();
      break;
    case NodeSwizzleExpr:
      expr = static_cast<const SwizzleExpr *>(expr)->base();
      break;
    case NodeCastExpr:
      expr = static_cast<const CastExpr *>(expr)->operand();
      break;
    case NodeNamedCastExpr:
      expr = static_cast<const NamedCastExpr *>(expr)->operand();
      break;
    // Calls, literals, operators and conditionals end up here, so "f(x)[0]" has no root variable.
    default:
      return nullptr;
    }
  }
  return nullptr;
}

// --- Factories -------------------------------------------------------------

NameRefExpr *createNameRefExpr(ASTContext &context, const IdentifierInfo *name,
                               SourceLocation location) {
  // The node carries only an identifier and no declaration to take a type from, so it gets the
  // scalar int type.
  return context.make<NameRefExpr>(context.types().getScalar(ScalarInt), name, location);
}

DeclRefExpr *createDeclRefExpr(ASTContext &context, DeclNode *decl, SourceLocation location) {
  return context.make<DeclRefExpr>(decl, location);
}

FunctionRefExpr *createFunctionRefExpr(ASTContext &context, FunctionLikeDecl *first,
                                       SourceLocation location) {
  // The null check is made here because the constructor stores the pointer unchecked. The same
  // holds for the text of string literals and the type of integer and float literals below.
  return context.make<FunctionRefExpr>(context.types().functionReferenceType(),
                                       requireNonNull(first), location);
}

CharLiteralExpr *createCharLiteralExpr(ASTContext &context, SourceLocation location,
                                       uint32_t value) {
  return context.make<CharLiteralExpr>(context.types().getScalar(ScalarChar), location, value);
}

StringLiteralExpr *createStringLiteralExpr(ASTContext &context, SourceLocation location,
                                           const char *text) {
  return context.make<StringLiteralExpr>(context.types().getString(QualifierConst), location,
                                         requireNonNull(text));
}

BoolLiteralExpr *createBoolLiteralExpr(ASTContext &context, SourceLocation location, bool value) {
  return context.make<BoolLiteralExpr>(context.types().getScalar(ScalarBool), location, value);
}

IntLiteralExpr *createIntLiteralExpr(ASTContext &context, const AstType *type,
                                     SourceLocation location, uint32_t literalFlags,
                                     FixedInt value) {
  return context.make<IntLiteralExpr>(requireNonNull(type), location, literalFlags, value);
}

FloatLiteralExpr *createFloatLiteralExpr(ASTContext &context, const AstType *type,
                                         SourceLocation location, uint32_t literalFlags,
                                         ConstantValue value) {
  return context.make<FloatLiteralExpr>(requireNonNull(type), location, literalFlags, value);
}

ParenExpr *createParenExpr(ASTContext &context, SourceLocation open, SourceLocation close,
                           ExprNode *inner) {
  return context.make<ParenExpr>(open, close, inner);
}

UnaryExpr *createUnaryExpr(ASTContext &context, const AstType *type, UnaryOpcode opcode,
                           bool postfix, SourceLocation location, ExprNode *operand) {
  return context.make<UnaryExpr>(type, opcode, postfix, location, operand);
}

BinaryExpr *createBinaryExpr(ASTContext &context, const AstType *type, const AstType *operandType,
                             BinaryOpcode opcode, SourceLocation location, ExprNode *lhs,
                             ExprNode *rhs) {
  return context.make<BinaryExpr>(type, operandType, opcode, location, lhs, rhs);
}

ConditionalExpr *createConditionalExpr(ASTContext &context, const AstType *type,
                                       SourceLocation question, SourceLocation colon,
                                       ExprNode *condition, ExprNode *whenTrue,
                                       ExprNode *whenFalse) {
  return context.make<ConditionalExpr>(type, question, colon, condition, whenTrue, whenFalse);
}

MemberExpr *createMemberExpr(ASTContext &context, const AstType *type, ExprNode *base,
                             SourceLocation location, SourceLocation nameLocation,
                             DeclNode *member) {
  return context.make<MemberExpr>(type, base, location, nameLocation, member);
}

SwizzleExpr *createSwizzleExpr(ASTContext &context, ExprNode *base, const uint8_t components[4],
                               SourceLocation nameLocation, SourceLocation location,
                               uint8_t matrixForm) {
  return context.make<SwizzleExpr>(base, components, nameLocation, location, matrixForm);
}

LengthExpr *createLengthExpr(ASTContext &context, uint32_t property, ExprNode *object,
                             SourceLocation nameLocation, SourceLocation location) {
  return context.make<LengthExpr>(context.types().getScalar(ScalarUnsignedInt), property, object,
                                  nameLocation, location);
}

CastExpr *createCastExpr(ASTContext &context, const AstType *type, SourceLocation open,
                         SourceLocation close, SourceLocation typeLocation, ExprNode *operand) {
  return context.make<CastExpr>(type, open, close, typeLocation, operand);
}

NamedCastExpr *createNamedCastExpr(ASTContext &context, const AstType *type, bool isBitCast,
                                   const NamedCastExpr::Locations &locations,
                                   SourceLocation operatorLocation, ExprNode *operand) {
  return context.make<NamedCastExpr>(type, isBitCast, locations, operatorLocation, operand);
}

SubscriptExpr *createSubscriptExpr(ASTContext &context, const AstType *type, SourceLocation open,
                                   SourceLocation close, ExprNode *base, ExprNode *index) {
  return context.make<SubscriptExpr>(type, open, close, base, index);
}

InitListExpr *createInitListExpr(ASTContext &context, const AstType *type, SourceLocation open,
                                 ExprNode *const *items, const SourceLocation *separators,
                                 unsigned count, SourceLocation close) {
  return makeVariadic<InitListExpr>(context, count, items, separators, type, count, open, close);
}

ConstructorExpr *createConstructorExpr(ASTContext &context, const AstType *type,
                                       SourceLocation typeLocation, SourceLocation open,
                                       ExprNode *const *arguments, const SourceLocation *separators,
                                       unsigned count, SourceLocation close) {
  return makeVariadic<ConstructorExpr>(context, count, arguments, separators, type, count, open,
                                       close, typeLocation);
}

CallExpr *createCallExpr(ASTContext &context, const AstType *type, FunctionLikeDecl *callee,
                         SourceLocation nameLocation, SourceLocation open,
                         ExprNode *const *arguments, const SourceLocation *separators,
                         unsigned count, SourceLocation close, const AstType *resultFormatType,
                         ExprNode *object) {
  // The order changes on the way: the constructor takes count, open and close first, to pass them
  // on to VariadicExpr, and the name location last.
  return makeVariadic<CallExpr>(context, count, arguments, separators, type, count, open, close,
                                callee, resultFormatType, object, nameLocation);
}

SamplerStateExpr *createSamplerStateExpr(ASTContext &context, SourceLocation keyword,
                                         SourceLocation open, SourceLocation close) {
  return context.make<SamplerStateExpr>(context.types().samplerStateType(), keyword, open, close);
}

} // namespace shadelint
