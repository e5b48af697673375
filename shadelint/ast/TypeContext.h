#pragma once

#include "ast/AstType.h"

#include <cstdint>
#include <map>

namespace shadelint {

class ASTContext;

// Hands out the unique AstType for each set of fields. Types live in the
// ASTContext's arena; the maps only index them. Invalid field values are
// internal error 1.
class TypeContext {
public:
  explicit TypeContext(ASTContext &context);
  TypeContext(const TypeContext &) = delete;
  TypeContext &operator=(const TypeContext &) = delete;

  // Checking asks for a plain scalar at nearly every expression: inline.
  const AstScalarType *getScalar(ScalarKind kind, TypeQualifier qualifier = QualifierNone) {
    if (qualifier == QualifierNone && unsigned(kind) < kScalarKindCount && plainScalars_[kind])
      return plainScalars_[kind];
    return makeScalar(kind, qualifier);
  }
  // Count 2-4.
  const AstVectorType *getVector(ScalarKind kind, unsigned count,
                                 TypeQualifier qualifier = QualifierNone);
  // What a vector type name with `count` components denotes: float1 is float.
  const AstType *getVectorOrScalar(ScalarKind kind, unsigned count,
                                   TypeQualifier qualifier = QualifierNone);
  // Rows and columns 1-4.
  const AstMatrixType *getMatrix(ScalarKind kind, unsigned rows, unsigned columns,
                                 MatrixLayout layout = MatrixRowMajor,
                                 TypeQualifier qualifier = QualifierNone);
  // A null state gives the context's shared empty sampler_state block.
  const AstSamplerType *getSampler(SamplerKind kind, const SamplerStateExpr *state,
                                   TypeQualifier qualifier = QualifierNone);
  const AstTextureType *getTexture(TextureKind kind, TypeQualifier qualifier = QualifierNone);
  const AstStructType *getStruct(const StructDecl *decl, TypeQualifier qualifier = QualifierNone);
  const AstTypedefType *getTypedef(const TypedefDecl *decl,
                                   TypeQualifier qualifier = QualifierNone);
  // Size at least 1.
  const AstArrayType *getDeclaredArray(const AstType *element, bool packed,
                                       const ExprNode *sizeExpr, uint32_t size);
  const AstArrayType *getArray(const AstType *element, bool packed, bool hasSize, uint32_t size);
  const AstPlainType *getString(TypeQualifier qualifier = QualifierNone);
  const AstPlainType *samplerStateType() const { return samplerState_; }
  const AstPlainType *functionReferenceType() const { return functionReference_; }

  // The first key each kind of type is looked up under; a taken key that
  // holds another type moves the new one to the next free key.
  static uint32_t scalarKey(ScalarKind kind, TypeQualifier qualifier);
  static uint32_t vectorKey(ScalarKind kind, unsigned count, TypeQualifier qualifier);
  static uint32_t matrixKey(ScalarKind kind, unsigned rows, unsigned columns, MatrixLayout layout,
                            TypeQualifier qualifier);
  static uint32_t samplerKey(SamplerKind kind, const SamplerStateExpr *state,
                             TypeQualifier qualifier);
  static uint32_t textureKey(TextureKind kind, TypeQualifier qualifier);
  static uint32_t structKey(const StructDecl *decl, TypeQualifier qualifier);
  static uint32_t typedefKey(const TypedefDecl *decl, TypeQualifier qualifier);
  static uint32_t declaredArrayKey(const AstType *element, bool packed, const ExprNode *sizeExpr,
                                   uint32_t size);
  static uint32_t arrayKey(const AstType *element, bool packed, bool hasSize, uint32_t size);

private:
  using TypeMap = std::map<uint32_t, const AstType *>;

  const AstScalarType *makeScalar(ScalarKind kind, TypeQualifier qualifier);

  template <typename T, typename Matches, typename Make>
  const T *unique(TypeMap &map, uint32_t key, Matches matches, Make make);

  ASTContext &context_;
  TypeMap scalars_;
  TypeMap vectors_;
  TypeMap matrices_;
  TypeMap samplers_;
  TypeMap textures_;
  TypeMap structs_;
  TypeMap typedefs_;
  TypeMap declaredArrays_;
  TypeMap arrays_;
  TypeMap strings_;
  // The unqualified scalars and vectors, which checking asks for at nearly
  // every expression, without the maps' search.
  const AstScalarType *plainScalars_[kScalarKindCount] = {};
  const AstVectorType *plainVectors_[kScalarKindCount][5] = {};
  const AstPlainType *samplerState_;
  const AstPlainType *functionReference_;
};

} // namespace shadelint
