#pragma once

#include <cstddef>
#include <cstdint>

namespace shadelint {

class CharBuffer;
class ExprNode;
class SamplerStateExpr;
class StructDecl;
class TypeContext;
class TypedefDecl;

// The kind byte that starts every front-end type; kinds 12 and above are
// invalid.
enum AstTypeKind : uint8_t {
  TypeScalar = 0,
  TypeVector = 1,
  TypeMatrix = 2,
  TypeDeclaredArray = 3, // sized by a constant expression of a declarator
  TypeArray = 4,         // unsized, or sized without a declarator expression
  TypeSampler = 5,
  TypeSamplerState = 6,
  TypeTexture = 7,
  TypeFunctionReference = 8,
  TypeTypedef = 9,
  TypeStruct = 10,
  TypeString = 11,
};

enum TypeQualifier : uint8_t {
  QualifierInvalid = 0,
  QualifierNone = 1,
  QualifierConst = 2,
};

enum ScalarKind : uint8_t {
  ScalarInvalid = 0,
  ScalarVoid = 1,
  ScalarBool = 2,
  ScalarChar = 3,
  ScalarShort = 4,
  ScalarInt = 5,
  ScalarCint = 6,
  ScalarLong = 7,
  ScalarUnsignedChar = 8,
  ScalarUnsignedShort = 9,
  ScalarUnsignedInt = 10,
  ScalarUnsignedCint = 11,
  ScalarUnsignedLong = 12,
  ScalarDword = 13,
  ScalarFixed = 14,
  ScalarHalf = 15,
  ScalarFloat = 16,
  ScalarCfloat = 17,
  ScalarDouble = 18,
};
constexpr unsigned kScalarKindCount = 19;

// The sampler keyword's token kind minus 76: ten dimensions of float
// samplers, then the same ten with integer and with unsigned results.
enum SamplerKind : uint8_t {
  SamplerInvalid = 0,
  SamplerGeneric = 1,
  Sampler1D = 2,
  Sampler1DArray = 3,
  Sampler2D = 4,
  Sampler2DArray = 5,
  Sampler3D = 6,
  SamplerCube = 7,
  SamplerCubeArray = 8,
  SamplerRect = 9,
  SamplerBuffer = 10,
  SamplerLastFloat = 10,
  SamplerLast = 30,
};

// The texture keyword's token kind minus 106.
enum TextureKind : uint8_t {
  TextureInvalid = 0,
  TextureGeneric = 1,
  Texture1D = 2,
  Texture2D = 3,
  Texture3D = 4,
  TextureCube = 5,
  TextureRect = 6,
};

enum MatrixLayout : uint8_t {
  MatrixRowMajor = 0,
  MatrixColumnMajor = 1,
};

// How AstType::compare treats arrays whose size is not known.
enum TypeCompareMode : uint8_t {
  CompareExact = 0,      // unsized only matches unsized
  CompareParameters = 1, // either side may be unsized
  CompareAssignable = 2, // the second side may be unsized
};

// Scalar, sampler and texture kinds from their keyword tokens; 0 for other
// tokens. The unsigned flag only matters for char, short, int, cint and long.
ScalarKind scalarKindOfToken(unsigned tokenKind, bool isUnsigned);
SamplerKind samplerKindOfToken(unsigned tokenKind);
TextureKind textureKindOfToken(unsigned tokenKind);
TypeQualifier qualifierOfToken(unsigned tokenKind); // 0 (no token) gives none
// The unsigned kind of a signed integer kind (char..long); others unchanged.
ScalarKind unsignedScalarKind(ScalarKind kind);
const char *scalarKindName(ScalarKind kind); // "<invalid>" for 0

// Samplers of one dimension: d, d + 10 and d + 20.
unsigned samplerDimension(SamplerKind kind);
SamplerKind floatSamplerKind(SamplerKind kind);
SamplerKind integerSamplerKind(SamplerKind kind);
SamplerKind unsignedSamplerKind(SamplerKind kind);

class AstNumericType;
class AstArrayType;

// A front-end type: an arena record uniqued by the TypeContext, so equal
// requests give one pointer. Types are immutable.
class AstType {
public:
  AstTypeKind kind() const { return kind_; }
  TypeQualifier qualifier() const { return qualifier_; }

  bool isScalar() const { return kind_ == TypeScalar; }
  bool isVector() const { return kind_ == TypeVector; }
  bool isMatrix() const { return kind_ == TypeMatrix; }
  bool isNumeric() const { return kind_ <= TypeMatrix; }
  bool isArray() const { return kind_ == TypeDeclaredArray || kind_ == TypeArray; }
  bool isSampler() const { return kind_ == TypeSampler; }
  bool isTexture() const { return kind_ == TypeTexture; }
  bool isTypedef() const { return kind_ == TypeTypedef; }
  bool isStruct() const { return kind_ == TypeStruct; }
  bool isString() const { return kind_ == TypeString; }
  bool isFloatSampler() const;

  // Null for a null type or another kind.
  const AstNumericType *asNumeric() const;
  const AstArrayType *asArray() const;

  // Follows typedefs to the type they name. Asked of nearly every operand,
  // and most types are no typedef: inline.
  const AstType *stripTypedefs() const { return kind_ == TypeTypedef ? typedefTarget() : this; }
  // Scalar 1, vector its count, matrix rows times columns.
  unsigned componentCount() const;
  // Const itself, or a typedef whose chain of typedefs reaches a const type.
  bool isConst() const {
    return qualifier_ == QualifierConst || (kind_ == TypeTypedef && typedefChainIsConst());
  }
  // Whether the type, an array's element or any struct member has the kind.
  bool containsKind(AstTypeKind kind) const;
  // Unsized arrays and samplers (also inside sized arrays and structs) make a
  // callee's code depend on its call site.
  bool needsCallSiteBinding() const;
  // The scalar kind's name of a scalar, vector or matrix.
  const char *scalarName() const;

  bool compare(const AstType *other, TypeCompareMode mode) const;
  bool typesEqual(const AstType *other) const { return compare(other, CompareExact); }
  bool parameterTypesMatch(const AstType *other) const { return compare(other, CompareParameters); }
  bool assignableArrayTypes(const AstType *other) const {
    return compare(other, CompareAssignable);
  }

  const AstType *withQualifier(TypeContext &types, TypeQualifier qualifier) const;

  // Appends the source-language form and a NUL that counts in the buffer;
  // returns the NUL's position, so that callers step back over it to append.
  size_t print(CharBuffer &buffer, bool reset, bool withQualifier) const;

  static bool classof(const AstType *) { return true; }

protected:
  AstType(AstTypeKind kind, TypeQualifier qualifier) : kind_(kind), qualifier_(qualifier) {}

private:
  void printForm(CharBuffer &buffer) const;
  const AstType *typedefTarget() const;
  bool typedefChainIsConst() const;

  AstTypeKind kind_;
  TypeQualifier qualifier_;
};

// Scalars, vectors and matrices.
class AstNumericType : public AstType {
public:
  ScalarKind scalarKind() const { return scalarKind_; }
  static bool classof(const AstType *type) { return type->isNumeric(); }

protected:
  AstNumericType(AstTypeKind kind, TypeQualifier qualifier, ScalarKind scalarKind)
      : AstType(kind, qualifier), scalarKind_(scalarKind) {}

private:
  ScalarKind scalarKind_;
};

class AstScalarType : public AstNumericType {
public:
  AstScalarType(TypeQualifier qualifier, ScalarKind scalarKind)
      : AstNumericType(TypeScalar, qualifier, scalarKind) {}
  static bool classof(const AstType *type) { return type->kind() == TypeScalar; }
};

class AstVectorType : public AstNumericType {
public:
  AstVectorType(TypeQualifier qualifier, ScalarKind scalarKind, uint8_t count)
      : AstNumericType(TypeVector, qualifier, scalarKind), count_(count) {}
  unsigned count() const { return count_; }
  static bool classof(const AstType *type) { return type->kind() == TypeVector; }

private:
  uint8_t count_;
};

class AstMatrixType : public AstNumericType {
public:
  AstMatrixType(TypeQualifier qualifier, ScalarKind scalarKind, uint8_t rows, uint8_t columns,
                MatrixLayout layout)
      : AstNumericType(TypeMatrix, qualifier, scalarKind), rows_(rows), columns_(columns),
        layout_(layout) {}
  unsigned rows() const { return rows_; }
  unsigned columns() const { return columns_; }
  MatrixLayout layout() const { return layout_; }
  static bool classof(const AstType *type) { return type->kind() == TypeMatrix; }

private:
  uint8_t rows_;
  uint8_t columns_;
  MatrixLayout layout_;
};

inline const AstNumericType *AstType::asNumeric() const {
  return isNumeric() ? static_cast<const AstNumericType *>(this) : nullptr;
}

// The scalar kind of a scalar, vector or matrix type, typedefs seen through;
// invalid for a null type and every other kind.
inline ScalarKind elementKindOf(const AstType *type) {
  const AstNumericType *numeric = type ? type->stripTypedefs()->asNumeric() : nullptr;
  return numeric ? numeric->scalarKind() : ScalarInvalid;
}

// Both array kinds; arrays carry no qualifier of their own. Multi-dimensional
// arrays nest: the outer array's element is the next array.
class AstArrayType : public AstType {
public:
  AstArrayType(AstTypeKind kind, bool packed, const AstType *element, bool hasSize, uint32_t size,
               const ExprNode *sizeExpr)
      : AstType(kind, QualifierNone), hasSize_(hasSize), packed_(packed), element_(element),
        size_(size), sizeExpr_(sizeExpr) {}

  bool isDeclared() const { return kind() == TypeDeclaredArray; }
  bool hasSize() const { return hasSize_; }
  bool isPacked() const { return packed_; }
  const AstType *element() const { return element_; }
  // Internal error 1 for an unsized array.
  uint32_t size() const;
  // The declarator's size expression; null for TypeArray.
  const ExprNode *sizeExpr() const { return sizeExpr_; }
  static bool classof(const AstType *type) { return type->isArray(); }

private:
  bool hasSize_;
  bool packed_;
  const AstType *element_;
  uint32_t size_;
  const ExprNode *sizeExpr_;
};

class AstSamplerType : public AstType {
public:
  AstSamplerType(TypeQualifier qualifier, SamplerKind samplerKind,
                 const SamplerStateExpr *stateExpr, bool defaultState)
      : AstType(TypeSampler, qualifier), samplerKind_(samplerKind), defaultState_(defaultState),
        stateExpr_(stateExpr) {}
  SamplerKind samplerKind() const { return samplerKind_; }
  // The declaration's sampler_state block, or the context's shared empty one.
  const SamplerStateExpr *stateExpr() const { return stateExpr_; }
  bool hasDefaultState() const { return defaultState_; }
  static bool classof(const AstType *type) { return type->kind() == TypeSampler; }

private:
  SamplerKind samplerKind_;
  bool defaultState_;
  const SamplerStateExpr *stateExpr_;
};

class AstTextureType : public AstType {
public:
  AstTextureType(TypeQualifier qualifier, TextureKind textureKind)
      : AstType(TypeTexture, qualifier), textureKind_(textureKind) {}
  TextureKind textureKind() const { return textureKind_; }
  static bool classof(const AstType *type) { return type->kind() == TypeTexture; }

private:
  TextureKind textureKind_;
};

class AstTypedefType : public AstType {
public:
  AstTypedefType(TypeQualifier qualifier, const TypedefDecl *decl)
      : AstType(TypeTypedef, qualifier), decl_(decl) {}
  const TypedefDecl *decl() const { return decl_; }
  static bool classof(const AstType *type) { return type->kind() == TypeTypedef; }

private:
  const TypedefDecl *decl_;
};

class AstStructType : public AstType {
public:
  AstStructType(TypeQualifier qualifier, const StructDecl *decl)
      : AstType(TypeStruct, qualifier), decl_(decl) {}
  const StructDecl *decl() const { return decl_; }
  static bool classof(const AstType *type) { return type->kind() == TypeStruct; }

private:
  const StructDecl *decl_;
};

// SamplerState, FunctionReference and String: nothing but the kind and the
// qualifier.
class AstPlainType : public AstType {
public:
  AstPlainType(AstTypeKind kind, TypeQualifier qualifier) : AstType(kind, qualifier) {}
  static bool classof(const AstType *type) {
    return type->kind() == TypeSamplerState || type->kind() == TypeFunctionReference ||
           type->kind() == TypeString;
  }
};

} // namespace shadelint
