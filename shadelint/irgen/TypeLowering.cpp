/*
 * Turns front-end types into IR types. Two switch tables map scalar and sampler kinds, and
 * lowerTypeToIR strips typedefs, branches on what is left and calls itself for array elements and
 * struct fields. A null result means an error was already reported at the caller's location, and
 * it passes up unchanged through the recursion. A kind without a case is an internal error, not a
 * diagnostic.
 */
#include "irgen/TypeLowering.h"

#include "ast/Casting.h"
#include "ast/DeclNode.h"
#include "diagnostics/FrontEndMessages.h"
#include "irgen/CompileDriver.h"
#include "support/FatalError.h"

#include <vector>

namespace shadelint {

ElementType irElementCode(ScalarKind kind) {
  switch (kind) {
  case ScalarBool:
    return ElementBool;
  case ScalarChar:
    return ElementInt8;
  case ScalarShort:
    return ElementInt16;
  case ScalarInt:
  case ScalarCint:
    return ElementInt32;
  case ScalarLong:
    return ElementInt64;
  case ScalarUnsignedChar:
    return ElementUint8;
  case ScalarUnsignedShort:
    return ElementUint16;
  case ScalarUnsignedInt:
  case ScalarUnsignedCint:
  case ScalarDword:
    return ElementUint32;
  case ScalarUnsignedLong:
    return ElementUint64;
  case ScalarFixed:
    return ElementFx10;
  case ScalarHalf:
    return ElementFp16;
  case ScalarFloat:
  case ScalarCfloat:
    return ElementFp32;
  case ScalarDouble:
    return ElementFp64;
  default:
    internalError(FatalInternal);
  }
}

SamplerDimension irSamplerDimension(SamplerKind kind) {
  switch (floatSamplerKind(kind)) {
  case SamplerGeneric:
    return SamplerDimAbstract;
  case Sampler1D:
    return SamplerDim1D;
  case Sampler1DArray:
    return SamplerDim1DArray;
  case Sampler2D:
    return SamplerDim2D;
  case Sampler2DArray:
    return SamplerDim2DArray;
  case SamplerRect:
    return SamplerDimRect;
  case SamplerCube:
    return SamplerDimCube;
  case SamplerCubeArray:
    return SamplerDimCubeArray;
  case Sampler3D:
    return SamplerDim3D;
  case SamplerBuffer:
    return SamplerDimBuf;
  default:
    internalError(FatalInternal);
  }
}

const Type *CompileDriver::lowerTypeToIR(const AstType *type, SourceLocation location) {
  if (!type)
    internalError(FatalInternal);
  type = type->stripTypedefs();
  if (!type)
    internalError(FatalInternal);
  switch (type->kind()) {
  case TypeScalar:
    // A scalar has no IR form of its own here: it becomes a vector of one element.
    return getVectorType(irElementCode(nodeCast<AstScalarType>(type)->scalarKind()), 1);
  case TypeVector: {
    const auto *vector = nodeCast<AstVectorType>(type);
    return getVectorType(irElementCode(vector->scalarKind()), vector->count());
  }
  case TypeMatrix: {
    const auto *matrix = nodeCast<AstMatrixType>(type);
    ElementType element = irElementCode(matrix->scalarKind());
    // The layout decides which dimension becomes the array. With 3 rows and 4 columns,
    // column-major gives an array of 4 vectors of 3 elements, and row-major an array of 3 vectors
    // of 4.
    if (matrix->layout() == MatrixColumnMajor)
      return getArrayType(matrix->columns(), getVectorType(element, matrix->rows()),
                          ArrayLayoutColumnMajor);
    return getArrayType(matrix->rows(), getVectorType(element, matrix->columns()),
                        ArrayLayoutRowMajor);
  }
  case TypeDeclaredArray:
  case TypeArray: {
    const auto *array = nodeCast<AstArrayType>(type);
    // This is the one place that yields null by itself; the error is reported here, so callers
    // only need to stop.
    if (!array->hasSize()) {
      reportAt(location, msg::fe::UnsizedArrayInstance);
      return nullptr;
    }
    const Type *element = lowerTypeToIR(array->element(), location);
    return element ? getArrayType(array->size(), element, ArrayLayoutPlain) : nullptr;
  }
  case TypeSampler:
    return getSamplerType(irSamplerDimension(nodeCast<AstSamplerType>(type)->samplerKind()));
  case TypeStruct: {
    const StructDecl *decl = nodeCast<AstStructType>(type)->decl();
    std::vector<const Type *> members;
    std::vector<const char *> names;
    for (DeclNode *node = decl->context().firstDecl(true); node; node = node->nextDecl(true)) {
      // Only fields take part in the layout. Other declarations in the struct's scope, such as
      // methods, are stepped over.
      const auto *field = nodeAs<FieldDecl>(node);
      if (!field)
        continue;
      names.push_back(module_->intern(field->nameText()));
      const Type *member = lowerTypeToIR(field->type(), location);
      if (!member)
        return nullptr;
      members.push_back(member);
    }
    // A struct that declares no fields, for example one with methods only, lowers to void, so
    // callers must not expect a struct type back.
    if (members.empty())
      return getVoidType();
    return getStructType(uint32_t(members.size()), members.data(), names.data());
  }
  default:
    internalError(FatalInternal);
  }
}

} // namespace shadelint
