/*
 * Turns parsed specifiers and declarators into types and binding nodes. typeOfDeclarator gets the
 * base type from specifierType, then either wraps it in arrays or, for packed declarators, lets
 * packedArrayType fold small dimensions into a vector or matrix. The layout keyword check waits in
 * the packed case, since only the folded type tells whether a matrix results. Failure shows as a
 * null type, as hadError, or both, so callers have to look at each. bindingOfDeclarator is
 * independent of the type and reads only the declarator's semantic.
 */
#include "sema/Sema.h"

#include "ast/ASTContext.h"
#include "ast/BindingNode.h"
#include "ast/Casting.h"
#include "ast/ConstantEvaluator.h"
#include "ast/ExprNode.h"
#include "diagnostics/FrontEndMessages.h"
#include "preprocessor/BindingSemantic.h"
#include "preprocessor/IdentifierTable.h"
#include "preprocessor/TokenKinds.h"
#include "sema/DeclSpecifiers.h"
#include "support/CharBuffer.h"
#include "support/FatalError.h"

#include <cstdio>
#include <cstring>

namespace shadelint {

namespace fe = msg::fe;

namespace {

// Numeric type keywords run from void to matrix; signed and unsigned only
// qualify char through long.
constexpr unsigned kFirstScalarKeyword = KwVoid;
constexpr unsigned kLastScalarKeyword = KwMatrix;
constexpr unsigned kFirstIntegralKeyword = KwChar;
constexpr unsigned kLastIntegralKeyword = KwLong;
constexpr unsigned kLargestPackedSize = 4;

// Zero rows marks a scalar or vector: float4 has 0 rows and 4 columns, float4x4 has 4 and 4.
bool hasMatrixSizes(const DeclSpec &spec) { return spec.rows != 0; }

// The signed reading of an evaluated size, so that -1 is not 4294967295.
int64_t sizeValue(const FixedInt &value) {
  return value.isSigned() ? int64_t(value.signExtended()) : int64_t(value.value());
}

} // namespace

MatrixLayout Sema::matrixLayoutOf(const DeclSpec &spec) const {
  // An explicit keyword wins over the pack_matrix setting.
  if (spec.matrixOrder == KwColumnMajor)
    return MatrixColumnMajor;
  if (spec.matrixOrder == KwRowMajor)
    return MatrixRowMajor;
  return packMatrix() != 0 ? MatrixColumnMajor : MatrixRowMajor;
}

// Reports without failing the declaration. On a matrix, column_major draws an extension message
// while row_major passes silently; on anything else both are reported.
void Sema::checkLayoutKeyword(const DeclSpec &spec, bool isMatrix) {
  if (!spec.matrixOrder)
    return;
  if (!isMatrix)
    report(spec.matrixOrderRange, fe::MatrixOnlySpecifier)
        .addString(tokenKindName(spec.matrixOrder));
  else if (spec.matrixOrder == KwColumnMajor)
    report(spec.matrixOrderRange, fe::ColumnMajorExtension);
}

const AstType *Sema::typeFromSpecifiers(const DeclSpec &spec, const IdentifierInfo *name,
                                        SourceRange nameRange, bool &hadError) {
  return specifierType(spec, name, nameRange, hadError, true);
}

// Tries each family of type in turn and ends in an internal error if none matches, so a new type
// keyword needs a branch here. checkLayout is false when the caller will run checkLayoutKeyword
// itself on the final type; running both would report twice, or report a keyword that the folded
// matrix makes valid.
const AstType *Sema::specifierType(const DeclSpec &spec, const IdentifierInfo *name,
                                   SourceRange nameRange, bool &hadError, bool checkLayout) {
  TypeContext &types = context_.types();
  TypeQualifier qualifier = spec.typeQualifier ? QualifierConst : QualifierNone;
  unsigned kind = spec.typeKind;
  // Void stands in for the missing type so that the caller still has something to work with;
  // hadError carries the failure. Without a name there is nothing to point at, and no message is
  // given.
  if (!kind) {
    if (name)
      report(nameRange, fe::MissingTypeSpecifier).addString(name->name());
    hadError = true;
    return types.getScalar(ScalarVoid, qualifier);
  }
  // `unsigned float` is reported here, but the type is still built below and hadError stays as it
  // was.
  if (spec.signedness && (kind < kFirstIntegralKeyword || kind > kLastIntegralKeyword))
    report(spec.signednessRange, fe::RequiresDirectIntegral)
        .addString(tokenKindName(spec.signedness));
  if (checkLayout)
    checkLayoutKeyword(spec, hasMatrixSizes(spec));

  if (kind >= kFirstScalarKeyword && kind <= kLastScalarKeyword) {
    ScalarKind scalar = scalarKindOfToken(kind, spec.signedness == KwUnsigned);
    // Matrices come first because a matrix also has columns, which the vector test below would
    // accept. A column count of 0 is taken as 1.
    if (hasMatrixSizes(spec))
      return types.getMatrix(scalar, spec.rows, spec.columns ? spec.columns : 1,
                             matrixLayoutOf(spec), qualifier);
    if (spec.columns > 1)
      return types.getVector(scalar, spec.columns, qualifier);
    return types.getScalar(scalar, qualifier);
  }
  if (SamplerKind sampler = samplerKindOfToken(kind))
    return types.getSampler(sampler, nullptr, qualifier);
  if (TextureKind texture = textureKindOfToken(kind))
    return types.getTexture(texture, qualifier);
  if (kind == KwString) {
    report(spec.typeRange, fe::StringVariable);
    hadError = true;
    return nullptr;
  }
  if (kind == DeclSpec::kStructType || kind == DeclSpec::kNamedType) {
    DeclNode *decl = spec.typeDeclaration;
    // Only a typedef or struct can stand behind these two kinds; the parser must have set
    // typeDeclaration accordingly.
    if (!nodeIs<TypedefDecl>(decl) && !nodeIs<StructDecl>(decl))
      internalError(FatalInternal);
    const AstType *type = decl->type();
    // const is added on top of the declared type. Without it the declaration's own type object is
    // returned, typedef included.
    return qualifier == QualifierConst ? type->withQualifier(types, qualifier) : type;
  }
  internalError(FatalInternal);
}

// Accepts any integer, zero and negatives included; the callers enforce the lower bound of 1 so
// that their message can show the value.
bool Sema::evaluateArraySize(const ExprNode *size, int64_t &value) {
  ConstantExpressionValue result;
  if (!result.evaluate(size)) {
    reportAtExpr(size, fe::ArraySizeNotConstant);
    return false;
  }
  if (result.isReal()) {
    reportAtExpr(size, fe::ArraySizeIsFloat);
    return false;
  }
  value = sizeValue(result.asFixedInt());
  return true;
}

// An empty [] yields an array without a size, which an initializer list or array constructor can
// settle later. Null means the size was already reported.
const AstType *Sema::applyArrayDimension(const AstType *element, const ArrayDimension &dimension,
                                         bool packed) {
  if (!dimension.size)
    return context_.types().getArray(element, packed, false, 0);
  int64_t size = 0;
  if (!evaluateArraySize(dimension.size, size))
    return nullptr;
  if (size < 1) {
    reportAtExpr(dimension.size, fe::ArraySizeTooSmall).addInt(int32_t(size));
    return nullptr;
  }
  return context_.types().getDeclaredArray(element, packed, dimension.size, uint32_t(size));
}

const AstType *Sema::applyArrayDimensions(const AstType *element, Declarator &declarator,
                                          bool packed) {
  const auto &dimensions = declarator.dimensions();
  // For `float a[2][3]` the loop first builds float[3], then an array of 2 of those. Only the
  // outermost dimension, index 0, carries the packed flag. A failed dimension makes type null and
  // ends the loop.
  const AstType *type = element;
  // The innermost dimension is written last.
  for (size_t i = dimensions.size(); i-- > 0 && type;)
    type = applyArrayDimension(type, dimensions[i], packed && i == 0);
  return type;
}

// Folds a packed array into a register-sized type where possible: packed float[3] becomes a
// 3-component vector, float[3][4] a 3x4 matrix, and float4 with [3] also a 3x4 matrix. Shapes or
// sizes that do not fit stay packed arrays.
const AstType *Sema::packedArrayType(const AstType *element, Declarator &declarator) {
  const DeclSpec &spec = declarator.declSpec();
  const auto &dimensions = declarator.dimensions();
  const AstType *base = element->stripTypedefs();
  // A vector already supplies the columns, so it can take one dimension; a scalar can take two.
  bool shapeFits =
      (base->isScalar() && dimensions.size() <= 2) || (base->isVector() && dimensions.size() == 1);
  if (!shapeFits) {
    checkLayoutKeyword(spec, false);
    return applyArrayDimensions(element, declarator, true);
  }

  int64_t sizes[2] = {0, 0};
  bool fitsInRegister = true;
  for (size_t i = 0; i < dimensions.size(); ++i) {
    const ArrayDimension &dimension = dimensions[i];
    if (!dimension.size) {
      diagnostics_.reportAt(dimension.open, fe::PackedUnsizedArray);
      return nullptr;
    }
    if (!evaluateArraySize(dimension.size, sizes[i]))
      return nullptr;
    if (sizes[i] < 1) {
      reportAtExpr(dimension.size, fe::ArraySizeTooSmall).addInt(int32_t(sizes[i]));
      return nullptr;
    }
    // The loop goes on after an oversized dimension, so in [5][0] the 0 is still reported.
    if (sizes[i] > kLargestPackedSize)
      fitsInRegister = false;
  }
  if (!fitsInRegister) {
    checkLayoutKeyword(spec, false);
    return applyArrayDimensions(element, declarator, true);
  }

  TypeContext &types = context_.types();
  // The type is rebuilt from the stripped base, so its qualifier has to be carried over from the
  // element as written; otherwise const would be lost.
  auto *numeric = nodeCast<AstNumericType>(base);
  ScalarKind scalar = numeric->scalarKind();
  TypeQualifier qualifier = element->qualifier();
  // rows stays 0 for a scalar with one dimension, which selects the vector result below.
  unsigned rows = 0;
  unsigned columns = 0;
  if (base->isVector()) {
    rows = unsigned(sizes[0]);
    columns = nodeCast<AstVectorType>(base)->count();
  } else if (dimensions.size() == 2) {
    rows = unsigned(sizes[0]);
    columns = unsigned(sizes[1]);
  }
  checkLayoutKeyword(spec, rows != 0);
  if (rows != 0)
    return types.getMatrix(scalar, rows, columns, matrixLayoutOf(spec), qualifier);
  return types.getVectorOrScalar(scalar, unsigned(sizes[0]), qualifier);
}

const AstType *Sema::typeOfDeclarator(Declarator &declarator, bool &hadError) {
  const DeclSpec &spec = declarator.declSpec();
  // Packed has an effect only together with dimensions; alone it is reported at the end, and the
  // plain type is still returned with hadError set.
  bool packedArray = spec.isPacked && declarator.hasArrayDimensions();
  SourceRange nameRange{declarator.nameLocation(), 0};
  if (declarator.name())
    nameRange.length = int32_t(declarator.name()->nameLength());
  const AstType *type = specifierType(spec, declarator.name(), nameRange, hadError, !packedArray);
  if (!type)
    return nullptr;
  if (packedArray)
    return packedArrayType(type, declarator);
  if (declarator.hasArrayDimensions())
    return applyArrayDimensions(type, declarator, false);
  if (spec.isPacked) {
    report(spec.packedRange, fe::PackedNonArray);
    hadError = true;
  }
  return type;
}

// Null means either no semantic or one already reported. A subscript has to be a constant
// expression by the time it gets here, as a failed evaluation is an internal error.
const BindingNode *Sema::bindingOfDeclarator(const Declarator &declarator) {
  const IdentifierInfo *semantic = declarator.semanticName();
  if (!semantic)
    return nullptr;
  SourceLocation location = declarator.semanticLocation();

  bool hasSubscript = declarator.semanticSubscript() != nullptr;
  uint32_t subscript = 0;
  if (hasSubscript) {
    ConstantExpressionValue value;
    if (!value.evaluate(declarator.semanticSubscript()))
      internalError(FatalInternal);
    if (value.isReal()) {
      diagnostics_.reportAt(location, fe::SemanticSubscriptNotInteger);
      return nullptr;
    }
    subscript = value.asFixedInt().value();
  }

  const char *text = semantic->name();
  size_t length = semantic->nameLength();
  BindingSemantic parsed(text, text + length, declarator.registerLocation().isValid(), location,
                         diagnostics_, languageMode_);
  if (parsed.invalid)
    return nullptr;

  bool hasIndex = parsed.hasIndex;
  uint32_t index = parsed.index;
  if (hasSubscript) {
    // An index may come from the name or from the subscript, but not from both, as there would be
    // no telling which one counts.
    if (parsed.hasIndex) {
      diagnostics_.reportAt(location, fe::SemanticIndexAndSubscript);
      return nullptr;
    }
    hasIndex = true;
    index = subscript;
  }

  // Recognized semantics keep kind and index apart. Others are kept as text with the subscript
  // appended, so COLOR with [1] is stored as COLOR1, the same as if written that way.
  if (parsed.recognized)
    return createRegisterBindingNode(context_, parsed.kind, hasIndex, uint16_t(index), location);

  CharBuffer written;
  written.appendBytes(text, length);
  if (hasSubscript) {
    // A 32-bit value needs at most 10 digits and the terminator, so 16 bytes are enough. count
    // leaves out the terminator, which is therefore not appended.
    char digits[16];
    int count = std::snprintf(digits, sizeof digits, "%u", unsigned(subscript));
    written.appendBytes(digits, size_t(count));
  }
  return createSemanticBindingNode(context_, written.data(), written.length(), location);
}

} // namespace shadelint
