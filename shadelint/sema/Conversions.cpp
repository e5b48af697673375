/*
 * Decides whether a value of one type can turn into another implicitly and which type two
 * arithmetic operands meet at, and builds the messages for both. checkConversion wraps
 * checkImplicitConversion, which strips typedefs, rejects types that never take part, and hands
 * the pair to a converter for samplers, structs or numbers; struct targets come back through
 * checkConversion field by field. arithmeticResultType first lets a literal adapt to the other
 * operand, then falls back on shape and conversionRank. Most checks take a quiet flag, so they can
 * serve as a plain test without a message.
 */
#include "sema/Sema.h"

#include "ast/ASTContext.h"
#include "ast/Casting.h"
#include "ast/DeclNode.h"
#include "ast/ExprNode.h"
#include "diagnostics/FrontEndMessages.h"
#include "sema/SemaLiterals.h"
#include "support/FatalError.h"

namespace shadelint {

namespace fe = msg::fe;

// The table is indexed by the kind's enum value, so a kind added or moved there needs its entry
// here in step; missing entries at the end would silently be 0. Distinct kinds may share a rank,
// as entries 5 and 6 do with 7, and a conversion between two such kinds of one shape is reported
// as needing no conversion. Kinds past the table get -1.
int conversionRank(ScalarKind kind) {
  static constexpr int kRanks[kScalarKindCount] = {-1, -1, 0,  1, 4,  7,  7,  11, 2, 5,
                                                   8,  8,  12, 9, 13, 16, 20, 20, 22};
  return kind < kScalarKindCount ? kRanks[kind] : -1;
}

namespace {

// Relies on the enum keeping the integral kinds together: a kind inserted between these two bounds
// counts as integral in the literal rules too.
bool isIntegralKind(ScalarKind kind) { return kind >= ScalarChar && kind <= ScalarDword; }

// 0 float samplers, 1 int, 2 unsigned.
unsigned samplerFamily(SamplerKind kind) { return (unsigned(kind) - 1) / SamplerLastFloat; }
// Each family spans SamplerLastFloat kinds starting at 1, and its first kind is the abstract one.
// So kind 1 and kind 1 + SamplerLastFloat both give remainder 0, while the kinds between them are
// sized.
bool isAbstractSampler(SamplerKind kind) { return (unsigned(kind) - 1) % SamplerLastFloat == 0; }

// The data members of a struct in declaration order.
const FieldDecl *nextField(const DeclNode *node) {
  // Other declarations inside the struct are skipped, so layout comparisons see data members
  // alone. A null node gives null, which ends the callers' walks.
  for (; node; node = node->nextDecl(true))
    if (auto *field = nodeAs<FieldDecl>(node))
      return field;
  return nullptr;
}
const FieldDecl *firstField(const AstStructType *type) {
  return nextField(type->decl()->context().firstDecl(true));
}
const FieldDecl *followingField(const FieldDecl *field) { return nextField(field->nextDecl(true)); }

} // namespace

// --- Messages --------------------------------------------------------------

SourceRange Sema::extentOf(const ExprNode *expr) {
  // Null operands are allowed and yield a default range, which lets the callers below pass an
  // optional expression without testing it.
  if (!expr)
    return {};
  return expr->extent(diagnostics_.sourceManager(), diagnostics_.rangeResolver());
}

// Returns a pointer into one of two member buffers, chosen by the lowest bit of the slot. A
// message naming two types has to use slots 0 and 1, because a later call with the same slot
// reuses the buffer behind the earlier pointer.
const char *Sema::typeText(const AstType *type, unsigned slot) {
  CharBuffer &buffer = typeText_[slot & 1];
  type->print(buffer, true, true);
  return buffer.data();
}

MessageBuilder Sema::report(SourceRange range, MessageId id) {
  MessageBuilder builder = diagnostics_.reportAt(range.start, id);
  builder.addRange(range);
  return builder;
}

// The expression must not be null here: when its extent is not valid, the position comes from its
// own location instead.
MessageBuilder Sema::reportAtExpr(const ExprNode *expr, MessageId id) {
  SourceRange extent = extentOf(expr);
  MessageBuilder builder =
      diagnostics_.reportAt(extent.isValid() ? extent.start : expr->location(), id);
  builder.addRange(extent);
  return builder;
}

MessageBuilder Sema::reportAtRangeAndExpr(SourceRange range, const ExprNode *expr, MessageId id) {
  MessageBuilder builder = diagnostics_.reportAt(range.start, id);
  SourceRange extent = extentOf(expr);
  // Merging two valid ranges can still fail, so the result is tested again and the plain range is
  // highlighted when there is no usable union.
  SourceRange merged = extent.isValid() ? SourceRange::merge(range, extent) : range;
  builder.addRange(merged.isValid() ? merged : range);
  return builder;
}

// The message stays positioned at the start of the given range, usually the operator, while the
// highlight grows over each operand in turn. An operand that is null or cannot be merged leaves
// the highlight as it was, so one bad extent does not lose the other.
MessageBuilder Sema::reportAtRangeAndOperands(SourceRange range, const ExprNode *left,
                                              const ExprNode *right, MessageId id) {
  MessageBuilder builder = diagnostics_.reportAt(range.start, id);
  SourceRange merged = range;
  for (const ExprNode *operand : {left, right}) {
    SourceRange extent = extentOf(operand);
    if (!extent.isValid())
      continue;
    SourceRange next = SourceRange::merge(merged, extent);
    if (next.isValid())
      merged = next;
  }
  builder.addRange(merged);
  return builder;
}

// The result tells whether a message was issued, not whether the conversion is allowed. Without a
// valid range the message goes to the first expression alone and the second is not used.
bool Sema::warnConversion(SourceRange range, const ExprNode *first, const ExprNode *second,
                          const AstType *from, const AstType *to, bool keepsAllComponents,
                          bool assignment) {
  MessageId id = assignment ? (keepsAllComponents ? fe::AssignmentImplicitCastD5204
                                                  : fe::AssignmentImplicitCastD5205)
                            : (keepsAllComponents ? fe::ImplicitCastD5201 : fe::ImplicitCastD5202);
  // Printing type names costs more than asking.
  if (diagnostics_.isIgnored(id))
    return false;
  MessageBuilder message = range.isValid() ? reportAtRangeAndOperands(range, first, second, id)
                                           : reportAtExpr(first, id);
  message.addString(typeText(from, 0)).addString(typeText(to, 1));
  return true;
}

// --- Implicit conversions --------------------------------------------------

bool Sema::checkConversion(const AstType *from, const AstType *to, const ExprNode *expr,
                           SourceRange range, bool *needsConversion, bool *keepsAllComponents,
                           bool quiet) {
  // A number type to itself, the commonest case, answered without the search.
  const AstType *stripped = from->stripTypedefs();
  // Compares against the target as given, so a typedef target takes the longer route below. Void
  // is kept out because void to void must still reach the CastVoid error.
  if (stripped == to && to->isNumeric() &&
      static_cast<const AstNumericType *>(to)->scalarKind() != ScalarVoid) {
    if (needsConversion)
      *needsConversion = false;
    if (keepsAllComponents)
      *keepsAllComponents = true;
    return true;
  }
  // Both output pointers are optional, and they are written even when the conversion fails, so
  // callers should look at the return value first.
  ConversionResult result;
  bool ok = checkImplicitConversion(from, to, expr, range, result, quiet);
  if (needsConversion)
    *needsConversion = result.needsConversion;
  if (keepsAllComponents)
    *keepsAllComponents = result.keepsAllComponents;
  return ok;
}

// The order of the tests matters: each one narrows what later ones can meet. Once typedefs,
// function references, strings, arrays, textures, samplers and structs are dealt with, the casts
// in convertNumeric rest on both sides being numeric. Branches that need no change return true
// without touching the result, so the caller's initial values stand.
bool Sema::checkImplicitConversion(const AstType *from, const AstType *to, const ExprNode *expr,
                                   SourceRange range, ConversionResult &result, bool quiet) {
  from = from->stripTypedefs();
  // A number type to itself, the commonest case, is no conversion at all.
  if (from == to) {
    const AstNumericType *numeric = from->asNumeric();
    if (numeric && numeric->scalarKind() != ScalarVoid) {
      result.widens = false;
      result.needsConversion = false;
      if (!from->isScalar())
        result.keepsAllComponents = true;
      return true;
    }
  }
  // Peels one alias and starts again through checkConversion, so a typedef of a typedef unwinds by
  // recursion. The source is already stripped at this point.
  if (auto *alias = nodeAs<AstTypedefType>(to))
    return checkConversion(from, alias->decl()->aliasedType(), expr, range, &result.needsConversion,
                           &result.keepsAllComponents, quiet);
  if (from->kind() == TypeFunctionReference || to->kind() == TypeFunctionReference) {
    if (!quiet)
      reportAtRangeAndExpr(range, expr, fe::FunctionReferenceInExpression);
    return false;
  }
  if (from->isString() || to->isString()) {
    if (!quiet)
      reportAtRangeAndExpr(range, expr, fe::StringInExpression);
    return false;
  }
  // Arrays and textures have no element-wise conversion: the types are equal or the cast is
  // refused.
  if (from->isArray() || to->isArray() || from->isTexture() || to->isTexture())
    return from->typesEqual(to) || cannotCast(fe::InvalidCast, from, to, expr, range, quiet);
  if (from->isSampler() || to->isSampler())
    return convertSampler(from, to, expr, range, result, quiet);
  if (from->isStruct())
    return to->isStruct() ? convertStructToStruct(from, to, expr, range, result, quiet)
                          : convertStructToValue(from, to, expr, range, result, quiet);
  if (to->isStruct())
    return convertValueToStruct(from, to, expr, range, result, quiet);

  if (!to->isNumeric())
    internalError(FatalInternal);
  // A sampler_state block or another value without a number type has no
  // conversion to a number.
  if (!from->isNumeric())
    return cannotCast(fe::InvalidCast, from, to, expr, range, quiet);
  return convertNumeric(from, to, expr, range, result, quiet);
}

// The result is false in every case, so that callers can report and fail in one return statement.
bool Sema::cannotCast(MessageId id, const AstType *from, const AstType *to, const ExprNode *expr,
                      SourceRange range, bool quiet) {
  if (!quiet)
    reportAtRangeAndExpr(range, expr, id).addString(typeText(from, 0)).addString(typeText(to, 1));
  return false;
}

// Only an abstract sampler and a sized one of the same result family convert.
bool Sema::convertSampler(const AstType *from, const AstType *to, const ExprNode *expr,
                          SourceRange range, ConversionResult &result, bool quiet) {
  if (from->isSampler() && to->isSampler()) {
    if (from->typesEqual(to))
      return true;
    SamplerKind a = static_cast<const AstSamplerType *>(from)->samplerKind();
    SamplerKind b = static_cast<const AstSamplerType *>(to)->samplerKind();
    // The conversion works in both directions, but two different sized samplers fail even within
    // one family, since neither of them is abstract.
    if (samplerFamily(a) == samplerFamily(b) && (isAbstractSampler(a) || isAbstractSampler(b))) {
      result.needsConversion = true;
      return true;
    }
  }
  return cannotCast(fe::SizedSamplerCast, from, to, expr, range, quiet);
}

// Expects both types numeric and free of typedefs, as checkImplicitConversion leaves them.
// Spreading a scalar over a vector or matrix and going from scalar to scalar leave
// keepsAllComponents as the caller set it; the shape-changing cases write it themselves.
bool Sema::convertNumeric(const AstType *from, const AstType *to, const ExprNode *expr,
                          SourceRange range, ConversionResult &result, bool quiet) {
  auto fail = [&](MessageId id) { return cannotCast(id, from, to, expr, range, quiet); };
  auto *source = static_cast<const AstNumericType *>(from);
  auto *target = static_cast<const AstNumericType *>(to);
  if (source->scalarKind() == ScalarVoid || target->scalarKind() == ScalarVoid)
    return fail(fe::CastVoid);
  int fromRank = conversionRank(source->scalarKind());
  int toRank = conversionRank(target->scalarKind());
  result.widens = fromRank < toRank;
  bool ranksDiffer = fromRank != toRank;

  switch (to->kind()) {
  case TypeScalar:
    // A vector or matrix shrinks to one component. This is the case that sets truncates;
    // shortening a vector or matrix shows up in keepsAllComponents instead.
    if (!from->isScalar()) {
      result.needsConversion = true;
      result.keepsAllComponents = false;
      result.truncates = true;
    } else {
      result.needsConversion = ranksDiffer;
    }
    return true;
  case TypeVector: {
    unsigned n = static_cast<const AstVectorType *>(to)->count();
    if (from->isScalar()) {
      result.needsConversion = true;
      return true;
    }
    if (auto *vector = nodeAs<AstVectorType>(from)) {
      // Vectors may shrink but not grow. Four components to three succeeds with needsConversion
      // true and keepsAllComponents false; three to four fails, since nothing says what the fourth
      // should hold.
      if (vector->count() < n)
        return fail(fe::CastCannotWidenVector);
      result.needsConversion = vector->count() > n || ranksDiffer;
      result.keepsAllComponents = vector->count() == n;
      return true;
    }
    // The source is a matrix here, and its component count must match exactly: a 2x2 matrix fits a
    // 4-component vector but not a 3-component one. The flag is false although the counts agree,
    // so the change of shape is not treated as a plain conversion.
    if (from->componentCount() != n)
      return fail(fe::CastCoefficientMismatch);
    result.needsConversion = true;
    result.keepsAllComponents = false;
    return true;
  }
  default: {
    auto *matrix = static_cast<const AstMatrixType *>(to);
    if (from->isScalar()) {
      result.needsConversion = true;
      return true;
    }
    if (from->isVector()) {
      if (from->componentCount() != matrix->rows() * matrix->columns())
        return fail(fe::CastCoefficientMismatch);
      result.needsConversion = true;
      result.keepsAllComponents = false;
      return true;
    }
    auto *sourceMatrix = static_cast<const AstMatrixType *>(from);
    // Rows and columns are tested separately, not by total size: 4x4 to 3x3 passes, while 2x4 to
    // 3x2 fails because 2 rows cannot supply 3.
    if (sourceMatrix->rows() < matrix->rows() || sourceMatrix->columns() < matrix->columns())
      return fail(fe::CastToLargerMatrix);
    bool sameSize =
        sourceMatrix->rows() == matrix->rows() && sourceMatrix->columns() == matrix->columns();
    // A smaller matrix is a new value even when the kind stays.
    result.needsConversion = ranksDiffer || !sameSize;
    result.keepsAllComponents = sameSize;
    return true;
  }
  }
}

bool Sema::convertStructToStruct(const AstType *from, const AstType *to, const ExprNode *expr,
                                 SourceRange range, ConversionResult &result, bool quiet) {
  auto *source = static_cast<const AstStructType *>(from);
  auto *target = static_cast<const AstStructType *>(to);
  // The same declaration means the same struct, so nothing is converted and the result is left
  // alone.
  if (source->decl() == target->decl())
    return true;
  const FieldDecl *a = firstField(source);
  const FieldDecl *b = firstField(target);
  // Walks both structs in step and stops at the first differing type or the end of either. Success
  // needs both pointers to be null, so a struct with one extra trailing field does not match.
  // Field names play no part, and two structs without fields match each other.
  while (a && b && a->type()->typesEqual(b->type())) {
    a = followingField(a);
    b = followingField(b);
  }
  if (!a && !b) {
    result.needsConversion = true;
    result.keepsAllComponents = false;
    return true;
  }
  return cannotCast(fe::CastFieldLayoutMismatch, from, to, expr, range, quiet);
}

bool Sema::convertStructToValue(const AstType *from, const AstType *to, const ExprNode *expr,
                                SourceRange range, ConversionResult &result, bool quiet) {
  const FieldDecl *first = firstField(static_cast<const AstStructType *>(from));
  // The first member must have exactly the target type; no numeric conversion is tried on it, so a
  // struct starting with a float does not become a half. The remaining members are dropped, hence
  // keepsAllComponents is false.
  if (first && first->type()->typesEqual(to)) {
    result.needsConversion = true;
    result.keepsAllComponents = false;
    return true;
  }
  if (quiet)
    return false;
  if (!first) {
    reportAtRangeAndExpr(range, expr, fe::CastFromEmptyStruct).addString(typeText(from, 0));
    return false;
  }
  MessageBuilder message = reportAtRangeAndExpr(range, expr, fe::CastFirstMemberMismatch);
  message.addString(typeText(from, 0)).addString(typeText(to, 1));
  message.addString(typeText(first->type(), 0));
  return false;
}

// The one value is checked against each field separately, as if it initialized all of them. A
// nested struct field recurses back here through checkConversion.
bool Sema::convertValueToStruct(const AstType *from, const AstType *to, const ExprNode *expr,
                                SourceRange range, ConversionResult &result, bool quiet) {
  result.keepsAllComponents = false;
  const FieldDecl *field = firstField(static_cast<const AstStructType *>(to));
  if (!field)
    return cannotCast(fe::CastToEmptyStruct, from, to, expr, range, quiet);
  for (; field; field = followingField(field)) {
    bool needs = false;
    // The inner check is quiet so that a failure gives a single message naming the field, instead
    // of one about types the user did not write.
    if (!checkConversion(from, field->type(), expr, range, &needs, nullptr, true)) {
      if (!quiet)
        reportAtRangeAndExpr(range, expr, fe::CastFieldIncompatible)
            .addString(typeText(from, 0))
            .addString(typeText(to, 1))
            .addString(field->nameText());
      return false;
    }
    // One field needing a conversion is enough: a float going into a float and a float3 field
    // needs none for the first but does for the second, so the whole struct does.
    result.needsConversion = result.needsConversion || needs;
  }
  return true;
}

// --- Literal adaptation ----------------------------------------------------

bool Sema::isAdaptableConstant(const ExprNode *expr, const AstType *target) const {
  target = target->stripTypedefs();
  switch (expr->kind()) {
  case NodeIntLiteralExpr:
    return true;
  case NodeFloatLiteralExpr: {
    auto *numeric = target->asNumeric();
    // A fraction must not vanish into an integer, so 2.5 does not adapt to an int operand. A
    // suffix also blocks adapting, because it states the type explicitly.
    if (numeric && isIntegralKind(numeric->scalarKind()))
      return false;
    return !literalHasSuffix(static_cast<const FloatLiteralExpr *>(expr)->literalFlags());
  }
  case NodeParenExpr:
  case NodeUnaryExpr:
  case NodeBinaryExpr:
    // One operand that cannot adapt disqualifies the whole expression, so a variable or a suffixed
    // float anywhere inside a sum makes it follow the normal ranking.
    for (unsigned i = 0; i < expr->childCount(); ++i) {
      auto *child = nodeAs<ExprNode>(expr->children()[i]);
      if (!child || !isAdaptableConstant(child, target))
        return false;
    }
    return true;
  case NodeSwizzleExpr: {
    auto *swizzle = static_cast<const SwizzleExpr *>(expr);
    if (!swizzle->type() || !swizzle->type()->isNumeric() || !target->isNumeric())
      return false;
    // A swizzled literal with three components may adapt to a target with three or more, but not
    // to one with two, as that would drop components.
    if (target->componentCount() < swizzle->type()->componentCount())
      return false;
    return isAdaptableConstant(swizzle->base(), target);
  }
  default:
    return false;
  }
}

// --- Common type of two operands -------------------------------------------

namespace {

// The numeric type with the shape of `shape` and the scalar kind `kind`.
const AstType *withScalarKind(TypeContext &types, const AstType *shape, ScalarKind kind) {
  if (auto *vector = nodeAs<AstVectorType>(shape))
    return types.getVector(kind, vector->count());
  // The matrix layout is carried over with the dimensions, so changing the scalar kind does not
  // change how the matrix is laid out.
  if (auto *matrix = nodeAs<AstMatrixType>(shape))
    return types.getMatrix(kind, matrix->rows(), matrix->columns(), matrix->layout());
  return types.getScalar(kind);
}

// The higher-ranked of two kinds; the first on a tie.
ScalarKind higherKind(ScalarKind first, ScalarKind second) {
  return conversionRank(second) > conversionRank(first) ? second : first;
}

bool sameDimensions(const AstType *a, const AstType *b) {
  // Equal kinds are what make the static casts below valid. Scalar kind and matrix layout are
  // ignored on purpose of the comparison, as callers compare ranks themselves.
  if (a->kind() != b->kind())
    return false;
  if (auto *vector = nodeAs<AstVectorType>(a))
    return vector->count() == static_cast<const AstVectorType *>(b)->count();
  if (auto *matrix = nodeAs<AstMatrixType>(a))
    return matrix->rows() == static_cast<const AstMatrixType *>(b)->rows() &&
           matrix->columns() == static_cast<const AstMatrixType *>(b)->columns();
  return true;
}

} // namespace

// Returns the unqualified common type, or null after reporting an error. The conversions structure
// is filled in just before a successful return and stays untouched on the fast path and on errors,
// so the caller has to pass it initialized.
const AstType *Sema::arithmeticResultType(const ExprNode *left, SourceRange range,
                                          const ExprNode *right, OperandConversions &conversions) {
  const AstType *types[2] = {left->type()->stripTypedefs(), right->type()->stripTypedefs()};
  // Two operands of one number type meet at it unconverted, literal or not:
  // the common case, so it skips the shape and rank checks below.
  if (types[0] == types[1]) {
    const AstNumericType *numeric = types[0]->asNumeric();
    if (numeric && numeric->scalarKind() != ScalarVoid)
      return types[0]->qualifier() == QualifierNone
                 ? types[0]
                 : types[0]->withQualifier(context_.types(), QualifierNone);
  }
  const ExprNode *operands[2] = {left, right};
  for (unsigned i = 0; i < 2; ++i) {
    if (types[i]->isString()) {
      reportAtExpr(operands[i], fe::StringInExpression);
      return nullptr;
    }
    if (types[i]->kind() == TypeFunctionReference) {
      reportAtExpr(operands[i], fe::FunctionReferenceInExpression);
      return nullptr;
    }
  }
  auto either = [&](bool (AstType::*test)() const) {
    return (types[0]->*test)() || (types[1]->*test)();
  };
  // When the operands fail for different reasons, the first match in this order decides the
  // message: an array with a struct is reported as an array. Zero stands for no rejection.
  MessageId rejected = either(&AstType::isArray)     ? MessageId(fe::ArrayOperand)
                       : either(&AstType::isStruct)  ? MessageId(fe::StructOperand)
                       : either(&AstType::isSampler) ? MessageId(fe::SamplerOperand)
                                                     : MessageId(0);
  if (rejected) {
    reportAtRangeAndOperands(range, left, right, rejected);
    return nullptr;
  }
  // Textures and sampler_state blocks are no operands either.
  if (!types[0]->isNumeric() || !types[1]->isNumeric()) {
    reportAtRangeAndOperands(range, left, right, fe::IncompatibleTypes)
        .addString(typeText(types[0], 0))
        .addString(typeText(types[1], 1));
    return nullptr;
  }
  for (unsigned i = 0; i < 2; ++i)
    if (elementKindOf(types[i]) == ScalarVoid) {
      reportAtRangeAndOperands(range, left, right, fe::CastVoid)
          .addString(typeText(types[i], 0))
          .addString(typeText(types[1 - i], 1));
      return nullptr;
    }

  TypeContext &typeContext = context_.types();
  // A literal takes the other side's type.
  for (unsigned i : {1u, 0u}) {
    // The right operand is tried first, so between two literals that both fit, the left one's type
    // wins. In 1 + 2.5 the right side cannot become an integer, so the loop goes on and the 1
    // takes the type of 2.5.
    unsigned other = 1 - i;
    if (!isAdaptableConstant(operands[i], types[other]))
      continue;
    ConversionResult result;
    // Passing the form test is not enough: a three-component swizzle of a literal cannot widen to
    // a 4-component vector. The check is quiet because failing here means falling through to the
    // general rules, not an error.
    if (!checkImplicitConversion(types[i], types[other], operands[i], range, result, true))
      continue;
    conversions.converts[i] = result.needsConversion;
    conversions.keepsAllComponents[i] = result.keepsAllComponents;
    conversions.adapted[i] = true;
    return types[other]->withQualifier(typeContext, QualifierNone);
  }

  const AstType *a = types[0];
  const AstType *b = types[1];
  const AstType *common = nullptr;
  if (a->isScalar() && b->isScalar()) {
    // On equal ranks the left operand's type is kept, since the right one has to rank strictly
    // higher to win.
    common = conversionRank(elementKindOf(b)) > conversionRank(elementKindOf(a)) ? b : a;
  } else if (a->isMatrix() != b->isMatrix() && (a->isVector() || b->isVector())) {
    reportAtRangeAndOperands(range, left, right, fe::IncompatibleNeedsCastOrSwizzle)
        .addString(typeText(a, 0))
        .addString(typeText(b, 1));
    return nullptr;
  } else if (a->isScalar() || b->isScalar()) {
    // A vector or matrix against a scalar keeps its shape; its kind wins ties.
    const AstType *shaped = a->isScalar() ? b : a;
    const AstType *scalar = a->isScalar() ? a : b;
    common = withScalarKind(typeContext, shaped,
                            higherKind(elementKindOf(shaped), elementKindOf(scalar)));
  } else if (a->isVector()) {
    unsigned m = a->componentCount();
    unsigned n = b->componentCount();
    ScalarKind kind = higherKind(elementKindOf(a), elementKindOf(b));
    // Vectors of different lengths meet at the shorter one, with the higher-ranked kind chosen
    // independently: a half4 and a float3 give three components.
    common = typeContext.getVector(kind, m < n ? m : n);
  } else {
    if (a->componentCount() != b->componentCount()) {
      reportAtRangeAndOperands(range, left, right, fe::IncompatibleMatrixDimensions)
          .addString(typeText(a, 0))
          .addString(typeText(b, 1));
      return nullptr;
    }
    common = conversionRank(elementKindOf(b)) > conversionRank(elementKindOf(a)) ? b : a;
  }
  common = common->withQualifier(typeContext, QualifierNone);
  for (unsigned i = 0; i < 2; ++i) {
    bool sameShape = sameDimensions(types[i], common);
    // Kinds of equal rank count as needing no conversion even if they differ, the same rule
    // convertNumeric follows.
    conversions.converts[i] = !sameShape || conversionRank(elementKindOf(types[i])) !=
                                                conversionRank(elementKindOf(common));
    // Spreading a scalar loses nothing, so it counts as keeping all components. With vectors of 4
    // and 3 components the common length is 3: the longer one gets false, the shorter one true.
    conversions.keepsAllComponents[i] = sameShape || types[i]->isScalar();
  }
  return common;
}

} // namespace shadelint
