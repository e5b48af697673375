/*
 * Gives syntax tree tests a ready context, an identifier table and short factories for types,
 * literals and locations. GoogleTest builds a new fixture object for each test, so nodes, types
 * and names are not carried over from one test to the next.
 */
#pragma once

#include "TestSupport.h"
#include "ast/ASTContext.h"
#include "ast/DeclNode.h"
#include "ast/ExprNode.h"
#include "ast/StmtNode.h"
#include "preprocessor/IdentifierTable.h"
#include "support/CharBuffer.h"

#include "diagnostics/LanguageMode.h"
#include "support/Allocator.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

namespace shadelint::asttest {

// An AST context with a name table, and shortcuts for the types and nodes
// most tests need.
class AstFixture : public testing::Test {
protected:
  const IdentifierInfo *id(const char *name) {
    return getIdentifier(names_.main, name, name + std::strlen(name));
  }

  TypeContext &types() { return context_.types(); }
  const AstType *scalar(ScalarKind kind, TypeQualifier q = QualifierNone) {
    return types().getScalar(kind, q);
  }
  const AstType *floatType() { return scalar(ScalarFloat); }
  const AstType *intType() { return scalar(ScalarInt); }

  // Returns the text a type prints into a buffer. The print call yields the end position, and the
  // check there makes sure the text is also terminated.
  static std::string printed(const AstType *type, bool withQualifier = true) {
    CharBuffer buffer;
    size_t end = type->print(buffer, true, withQualifier);
    EXPECT_EQ(buffer[end], '\0');
    return std::string(buffer.data(), end);
  }

  // A location {1, offset}: a file location that needs no registered buffer
  // unless a test resolves it.
  static SourceLocation at(uint32_t offset) { return SourceLocation{1, offset}; }

  // The bits are always stored as 32 signed ones, whatever kind is asked for; -1 becomes
  // 0xFFFFFFFF. The kind sets only the type of the node.
  IntLiteralExpr *intLiteral(int32_t value, ScalarKind kind = ScalarInt) {
    FixedInt bits;
    bits.setSigned(32, uint32_t(value));
    return createIntLiteralExpr(context_, scalar(kind), at(0), 0, bits);
  }
  // The stored format follows the kind, and a kind other than double or half falls back to float.
  FloatLiteralExpr *floatLiteral(double value, ScalarKind kind = ScalarFloat) {
    FloatKind format = kind == ScalarDouble ? FloatKindDouble
                       : kind == ScalarHalf ? FloatKindHalf
                                            : FloatKindFloat;
    return createFloatLiteralExpr(context_, scalar(kind), at(0), 0,
                                  ConstantValue::fromDouble(format, value));
  }

  IdentifierTables names_{LanguageMode(ModeCg)};
  ASTContext context_{false};
};

} // namespace shadelint::asttest
