/*
 * Gives out one AstType object for each distinct set of field values, so callers can compare types
 * by pointer. A request is range-checked, packed or hashed into a 32-bit key, and passed to
 * unique(), which searches the map for that kind of type and makes the type in the ASTContext when
 * the search finds none. The key only says where the search starts; the match callback decides
 * identity. Unqualified scalars and vectors are also held in small arrays that bypass the maps. A
 * field added to a type must go into its match callback, or different types would be merged.
 */
#include "ast/TypeContext.h"

#include "ast/ASTContext.h"
#include "ast/ExprNode.h"
#include "support/FatalError.h"
#include "support/Fletcher32.h"

#include <cstdint>

namespace shadelint {

namespace {

void requireQualifier(TypeQualifier qualifier) {
  if (qualifier != QualifierNone && qualifier != QualifierConst)
    internalError(FatalInternal);
}

// Besides rejecting bad requests, this bound keeps kind usable as an index into plainScalars_ and
// plainVectors_, which have kScalarKindCount entries.
void requireScalarKind(ScalarKind kind) {
  if (kind == ScalarInvalid || kind >= kScalarKindCount)
    internalError(FatalInternal);
}

// Mixes in both halves of the address, low word first. The seed lets calls be chained, so that a
// key can depend on several fields. With 32-bit pointers the high word is simply zero.
uint32_t hashPointer(const void *pointer, uint32_t seed) {
  auto bits = uint64_t(reinterpret_cast<uintptr_t>(pointer));
  return hashWord(uint32_t(bits >> 32), hashWord(uint32_t(bits), seed));
}

} // namespace

TypeContext::TypeContext(ASTContext &context) : context_(context) {
  // These two types have a single instance each, so they are made once here and need no map or
  // key.
  samplerState_ = context_.make<AstPlainType>(TypeSamplerState, QualifierNone);
  functionReference_ = context_.make<AstPlainType>(TypeFunctionReference, QualifierNone);
}

// Equal requests find their type under the first key that held it; a key
// taken by another type sends the search on to the next key.
template <typename T, typename Matches, typename Make>
const T *TypeContext::unique(TypeMap &map, uint32_t key, Matches matches, Make make) {
  // The key is a starting point, not an identity: if a different type holds key 700, the search
  // tries 701, 702 and so on until it meets a match or a gap. This relies on entries staying in
  // the map. Erasing one would open a gap in front of types stored further on, and the next
  // request for such a type would make a second object.
  for (;; ++key) {
    auto found = map.find(key);
    if (found == map.end()) {
      const T *type = make();
      map.emplace(key, type);
      return type;
    }
    // The cast is valid because each map is only ever used with one T. Declared and plain arrays
    // share AstArrayType but have separate maps.
    if (matches(*static_cast<const T *>(found->second)))
      return static_cast<const T *>(found->second);
  }
}

uint32_t TypeContext::scalarKey(ScalarKind kind, TypeQualifier qualifier) {
  // The qualifier takes the low 8 bits and the kind the bits above: kind 3 with qualifier value 1
  // gives 3 * 256 + 1 = 769.
  return uint32_t(kind) * 256 + qualifier;
}

uint32_t TypeContext::vectorKey(ScalarKind kind, unsigned count, TypeQualifier qualifier) {
  // Keeps count * 65536 within 32 bits. The limit is wider than the 2 to 4 that getVector accepts,
  // as this function is public and can be called by itself.
  if (count >= 256)
    internalError(FatalInternal);
  return count * 65536 + uint32_t(kind) * 256 + qualifier;
}

uint32_t TypeContext::matrixKey(ScalarKind kind, unsigned rows, unsigned columns,
                                MatrixLayout layout, TypeQualifier qualifier) {
  // Rows and columns have four bits each, so a larger value would spill into the neighbouring
  // field. For example layout 1, 4 columns, 3 rows, kind 2 and qualifier 0 pack to 0x01430200.
  if (rows > 4 || columns > 4 || layout > 4)
    internalError(FatalInternal);
  return uint32_t(layout) << 24 | columns << 20 | rows << 16 | uint32_t(kind) << 8 | qualifier;
}

uint32_t TypeContext::samplerKey(SamplerKind kind, const SamplerStateExpr *state,
                                 TypeQualifier qualifier) {
  // A pointer does not fit beside the other fields, so this key is a hash and two different
  // samplers may share it; unique() then separates them by comparing the fields.
  return hashWord(qualifier, hashPointer(state, hashWord(kind, 0)));
}

uint32_t TypeContext::textureKey(TextureKind kind, TypeQualifier qualifier) {
  return uint32_t(kind) * 256 + qualifier;
}

uint32_t TypeContext::structKey(const StructDecl *decl, TypeQualifier qualifier) {
  return hashWord(qualifier, hashPointer(decl, 0));
}

uint32_t TypeContext::typedefKey(const TypedefDecl *decl, TypeQualifier qualifier) {
  // The same formula as structKey; the two cannot clash because structs and typedefs are kept in
  // different maps.
  return hashWord(qualifier, hashPointer(decl, 0));
}

uint32_t TypeContext::declaredArrayKey(const AstType *element, bool packed,
                                       const ExprNode *sizeExpr, uint32_t size) {
  return hashWord(size, hashPointer(sizeExpr, hashWord(packed, hashPointer(element, 0))));
}

uint32_t TypeContext::arrayKey(const AstType *element, bool packed, bool hasSize, uint32_t size) {
  // The size counts only when hasSize is set. hasSize is hashed as well, so an array without a
  // size and one with an explicit size of 0 are hashed from different input.
  return hashWord(hasSize ? size : 0, hashWord(hasSize, hashWord(packed, hashPointer(element, 0))));
}

const AstScalarType *TypeContext::makeScalar(ScalarKind kind, TypeQualifier qualifier) {
  // The checks come before any use of kind as an array index below.
  requireScalarKind(kind);
  requireQualifier(qualifier);
  bool plain = qualifier == QualifierNone;
  const AstScalarType *type = unique<AstScalarType>(
      scalars_, scalarKey(kind, qualifier),
      [&](const AstScalarType &t) { return t.scalarKind() == kind && t.qualifier() == qualifier; },
      [&] { return context_.make<AstScalarType>(qualifier, kind); });
  // Fills the slot that the inline getScalar reads, so later requests for this plain scalar skip
  // the map.
  if (plain)
    plainScalars_[kind] = type;
  return type;
}

const AstVectorType *TypeContext::getVector(ScalarKind kind, unsigned count,
                                            TypeQualifier qualifier) {
  requireScalarKind(kind);
  requireQualifier(qualifier);
  if (count < 2 || count > 4)
    internalError(FatalInternal);
  bool plain = qualifier == QualifierNone;
  // The second dimension has five entries so that count 2 to 4 can index it directly; slots 0 and
  // 1 stay unused. The checks above keep both indexes in range.
  if (plain && plainVectors_[kind][count])
    return plainVectors_[kind][count];
  const AstVectorType *type = unique<AstVectorType>(
      vectors_, vectorKey(kind, count, qualifier),
      [&](const AstVectorType &t) {
        return t.scalarKind() == kind && t.count() == count && t.qualifier() == qualifier;
      },
      [&] { return context_.make<AstVectorType>(qualifier, kind, uint8_t(count)); });
  if (plain)
    plainVectors_[kind][count] = type;
  return type;
}

const AstType *TypeContext::getVectorOrScalar(ScalarKind kind, unsigned count,
                                              TypeQualifier qualifier) {
  // Only a count of 1 is special here. A count of 0 or above 4 goes on to getVector and ends in
  // its internal error.
  if (count == 1)
    return getScalar(kind, qualifier);
  return getVector(kind, count, qualifier);
}

const AstMatrixType *TypeContext::getMatrix(ScalarKind kind, unsigned rows, unsigned columns,
                                            MatrixLayout layout, TypeQualifier qualifier) {
  requireScalarKind(kind);
  requireQualifier(qualifier);
  if (rows < 1 || rows > 4 || columns < 1 || columns > 4 || layout > MatrixColumnMajor)
    internalError(FatalInternal);
  return unique<AstMatrixType>(
      matrices_, matrixKey(kind, rows, columns, layout, qualifier),
      [&](const AstMatrixType &t) {
        return t.scalarKind() == kind && t.rows() == rows && t.columns() == columns &&
               t.layout() == layout && t.qualifier() == qualifier;
      },
      [&] {
        return context_.make<AstMatrixType>(qualifier, kind, uint8_t(rows), uint8_t(columns),
                                            layout);
      });
}

const AstSamplerType *TypeContext::getSampler(SamplerKind kind, const SamplerStateExpr *state,
                                              TypeQualifier qualifier) {
  if (kind == SamplerInvalid || kind > SamplerLast)
    internalError(FatalInternal);
  requireQualifier(qualifier);
  // Remembers that the caller passed null, since state is overwritten next. The replacement has to
  // happen before the key is computed, so that all requests without a state share one key and one
  // type.
  bool defaultState = !state;
  if (!state)
    state = context_.emptySamplerState();
  return unique<AstSamplerType>(
      samplers_, samplerKey(kind, state, qualifier),
      [&](const AstSamplerType &t) {
        return t.samplerKind() == kind && t.stateExpr() == state && t.qualifier() == qualifier;
      },
      [&] { return context_.make<AstSamplerType>(qualifier, kind, state, defaultState); });
}

const AstTextureType *TypeContext::getTexture(TextureKind kind, TypeQualifier qualifier) {
  if (kind == TextureInvalid || kind > TextureRect)
    internalError(FatalInternal);
  requireQualifier(qualifier);
  return unique<AstTextureType>(
      textures_, textureKey(kind, qualifier),
      [&](const AstTextureType &t) {
        return t.textureKind() == kind && t.qualifier() == qualifier;
      },
      [&] { return context_.make<AstTextureType>(qualifier, kind); });
}

const AstStructType *TypeContext::getStruct(const StructDecl *decl, TypeQualifier qualifier) {
  requireQualifier(qualifier);
  // Identity is the declaration's address, not its contents: two declarations with the same
  // members give two types.
  return unique<AstStructType>(
      structs_, structKey(decl, qualifier),
      [&](const AstStructType &t) { return t.decl() == decl && t.qualifier() == qualifier; },
      [&] { return context_.make<AstStructType>(qualifier, decl); });
}

const AstTypedefType *TypeContext::getTypedef(const TypedefDecl *decl, TypeQualifier qualifier) {
  requireQualifier(qualifier);
  return unique<AstTypedefType>(
      typedefs_, typedefKey(decl, qualifier),
      [&](const AstTypedefType &t) { return t.decl() == decl && t.qualifier() == qualifier; },
      [&] { return context_.make<AstTypedefType>(qualifier, decl); });
}

const AstArrayType *TypeContext::getDeclaredArray(const AstType *element, bool packed,
                                                  const ExprNode *sizeExpr, uint32_t size) {
  if (!element || size < 1)
    internalError(FatalInternal);
  // The size expression's node is part of the identity, so two arrays of 4 elements written with
  // separate size expressions are different types here, while getArray gives one type for both.
  return unique<AstArrayType>(
      declaredArrays_, declaredArrayKey(element, packed, sizeExpr, size),
      [&](const AstArrayType &t) {
        return t.element() == element && t.isPacked() == packed && t.sizeExpr() == sizeExpr &&
               t.size() == size;
      },
      [&] {
        return context_.make<AstArrayType>(TypeDeclaredArray, packed, element, true, size,
                                           sizeExpr);
      });
}

const AstArrayType *TypeContext::getArray(const AstType *element, bool packed, bool hasSize,
                                          uint32_t size) {
  if (!element)
    internalError(FatalInternal);
  // Drops a meaningless size, so that an array without a size is created with 0 whatever the
  // caller passed.
  if (!hasSize)
    size = 0;
  return unique<AstArrayType>(
      arrays_, arrayKey(element, packed, hasSize, size),
      [&](const AstArrayType &t) {
        return t.element() == element && t.isPacked() == packed && t.hasSize() == hasSize &&
               (!hasSize || t.size() == size);
      },
      [&] {
        return context_.make<AstArrayType>(TypeArray, packed, element, hasSize, size, nullptr);
      });
}

const AstPlainType *TypeContext::getString(TypeQualifier qualifier) {
  requireQualifier(qualifier);
  // The qualifier itself is the key. It is the only field that varies, so different strings cannot
  // collide.
  return unique<AstPlainType>(
      strings_, qualifier, [&](const AstPlainType &t) { return t.qualifier() == qualifier; },
      [&] { return context_.make<AstPlainType>(TypeString, qualifier); });
}

} // namespace shadelint
