/*
 * Declares the expression part of a shader syntax tree, from names and literals to operators,
 * casts and calls. ExprNode holds the type and defines the range query, while three intermediate
 * shapes decide how children are stored: none, a fixed array inside the node, or arrays in front
 * of it. Through childCount() and children() a walker can visit these shapes alike, and kind()
 * with classof tells the classes apart. Opcodes are derived from token kinds by subtraction, so
 * their numbering is part of the contract. Nodes should be made by the factories at the end,
 * because some null checks exist only there.
 */
#pragma once

#include "ast/AstNode.h"
#include "ast/AstType.h"
#include "preprocessor/TokenKinds.h"
#include "support/ConstantValue.h"
#include "support/FixedInt.h"

#include <cstdint>

namespace shadelint {

class ASTContext;
class DeclNode;
class FieldDecl;
class FunctionLikeDecl;
class SourceManager;
class TokenRangeResolver;
struct IdentifierInfo;

// Token kinds "++" .. "-" minus 10.
enum UnaryOpcode : uint8_t {
  // Zero is reserved for tokens that are no unary operator, which lets the result of
  // unaryOpcodeOfToken be tested directly.
  UnaryInvalid = 0,
  // These values mirror the order of the token kinds, as the conversion is a plain cast.
  // Reordering either list alone would silently map tokens to the wrong operator.
  UnaryIncrement = 1,
  UnaryDecrement = 2,
  UnaryBitNot = 3,
  UnaryLogicalNot = 4,
  UnaryPlus = 5,
  UnaryMinus = 6,
};

// Token kinds "+" .. "|=" minus 14.
enum BinaryOpcode : uint8_t {
  BinaryInvalid = 0,
  // The first ten operators must keep the order of the compound assignments further down, exactly
  // 20 apart: BinaryShiftLeft is 6 and BinaryShiftLeftAssign is 26.
  BinaryAdd = 1,
  BinarySubtract = 2,
  BinaryMultiply = 3,
  BinaryDivide = 4,
  BinaryRemainder = 5,
  BinaryShiftLeft = 6,
  BinaryShiftRight = 7,
  BinaryBitAnd = 8,
  BinaryBitXor = 9,
  BinaryBitOr = 10,
  // The operators from here to BinaryNotEqual have no compound assignment, so they sit between the
  // two matching groups.
  BinaryLogicalAnd = 11,
  BinaryLogicalOr = 12,
  BinaryComma = 13,
  BinaryLess = 14,
  BinaryGreater = 15,
  BinaryLessEqual = 16,
  BinaryGreaterEqual = 17,
  BinaryEqual = 18,
  BinaryNotEqual = 19,
  // Assignments take up the end of the list, 20 to 30, so one comparison recognises them. Any
  // other operator added after this point would be treated as an assignment.
  BinaryAssign = 20,
  BinaryAddAssign = 21,
  BinarySubtractAssign = 22,
  BinaryMultiplyAssign = 23,
  BinaryDivideAssign = 24,
  BinaryRemainderAssign = 25,
  BinaryShiftLeftAssign = 26,
  BinaryShiftRightAssign = 27,
  BinaryBitAndAssign = 28,
  BinaryBitXorAssign = 29,
  BinaryBitOrAssign = 30,
};

// 0 for tokens that are no such operator.
UnaryOpcode unaryOpcodeOfToken(unsigned tokenKind);
// Asked at every binary operator: inline.
inline BinaryOpcode binaryOpcodeOfToken(unsigned tokenKind) {
  // Tokens such as "-" lie in both operator ranges: kind 16 gives BinarySubtract, 2, here and
  // UnaryMinus, 6, in unaryOpcodeOfToken. The caller has to know from the position which one to
  // ask.
  if (tokenKind < TokenPlus || tokenKind > TokenPipeEqual)
    return BinaryInvalid;
  return BinaryOpcode(tokenKind - 14);
}
inline bool isAssignmentOpcode(BinaryOpcode op) { return op >= BinaryAssign; }
// The operator a compound assignment applies: 21..30 give 1..10, "=" gives 0.
inline BinaryOpcode assignmentArithmetic(BinaryOpcode op) {
  // Operators below 20 come back unchanged, so BinaryLess stays 14. The result for "=" equals
  // BinaryInvalid, meaning that there is no arithmetic to do, and must not be used to build a
  // BinaryExpr.
  return op >= BinaryAssign ? BinaryOpcode(op - BinaryAssign) : op;
}

// Token ranges for extents.
class ExtentResolver {
public:
  // Keeps references only, so both objects must outlive the resolver.
  ExtentResolver(SourceManager &sourceManager, TokenRangeResolver &tokens)
      : sourceManager_(sourceManager), tokens_(tokens) {}
  SourceRange token(SourceLocation location) const;
  // The range from the first to the last; when the two lie in different
  // files or macro expansions, only the first.
  SourceRange join(SourceRange first, SourceRange last) const;

private:
  SourceManager &sourceManager_;
  TokenRangeResolver &tokens_;
};

// Base of the expression nodes. It adds a type and a conversion flag to AstNode and leaves it to
// the derived classes to say which tokens or children bound their range.
class ExprNode : public AstNode {
public:
  // May be null, for instance for a swizzle that has not been given its type yet.
  const AstType *type() const { return type_; }
  void setType(const AstType *type) { type_ = type; }
  bool needsConversion() const { return needsConversion_; }
  // Only records the flag; neither the type nor the operands change with it. New nodes start with
  // false.
  void setNeedsConversion(bool flag = true) { needsConversion_ = flag; }
  // Tests a range of node kinds, so the literal kinds must stay next to each other, with the
  // character literal first and the float literal last.
  bool isLiteral() const { return kind() >= NodeCharLiteralExpr && kind() <= NodeFloatLiteralExpr; }

  // The source range of the whole expression, for messages; with a valid
  // `start` the range begins there instead.
  SourceRange extent(SourceManager &sourceManager, TokenRangeResolver &tokens,
                     SourceLocation start = {}) const;
  // The recursive half of the range query. Implementations call it on their children with the same
  // resolver; the overload above is the entry point that builds the resolver.
  virtual SourceRange extent(const ExtentResolver &resolver) const = 0;

  // Initializer lists, constructors and calls: the type argument `index` is
  // brought to (internal error 1 for other nodes).
  void setArgumentType(unsigned index, const AstType *type);

  static bool classof(const AstNode *node) { return node->isExpr(); }

protected:
  // Accepts a null type; constructors that need one check it themselves.
  ExprNode(NodeKind kind, const AstType *type) : AstNode(kind), type_(type) {}

private:
  bool needsConversion_ = false;
  const AstType *type_;
};

// Expressions without children.
class LeafExpr : public ExprNode {
public:
  SourceLocation location() const override { return location_; }
  unsigned childCount() const override { return 0; }
  // Null is fine here since childCount() is 0, so a walker that honours the count does not read
  // it.
  AstNode *const *children() const override { return nullptr; }
  // Overriding one extent hides the other overload of that name, so this class and the others
  // below that override it bring the base version back with a using declaration. Without that, the
  // form taking a SourceManager could not be called on the derived type.
  SourceRange extent(const ExtentResolver &resolver) const override;
  using ExprNode::extent;

protected:
  LeafExpr(NodeKind kind, const AstType *type, SourceLocation location)
      : ExprNode(kind, type), location_(location) {}

private:
  SourceLocation location_;
};

// A name as written, with no declaration attached. lvalueRoot does not accept it as a variable and
// returns null for it.
class NameRefExpr : public LeafExpr {
public:
  NameRefExpr(const AstType *intType, const IdentifierInfo *name, SourceLocation location)
      : LeafExpr(NodeNameRefExpr, intType, location), name_(name) {}
  const IdentifierInfo *name() const { return name_; }
  static bool classof(const AstNode *node) { return node->kind() == NodeNameRefExpr; }

private:
  const IdentifierInfo *name_;
};

// A use of a declaration. This is the node lvalueRoot looks for at the bottom of an access chain.
class DeclRefExpr : public LeafExpr {
public:
  // The type comes from the declaration, which therefore has to be non-null and typed.
  DeclRefExpr(DeclNode *decl, SourceLocation location);
  DeclNode *decl() const { return decl_; }
  static bool classof(const AstNode *node) { return node->kind() == NodeDeclRefExpr; }

private:
  DeclNode *decl_;
};

class FunctionRefExpr : public LeafExpr {
public:
  // Stores the declaration without a check; createFunctionRefExpr is where a null one is caught.
  FunctionRefExpr(const AstType *referenceType, FunctionLikeDecl *first, SourceLocation location)
      : LeafExpr(NodeFunctionRefExpr, referenceType, location), decl_(first) {}
  // The first declaration of the overload chain.
  FunctionLikeDecl *decl() const { return decl_; }
  static bool classof(const AstNode *node) { return node->kind() == NodeFunctionRefExpr; }

private:
  FunctionLikeDecl *decl_;
};

class CharLiteralExpr : public LeafExpr {
public:
  CharLiteralExpr(const AstType *charType, SourceLocation location, uint32_t value)
      : LeafExpr(NodeCharLiteralExpr, charType, location), value_(value) {}
  uint32_t value() const { return value_; }
  // Narrows the stored value to char first. With an 8-bit char, 321 becomes 65, whereas value()
  // still returns 321.
  FixedInt integerValue() const { return FixedInt::fromChar(char(value_)); }
  static bool classof(const AstNode *node) { return node->kind() == NodeCharLiteralExpr; }

private:
  uint32_t value_;
};

class StringLiteralExpr : public LeafExpr {
public:
  // Stores the pointer and not a copy of the characters, so the text has to live at least as long
  // as the node.
  StringLiteralExpr(const AstType *stringType, SourceLocation location, const char *text)
      : LeafExpr(NodeStringLiteralExpr, stringType, location), text_(text) {}
  const char *text() const { return text_; }
  static bool classof(const AstNode *node) { return node->kind() == NodeStringLiteralExpr; }

private:
  const char *text_;
};

class BoolLiteralExpr : public LeafExpr {
public:
  BoolLiteralExpr(const AstType *boolType, SourceLocation location, bool value)
      : LeafExpr(NodeBoolLiteralExpr, boolType, location), value_(value) {}
  bool value() const { return value_; }
  // Lets a boolean take part in integer evaluation through the same accessor name that
  // CharLiteralExpr offers.
  FixedInt integerValue() const { return FixedInt::fromBool(value_); }
  static bool classof(const AstNode *node) { return node->kind() == NodeBoolLiteralExpr; }

private:
  bool value_;
};

class IntLiteralExpr : public LeafExpr {
public:
  // The flags and the value are stored as given; nothing here checks that they fit the type.
  IntLiteralExpr(const AstType *type, SourceLocation location, uint32_t literalFlags,
                 FixedInt value)
      : LeafExpr(NodeIntLiteralExpr, type, location), literalFlags_(literalFlags), value_(value) {}
  uint32_t literalFlags() const { return literalFlags_; }
  const FixedInt &value() const { return value_; }
  static bool classof(const AstNode *node) { return node->kind() == NodeIntLiteralExpr; }

private:
  uint32_t literalFlags_;
  FixedInt value_;
};

class FloatLiteralExpr : public LeafExpr {
public:
  // The value is a ConstantValue and not a FixedInt as in IntLiteralExpr, so code handling both
  // literals cannot read them the same way.
  FloatLiteralExpr(const AstType *type, SourceLocation location, uint32_t literalFlags,
                   ConstantValue value)
      : LeafExpr(NodeFloatLiteralExpr, type, location), literalFlags_(literalFlags), value_(value) {
  }
  uint32_t literalFlags() const { return literalFlags_; }
  const ConstantValue &value() const { return value_; }
  static bool classof(const AstNode *node) { return node->kind() == NodeFloatLiteralExpr; }

private:
  uint32_t literalFlags_;
  ConstantValue value_;
};

// A sampler_state block; the context shares one empty block for samplers
// declared without one.
class SamplerStateExpr : public ExprNode {
public:
  // Since one empty block may serve several samplers, calling setType or setNeedsConversion on
  // such a node would affect each of them.
  SamplerStateExpr(const AstType *stateType, SourceLocation keyword, SourceLocation open,
                   SourceLocation close)
      : ExprNode(NodeSamplerStateExpr, stateType), keywordLocation_(keyword), openLocation_(open),
        closeLocation_(close) {}
  SourceLocation location() const override { return keywordLocation_; }
  // The node reports no children, so a walk over the tree sees the block only as a single node. It
  // is not a LeafExpr because its range spans two tokens, from the keyword to the closing one.
  unsigned childCount() const override { return 0; }
  AstNode *const *children() const override { return nullptr; }
  SourceRange extent(const ExtentResolver &resolver) const override;
  using ExprNode::extent;
  SourceLocation openLocation() const { return openLocation_; }
  SourceLocation closeLocation() const { return closeLocation_; }
  static bool classof(const AstNode *node) { return node->kind() == NodeSamplerStateExpr; }

private:
  SourceLocation keywordLocation_;
  SourceLocation openLocation_;
  SourceLocation closeLocation_;
};

// Expressions with a fixed number of operands, stored side by side so that
// `children` can hand them out.
template <unsigned N> class FixedArityExpr : public ExprNode {
public:
  // The count is part of the class type and does not depend on which slots have been filled.
  unsigned childCount() const override { return N; }
  AstNode *const *children() const override { return operands_; }

protected:
  FixedArityExpr(NodeKind kind, const AstType *type) : ExprNode(kind, type) {}
  // The downcast holds because setOperand is the only writer of the private array and takes an
  // ExprNode. The index is not checked against N.
  ExprNode *operand(unsigned index) const { return static_cast<ExprNode *>(operands_[index]); }
  // Meant to be called by the constructors once for each slot. A null operand is refused, so a
  // finished node has no empty slots.
  void setOperand(unsigned index, ExprNode *operand);

private:
  // The elements are AstNode pointers and not ExprNode pointers, because children() returns the
  // array itself and an array of derived pointers could not be passed off as one of base pointers.
  AstNode *operands_[N] = {};
};

// Parentheses are kept as a node of their own, so code that cares about the expression inside has
// to look through inner(), as lvalueRoot does.
class ParenExpr : public FixedArityExpr<1> {
public:
  ParenExpr(SourceLocation open, SourceLocation close, ExprNode *inner);
  SourceLocation location() const override { return openLocation_; }
  SourceRange extent(const ExtentResolver &resolver) const override;
  using ExprNode::extent;
  SourceLocation openLocation() const { return openLocation_; }
  SourceLocation closeLocation() const { return closeLocation_; }
  ExprNode *inner() const { return operand(0); }
  static bool classof(const AstNode *node) { return node->kind() == NodeParenExpr; }

private:
  SourceLocation openLocation_;
  SourceLocation closeLocation_;
};

// Prefix and postfix forms share one class and one set of opcodes: "++i" and "i++" are both
// UnaryIncrement and differ only in isPostfix().
class UnaryExpr : public FixedArityExpr<1> {
public:
  UnaryExpr(const AstType *type, UnaryOpcode opcode, bool postfix, SourceLocation location,
            ExprNode *operand);
  SourceLocation location() const override { return operatorLocation_; }
  SourceRange extent(const ExtentResolver &resolver) const override;
  using ExprNode::extent;
  UnaryOpcode opcode() const { return opcode_; }
  bool isPostfix() const { return postfix_; }
  SourceLocation operatorLocation() const { return operatorLocation_; }
  // The qualified call is needed because this accessor hides the inherited operand(unsigned).
  // CastExpr and NamedCastExpr do the same for the same reason.
  ExprNode *operand() const { return FixedArityExpr::operand(0); }
  static bool classof(const AstNode *node) { return node->kind() == NodeUnaryExpr; }

private:
  UnaryOpcode opcode_;
  bool postfix_;
  SourceLocation operatorLocation_;
};

// Covers arithmetic, comparison, the comma and assignment alike; isAssignmentOpcode on opcode()
// tells assignments from the rest.
class BinaryExpr : public FixedArityExpr<2> {
public:
  // The result type and the operand type are separate because they can differ: comparing two
  // floats is done in float but yields a bool.
  BinaryExpr(const AstType *type, const AstType *operandType, BinaryOpcode opcode,
             SourceLocation location, ExprNode *lhs, ExprNode *rhs);
  SourceLocation location() const override { return operatorLocation_; }
  SourceRange extent(const ExtentResolver &resolver) const override;
  using ExprNode::extent;
  BinaryOpcode opcode() const { return opcode_; }
  // The type both operands are brought to.
  const AstType *operandType() const { return operandType_; }
  SourceLocation operatorLocation() const { return operatorLocation_; }
  ExprNode *lhs() const { return operand(0); }
  ExprNode *rhs() const { return operand(1); }
  static bool classof(const AstNode *node) { return node->kind() == NodeBinaryExpr; }

private:
  BinaryOpcode opcode_;
  const AstType *operandType_;
  SourceLocation operatorLocation_;
};

// The three operands are also the children, in source order: condition, true branch, false branch.
class ConditionalExpr : public FixedArityExpr<3> {
public:
  ConditionalExpr(const AstType *type, SourceLocation question, SourceLocation colon,
                  ExprNode *condition, ExprNode *whenTrue, ExprNode *whenFalse);
  SourceLocation location() const override { return questionLocation_; }
  SourceRange extent(const ExtentResolver &resolver) const override;
  using ExprNode::extent;
  SourceLocation questionLocation() const { return questionLocation_; }
  SourceLocation colonLocation() const { return colonLocation_; }
  ExprNode *condition() const { return operand(0); }
  ExprNode *whenTrue() const { return operand(1); }
  ExprNode *whenFalse() const { return operand(2); }
  static bool classof(const AstNode *node) { return node->kind() == NodeConditionalExpr; }

private:
  SourceLocation questionLocation_;
  SourceLocation colonLocation_;
};

// The base is the only child; the member's declaration is reached through member() and is not part
// of a walk over children().
class MemberExpr : public FixedArityExpr<1> {
public:
  // The member is a field or, for a method call's callee, a function.
  MemberExpr(const AstType *type, ExprNode *base, SourceLocation location,
             SourceLocation nameLocation, DeclNode *member);
  SourceLocation location() const override { return location_; }
  SourceRange extent(const ExtentResolver &resolver) const override;
  using ExprNode::extent;
  ExprNode *base() const { return operand(0); }
  SourceLocation nameLocation() const { return nameLocation_; }
  DeclNode *member() const { return member_; }
  // Null when the member is a method.
  FieldDecl *field() const;
  static bool classof(const AstNode *node) { return node->kind() == NodeMemberExpr; }

private:
  // Messages point at location_, while nameLocation_ marks the member's name and ends the extent.
  SourceLocation location_;
  SourceLocation nameLocation_;
  DeclNode *member_;
};

class SwizzleExpr : public FixedArityExpr<1> {
public:
  // Marks an empty slot, so it cannot serve as a component value itself.
  static constexpr uint8_t kUnused = 255;

  // Components past the last used one are kUnused.
  SwizzleExpr(ExprNode *base, const uint8_t components[4], SourceLocation nameLocation,
              SourceLocation location, uint8_t matrixForm);
  SourceLocation location() const override { return location_; }
  SourceRange extent(const ExtentResolver &resolver) const override;
  using ExprNode::extent;
  ExprNode *base() const { return operand(0); }
  const uint8_t *components() const { return components_; }
  // Counts up to the first kUnused entry, so the result lies between 0 and 4.
  unsigned componentCount() const;
  SourceLocation nameLocation() const { return nameLocation_; }
  // 0 for a vector swizzle, else the matrix element form.
  uint8_t matrixForm() const { return matrixForm_; }
  bool isAssigned() const { return assigned_; }
  // Whether no used component repeats, as an assignment target needs.
  bool hasDistinctComponents() const;
  // Marking a swizzle with repeated components is internal error 1.
  void setAssigned(bool flag);
  static bool classof(const AstNode *node) { return node->kind() == NodeSwizzleExpr; }

private:
  // Always four entries, whatever the length of the swizzle; readers should stop at
  // componentCount().
  uint8_t components_[4];
  SourceLocation nameLocation_;
  SourceLocation location_;
  uint8_t matrixForm_;
  // Changed only through setAssigned, which is what guarantees that a marked swizzle has no
  // repeated component.
  bool assigned_ = false;
};

// The built-in "length" property of an array.
class LengthExpr : public FixedArityExpr<1> {
public:
  static constexpr uint32_t kLengthProperty = 1;

  // The type is passed in because the node has no access to the context; createLengthExpr supplies
  // unsigned int. As in SwizzleExpr, the name location comes before the general location.
  LengthExpr(const AstType *unsignedIntType, uint32_t property, ExprNode *object,
             SourceLocation nameLocation, SourceLocation location);
  SourceLocation location() const override { return location_; }
  SourceRange extent(const ExtentResolver &resolver) const override;
  using ExprNode::extent;
  uint32_t property() const { return property_; }
  ExprNode *object() const { return operand(0); }
  SourceLocation nameLocation() const { return nameLocation_; }
  static bool classof(const AstNode *node) { return node->kind() == NodeLengthExpr; }

private:
  uint32_t property_;
  SourceLocation nameLocation_;
  SourceLocation location_;
};

// The parenthesised form of a cast, "(T)x". The target is type(); typeLocation() only says where
// it was written.
class CastExpr : public FixedArityExpr<1> {
public:
  CastExpr(const AstType *type, SourceLocation open, SourceLocation close,
           SourceLocation typeLocation, ExprNode *operand);
  SourceLocation location() const override { return openLocation_; }
  SourceRange extent(const ExtentResolver &resolver) const override;
  using ExprNode::extent;
  SourceLocation openLocation() const { return openLocation_; }
  SourceLocation closeLocation() const { return closeLocation_; }
  SourceLocation typeLocation() const { return typeLocation_; }
  ExprNode *operand() const { return FixedArityExpr::operand(0); }
  static bool classof(const AstNode *node) { return node->kind() == NodeCastExpr; }

private:
  SourceLocation openLocation_;
  SourceLocation closeLocation_;
  SourceLocation typeLocation_;
};

// static_cast<T>(x) and bit_cast<T>(x).
class NamedCastExpr : public FixedArityExpr<1> {
public:
  // Six locations of the same type would be easy to mix up as separate parameters, so they travel
  // as named fields. The extent uses only keyword and close.
  struct Locations {
    SourceLocation keyword;
    SourceLocation less;
    SourceLocation type;
    SourceLocation greater;
    SourceLocation open;
    SourceLocation close;
  };

  NamedCastExpr(const AstType *type, bool isBitCast, const Locations &locations,
                SourceLocation operatorLocation, ExprNode *operand);
  // Reports the operator location, which is stored apart from the six token locations and need not
  // equal the keyword's.
  SourceLocation location() const override { return operatorLocation_; }
  SourceRange extent(const ExtentResolver &resolver) const override;
  using ExprNode::extent;
  bool isBitCast() const { return bitCast_; }
  const Locations &locations() const { return locations_; }
  ExprNode *operand() const { return FixedArityExpr::operand(0); }
  static bool classof(const AstNode *node) { return node->kind() == NodeNamedCastExpr; }

private:
  bool bitCast_;
  Locations locations_;
  SourceLocation operatorLocation_;
};

// The opening bracket serves as the node's location, while its extent starts with the base
// expression.
class SubscriptExpr : public FixedArityExpr<2> {
public:
  SubscriptExpr(const AstType *type, SourceLocation open, SourceLocation close, ExprNode *base,
                ExprNode *index);
  SourceLocation location() const override { return openLocation_; }
  SourceRange extent(const ExtentResolver &resolver) const override;
  using ExprNode::extent;
  SourceLocation openLocation() const { return openLocation_; }
  SourceLocation closeLocation() const { return closeLocation_; }
  // The base is child 0 and the index child 1. Only the base is followed when looking for the
  // variable behind an l-value.
  ExprNode *base() const { return operand(0); }
  ExprNode *index() const { return operand(1); }
  static bool classof(const AstNode *node) { return node->kind() == NodeSubscriptExpr; }

private:
  SourceLocation openLocation_;
  SourceLocation closeLocation_;
};

// Initializer lists, constructors and calls: one allocation holding the
// separator locations, the argument types and the argument pointers right
// before the node.
class VariadicExpr : public ExprNode {
public:
  unsigned childCount() const override { return count_; }
  // Hands out the array in front of the node directly. Without arguments the pointer is not null
  // but equals the node's own address, so it must not be read unless childCount() is above 0.
  AstNode *const *children() const override { return arguments(); }
  SourceRange extent(const ExtentResolver &resolver) const override;
  using ExprNode::extent;

  unsigned argumentCount() const { return count_; }
  ExprNode *argument(unsigned index) const;
  // Starts as the type the argument had when the node was built and changes only through
  // setArgumentType, so it can differ from argument(index)->type(). An index at or past the count
  // is an internal error.
  const AstType *argumentType(unsigned index) const;
  // Hides the function of the same name in ExprNode, which forwards here after its cast.
  void setArgumentType(unsigned index, const AstType *type);
  // The location of the ',' after argument `index`.
  SourceLocation separatorLocation(unsigned index) const;
  SourceLocation openLocation() const { return openLocation_; }
  SourceLocation closeLocation() const { return closeLocation_; }

  static bool classof(const AstNode *node) {
    // Relies on the kinds of the three derived classes being adjacent, from initializer list to
    // call. A new variable-arity kind has to be placed between those two.
    return node->kind() >= NodeInitListExpr && node->kind() <= NodeCallExpr;
  }

  // Bytes to reserve in front of a node with `count` arguments.
  static size_t prefixSize(unsigned count);

protected:
  // The prefix must already hold the arguments; see prefixSize.
  VariadicExpr(NodeKind kind, const AstType *type, unsigned count, SourceLocation open,
               SourceLocation close);

private:
  // These four compute addresses from this and count_ and check nothing; the public accessors do
  // the index checks. They give valid results only for nodes placed behind a prefix, so a node on
  // the stack or a copy made elsewhere would read foreign memory.
  AstNode *const *arguments() const;
  AstNode **mutableArguments() const;
  const AstType **argumentTypes() const;
  SourceLocation *separators() const;

  // Needs access because it writes all three arrays, while the class itself offers only a setter
  // for the argument types.
  friend VariadicExpr *fillVariadic(VariadicExpr *, ExprNode *const *, const SourceLocation *);

  // Fixed for the life of the node. The positions of the arrays are calculated from it, so
  // changing it would shift them all.
  uint32_t count_;
  SourceLocation openLocation_;
  SourceLocation closeLocation_;
};

// The simplest of the variable-arity nodes, with nothing beyond the shared arrays. Its opening
// token doubles as its location and as the start of its extent.
class InitListExpr : public VariadicExpr {
public:
  InitListExpr(const AstType *type, unsigned count, SourceLocation open, SourceLocation close)
      : VariadicExpr(NodeInitListExpr, type, count, open, close) {}
  SourceLocation location() const override { return openLocation(); }
  static bool classof(const AstNode *node) { return node->kind() == NodeInitListExpr; }
};

class ConstructorExpr : public VariadicExpr {
public:
  ConstructorExpr(const AstType *type, unsigned count, SourceLocation open, SourceLocation close,
                  SourceLocation typeLocation)
      : VariadicExpr(NodeConstructorExpr, type, count, open, close), typeLocation_(typeLocation) {}
  // Because VariadicExpr::extent starts at location(), returning the type's position here also
  // puts the type name into the range.
  SourceLocation location() const override { return typeLocation_; }
  SourceLocation typeLocation() const { return typeLocation_; }
  static bool classof(const AstNode *node) { return node->kind() == NodeConstructorExpr; }

private:
  SourceLocation typeLocation_;
};

class CallExpr : public VariadicExpr {
public:
  // Checks the object but neither the callee nor the result type. Since it has to be placed behind
  // a prefix, build calls with createCallExpr.
  CallExpr(const AstType *type, unsigned count, SourceLocation open, SourceLocation close,
           FunctionLikeDecl *callee, const AstType *resultFormatType, ExprNode *object,
           SourceLocation nameLocation);
  SourceLocation location() const override { return nameLocation_; }
  // Overridden because the shared version starts at location(), the name, and would leave out the
  // object of a method call.
  SourceRange extent(const ExtentResolver &resolver) const override;
  using ExprNode::extent;
  FunctionLikeDecl *callee() const { return callee_; }
  // A texture query's result format, or null.
  const AstType *resultFormatType() const { return resultFormatType_; }
  // The base of a call named through a member access, or null.
  ExprNode *object() const { return object_; }
  SourceLocation nameLocation() const { return nameLocation_; }
  static bool classof(const AstNode *node) { return node->kind() == NodeCallExpr; }

private:
  FunctionLikeDecl *callee_;
  const AstType *resultFormatType_;
  // Kept beside the argument array, so children() and childCount() do not include it. Code that
  // walks a call must visit object() separately.
  ExprNode *object_;
  SourceLocation nameLocation_;
};

// Follows parentheses, subscripts, member accesses, swizzles and casts down
// to the variable an l-value names; null when something else is met.
const DeclRefExpr *lvalueRoot(const ExprNode *expr);

// Factories: nodes come from the context's arena. Missing operands are
// internal error 1.
NameRefExpr *createNameRefExpr(ASTContext &context, const IdentifierInfo *name,
                               SourceLocation location);
// Needs no type argument, as the declaration supplies it.
DeclRefExpr *createDeclRefExpr(ASTContext &context, DeclNode *decl, SourceLocation location);
FunctionRefExpr *createFunctionRefExpr(ASTContext &context, FunctionLikeDecl *first,
                                       SourceLocation location);
CharLiteralExpr *createCharLiteralExpr(ASTContext &context, SourceLocation location,
                                       uint32_t value);
StringLiteralExpr *createStringLiteralExpr(ASTContext &context, SourceLocation location,
                                           const char *text);
BoolLiteralExpr *createBoolLiteralExpr(ASTContext &context, SourceLocation location, bool value);
// The type is passed in and must not be null, unlike for character, string and boolean literals,
// whose types come from the context.
IntLiteralExpr *createIntLiteralExpr(ASTContext &context, const AstType *type,
                                     SourceLocation location, uint32_t literalFlags,
                                     FixedInt value);
FloatLiteralExpr *createFloatLiteralExpr(ASTContext &context, const AstType *type,
                                         SourceLocation location, uint32_t literalFlags,
                                         ConstantValue value);
ParenExpr *createParenExpr(ASTContext &context, SourceLocation open, SourceLocation close,
                           ExprNode *inner);
UnaryExpr *createUnaryExpr(ASTContext &context, const AstType *type, UnaryOpcode opcode,
                           bool postfix, SourceLocation location, ExprNode *operand);
// Expects finished types; nothing here derives the result from the operands.
BinaryExpr *createBinaryExpr(ASTContext &context, const AstType *type, const AstType *operandType,
                             BinaryOpcode opcode, SourceLocation location, ExprNode *lhs,
                             ExprNode *rhs);
ConditionalExpr *createConditionalExpr(ASTContext &context, const AstType *type,
                                       SourceLocation question, SourceLocation colon,
                                       ExprNode *condition, ExprNode *whenTrue,
                                       ExprNode *whenFalse);
MemberExpr *createMemberExpr(ASTContext &context, const AstType *type, ExprNode *base,
                             SourceLocation location, SourceLocation nameLocation,
                             DeclNode *member);
// The analyser sets the type afterwards.
SwizzleExpr *createSwizzleExpr(ASTContext &context, ExprNode *base, const uint8_t components[4],
                               SourceLocation nameLocation, SourceLocation location,
                               uint8_t matrixForm);
LengthExpr *createLengthExpr(ASTContext &context, uint32_t property, ExprNode *object,
                             SourceLocation nameLocation, SourceLocation location);
CastExpr *createCastExpr(ASTContext &context, const AstType *type, SourceLocation open,
                         SourceLocation close, SourceLocation typeLocation, ExprNode *operand);
NamedCastExpr *createNamedCastExpr(ASTContext &context, const AstType *type, bool isBitCast,
                                   const NamedCastExpr::Locations &locations,
                                   SourceLocation operatorLocation, ExprNode *operand);
SubscriptExpr *createSubscriptExpr(ASTContext &context, const AstType *type, SourceLocation open,
                                   SourceLocation close, ExprNode *base, ExprNode *index);
// `separators` holds count - 1 locations (may be null for none known).
InitListExpr *createInitListExpr(ASTContext &context, const AstType *type, SourceLocation open,
                                 ExprNode *const *items, const SourceLocation *separators,
                                 unsigned count, SourceLocation close);
// Follows the rules for separators given above. The arguments array may be null only when count is
// 0.
ConstructorExpr *createConstructorExpr(ASTContext &context, const AstType *type,
                                       SourceLocation typeLocation, SourceLocation open,
                                       ExprNode *const *arguments, const SourceLocation *separators,
                                       unsigned count, SourceLocation close);
// A non-null object must have a struct type (internal error 1).
CallExpr *createCallExpr(ASTContext &context, const AstType *type, FunctionLikeDecl *callee,
                         SourceLocation nameLocation, SourceLocation open,
                         ExprNode *const *arguments, const SourceLocation *separators,
                         unsigned count, SourceLocation close, const AstType *resultFormatType,
                         ExprNode *object);
// Takes its type from the context, so only the three token locations are needed.
SamplerStateExpr *createSamplerStateExpr(ASTContext &context, SourceLocation keyword,
                                         SourceLocation open, SourceLocation close);

} // namespace shadelint
