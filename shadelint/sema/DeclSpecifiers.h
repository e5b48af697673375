#pragma once

#include "diagnostics/SourceLocation.h"
#include "support/InlineVector.h"

#include <cstdint>

namespace shadelint {

class DeclNode;
class ExprNode;
class ParmDecl;
struct IdentifierInfo;

// The specifiers of one declaration as the parser read them: token kinds
// (0 when absent) and where each stood.
class DeclSpec {
public:
  // Kinds of `typeKind` besides the type keywords.
  static constexpr unsigned kStructType = 125; // with `typeDeclaration`
  static constexpr unsigned kNamedType = 144;  // a type-name token, with `typeDeclaration`

  unsigned argumentQualifier = 0;
  unsigned storageClass = 0;
  unsigned typeKind = 0;
  unsigned typeQualifier = 0;
  unsigned signedness = 0;
  unsigned matrixOrder = 0;
  unsigned msaaMode = 0;
  // Dimensions written in a type keyword: float4 is 0 rows, 4 columns.
  uint8_t columns = 1;
  uint8_t rows = 1;
  bool isInline = false;
  bool isPacked = false;
  bool hasRegFormat = false;
  bool hasNativeColor = false;
  bool hasNoStrip = false;
  bool invalid = false;
  bool definesStruct = false;
  DeclNode *typeDeclaration = nullptr;

  SourceRange argumentQualifierRange;
  SourceRange storageClassRange;
  SourceRange typeRange;
  SourceRange constRange;
  SourceRange inlineRange;
  SourceRange nativeColorRange;
  SourceRange msaaRange;
  SourceRange packedRange;
  SourceRange regFormatRange;
  SourceRange noStripRange;
  SourceRange signednessRange;
  SourceRange matrixOrderRange;

  void setBuiltinType(unsigned kind, uint8_t rowCount, uint8_t columnCount, SourceRange range) {
    typeKind = kind;
    rows = rowCount;
    columns = columnCount;
    typeRange = range;
  }
  void setNamedType(unsigned kind, DeclNode *decl, SourceRange range) {
    typeKind = kind;
    typeDeclaration = decl;
    typeRange = range;
  }
  bool hasType() const { return typeKind != 0; }

  // The span of every specifier that is present.
  SourceRange sourceRange() const;
};

struct ParamInfo {
  const IdentifierInfo *name = nullptr;
  SourceLocation nameLocation;
  SourceLocation commaLocation; // of the ',' after it; none for the last
  ParmDecl *declaration = nullptr;
};

struct ArrayDimension {
  SourceLocation open;
  SourceLocation close;
  ExprNode *size = nullptr; // null for []
};

// One declarator; `reset` readies it for the next of a list.
class Declarator {
public:
  Declarator(DeclSpec &declSpec, bool allowsUnnamed)
      : allowsUnnamed_(allowsUnnamed), declSpec_(&declSpec) {}

  void reset();

  bool allowsUnnamed() const { return allowsUnnamed_; }
  bool isFunction() const { return isFunction_; }
  bool hasArrayDimensions() const { return !dimensions_.empty(); }
  bool invalid() const { return invalid_; }
  void setInvalid() { invalid_ = true; }
  DeclSpec &declSpec() const { return *declSpec_; }
  // For a declarator kept past its specifiers' scope, with a copy of them.
  void rebind(DeclSpec &declSpec) { declSpec_ = &declSpec; }

  // A second name is internal error 1.
  void setName(const IdentifierInfo *name, SourceLocation location);
  void setUnnamed() {}
  const IdentifierInfo *name() const { return name_; }
  SourceLocation nameLocation() const { return nameLocation_; }
  DeclNode *qualifyingScope() const { return qualifyingScope_; }
  void setQualifyingScope(DeclNode *scope) { qualifyingScope_ = scope; }

  // A second semantic is internal error 1. A register location marks the
  // register(...) form.
  void setSemantic(const IdentifierInfo *name, SourceLocation location,
                   SourceLocation registerLocation);
  void setSemanticWithSubscript(const IdentifierInfo *name, SourceLocation location,
                                ExprNode *subscript);
  const IdentifierInfo *semanticName() const { return semanticName_; }
  SourceLocation semanticLocation() const { return semanticLocation_; }
  SourceLocation registerLocation() const { return registerLocation_; }
  ExprNode *semanticSubscript() const { return semanticSubscript_; }

  void beginParameters(SourceLocation open);
  // Internal error 1 without beginParameters.
  void endParameters(SourceLocation close);
  void addParameter(const ParamInfo &parameter) { parameters_.pushBack(parameter); }
  SourceLocation paramsBegin() const { return paramsBegin_; }
  SourceLocation paramsEnd() const { return paramsEnd_; }
  const InlineVector<ParamInfo, 4> &parameters() const { return parameters_; }

  // Internal error 1 on a declarator without parameter list.
  void markHasBody();
  bool hasBody() const { return hasBody_; }

  void addDimension(const ArrayDimension &dimension) { dimensions_.pushBack(dimension); }
  const InlineVector<ArrayDimension, 2> &dimensions() const { return dimensions_; }

private:
  bool allowsUnnamed_;
  bool isFunction_ = false;
  bool invalid_ = false;
  bool parametersOpen_ = false;
  bool hasSemantic_ = false;
  bool hasBody_ = false;
  SourceLocation nameLocation_;
  const IdentifierInfo *name_ = nullptr;
  DeclSpec *declSpec_;
  DeclNode *qualifyingScope_ = nullptr;
  const IdentifierInfo *semanticName_ = nullptr;
  SourceLocation semanticLocation_;
  SourceLocation registerLocation_;
  ExprNode *semanticSubscript_ = nullptr;
  SourceLocation paramsBegin_;
  SourceLocation paramsEnd_;
  InlineVector<ParamInfo, 4> parameters_;
  InlineVector<ArrayDimension, 2> dimensions_;
};

// The items of an initializer or argument list and the ',' after each.
class ExpressionList {
public:
  void add(ExprNode *item) { items_.pushBack(item); }
  void add(ExprNode *item, SourceLocation comma) {
    items_.pushBack(item);
    commas_.pushBack(comma);
  }
  unsigned size() const { return unsigned(items_.size()); }
  unsigned commaCount() const { return unsigned(commas_.size()); }
  ExprNode *const *items() const { return items_.data(); }
  // The commas: one fewer than the items, or as many after a trailing ','
  // (internal error 1 otherwise).
  const SourceLocation *commas() const;

private:
  InlineVector<ExprNode *, 8> items_;
  InlineVector<SourceLocation, 8> commas_;
};

} // namespace shadelint
