/*
 * Checks constructor calls and brace initializers against their target type and marks the
 * arguments that need conversion. actOnConstructor builds the node first, then hands it to the
 * array, vector or struct check, or treats a single argument as a conversion. applyInitializerList
 * runs initializeFromList, which recurses through nested lists and returns the type the list
 * settles on; that may differ from the one passed in, so callers have to use the result. Null
 * means failure throughout, and nodes may already be partly changed by then.
 */
#include "sema/Sema.h"

#include "ast/ASTContext.h"
#include "ast/Casting.h"
#include "ast/DeclNode.h"
#include "ast/ExprNode.h"
#include "diagnostics/FrontEndMessages.h"
#include "preprocessor/TokenKinds.h"
#include "sema/DeclSpecifiers.h"
#include "support/FatalError.h"

namespace shadelint {

namespace fe = msg::fe;

namespace {

// Declarations in the struct that are not fields are skipped, as fieldAt does too; the two must
// agree on what counts.
unsigned fieldCount(const AstStructType *type) {
  unsigned count = 0;
  for (DeclNode *node = type->decl()->context().firstDecl(true); node; node = node->nextDecl(true))
    count += nodeIs<FieldDecl>(node);
  return count;
}

// The index drops only when a field is met, so it counts fields and not declarations. Past the
// last field the result is null, which the callers do not test: they compare the argument count
// with fieldCount first. Each call walks from the start.
FieldDecl *fieldAt(const AstStructType *type, unsigned index) {
  for (DeclNode *node = type->decl()->context().firstDecl(true); node; node = node->nextDecl(true))
    if (auto *field = nodeAs<FieldDecl>(node))
      if (index-- == 0)
        return field;
  return nullptr;
}

// The scalar or vector of `kind` as wide as `value`.
const AstType *atOwnWidth(TypeContext &types, const AstType *value, ScalarKind kind) {
  // Only the component kind changes, never the width: an int3 value with a float kind gives
  // float3.
  return types.getVectorOrScalar(kind, value->stripTypedefs()->componentCount());
}

} // namespace

// On success the target type is recorded in the node's argument slot, and the argument is flagged,
// only if checkConversion asks for a conversion. False means the argument cannot become the target
// type.
bool Sema::convertArgument(VariadicExpr *node, unsigned index, const AstType *to,
                           SourceRange range) {
  ExprNode *argument = node->argument(index);
  bool needs = false;
  if (!checkConversion(argument->type(), to, argument, range, &needs, nullptr, false))
    return false;
  if (needs) {
    node->setArgumentType(index, to);
    argument->setNeedsConversion();
  }
  return true;
}

// --- Constructors ----------------------------------------------------------

ExprNode *Sema::arrayConstructor(Declarator &declarator, const AstType *type,
                                 ConstructorExpr *node) {
  auto *array = static_cast<const AstArrayType *>(type);
  unsigned count = node->argumentCount();
  // The declared size is compared with the number of arguments, each being one whole element;
  // scalars are not gathered into elements. An unsized array accepts the count it is given.
  if (array->hasSize() && array->size() != count) {
    SourceLocation at = declarator.dimensions()[0].open;
    diagnostics_.reportAt(at, fe::ArrayConstructorArgumentCount)
        .addRangeOf(at)
        .addInt(int32_t(array->size()))
        .addInt(int32_t(count));
    return nullptr;
  }
  bool ok = true;
  // Elements must match the element type exactly, with no implicit conversion. The loop goes on
  // after a mismatch so that each wrong argument gets its own message.
  for (unsigned i = 0; i < count; ++i) {
    ExprNode *argument = node->argument(i);
    if (!argument->type()->typesEqual(array->element())) {
      reportAtExpr(argument, fe::ArrayConstructorArgumentType)
          .addString(typeText(array->element(), 0))
          .addString(typeText(argument->type(), 1));
      ok = false;
    }
  }
  if (!ok)
    return nullptr;
  // The count supplies the missing size: float[](a, b) becomes an array of 2.
  if (!array->hasSize())
    node->setType(context_.types().getArray(array->element(), array->isPacked(), true, count));
  return node;
}

// Also handles matrices, since any numeric type with two or more arguments comes here. Components
// are summed over the arguments: float4(v, 0, 1) with a two-component v gives 2 + 1 + 1 = 4.
// Matrix arguments are refused.
ExprNode *Sema::vectorConstructor(const AstType *type, ConstructorExpr *node) {
  TypeContext &types = context_.types();
  ScalarKind kind = elementKindOf(type);
  unsigned found = 0;
  bool ok = true;
  for (unsigned i = 0; i < node->argumentCount(); ++i) {
    ExprNode *argument = node->argument(i);
    const AstType *argumentType = argument->type()->stripTypedefs();
    if (!argumentType->isScalar() && !argumentType->isVector()) {
      reportAtExpr(argument, fe::InvalidConstructorArgumentType)
          .addString(typeText(argument->type(), 0));
      ok = false;
      continue;
    }
    found += argumentType->componentCount();
  }
  // Stops before the count check, because refused arguments were left out of the sum and a
  // mismatch message would be misleading.
  if (!ok)
    return nullptr;
  unsigned needed = type->stripTypedefs()->componentCount();
  if (found != needed) {
    reportAtExpr(node, fe::CoefficientCountMismatch)
        .addString(typeText(type, 0))
        .addInt(int32_t(needed))
        .addInt(int32_t(found));
    return nullptr;
  }
  for (unsigned i = 0; i < node->argumentCount(); ++i) {
    ExprNode *argument = node->argument(i);
    // Each argument is converted at its own width: an int2 inside float4(...) becomes float2, as
    // converting it to the full float4 would be wrong.
    if (!convertArgument(node, i, atOwnWidth(types, argument->type(), kind), {}))
      return nullptr;
  }
  return node;
}

// Takes one argument per field, in declaration order. Unlike the vector form, a float2 fills one
// member and cannot spread over two float members.
ExprNode *Sema::structConstructor(const AstType *type, ConstructorExpr *node, SourceRange typeRange,
                                  SourceRange argumentRange) {
  auto *structType = static_cast<const AstStructType *>(type->stripTypedefs());
  unsigned members = fieldCount(structType);
  unsigned count = node->argumentCount();
  if (members != count) {
    SourceRange both = SourceRange::merge(typeRange, argumentRange);
    report(both.isValid() ? both : typeRange, fe::ConstructorArgumentCount)
        .addString(typeText(structType, 0))
        .addInt(int32_t(members))
        .addInt(int32_t(count));
    return nullptr;
  }
  for (unsigned i = 0; i < count; ++i) {
    ExprNode *argument = node->argument(i);
    const AstType *member = fieldAt(structType, i)->type();
    bool needs = false;
    // checkConversion may clear this when the conversion loses something; warnConversion gets it
    // so the warning can tell the two cases apart.
    bool keepsAll = true;
    if (!checkConversion(argument->type(), member, argument, extentOf(argument), &needs, &keepsAll,
                         false))
      return nullptr;
    if (needs) {
      node->setArgumentType(i, member);
      argument->setNeedsConversion();
      warnConversion({}, argument, nullptr, argument->type(), member, keepsAll, false);
    }
  }
  return node;
}

// The order of checks matters: arguments are tested for null before their types are read, arrays
// are taken out before the count rules, and one argument is handled apart from several.
ExprNode *Sema::actOnConstructor(Declarator &declarator, SourceLocation open,
                                 ExpressionList &arguments, SourceLocation close) {
  const DeclSpec &spec = declarator.declSpec();
  if (!checkTypeUseSpecifiers(spec, TypeUse::Constructor))
    return nullptr;

  unsigned count = arguments.size();
  // An argument without a node or type ends the constructor with no further message, as the code
  // below reads the type of each one.
  for (unsigned i = 0; i < count; ++i)
    if (!arguments.items()[i] || !arguments.items()[i]->type())
      return nullptr;
  const AstType *type =
      declarator.hasArrayDimensions() ? typeOfDeclarator(declarator) : typeOfDeclSpec(spec);
  if (!type)
    return nullptr;
  ConstructorExpr *node =
      createConstructorExpr(context_, type, spec.typeRange.start, open, arguments.items(),
                            arguments.commas(), count, close);
  SourceRange argumentRange =
      SourceRange::merge(diagnostics_.resolveRange(open), diagnostics_.resolveRange(close));
  if (!argumentRange.isValid())
    argumentRange = diagnostics_.resolveRange(open);

  // Arrays leave here so that a one-element array constructor is not taken for a conversion to the
  // array type.
  if (declarator.hasArrayDimensions())
    return arrayConstructor(declarator, type, node);
  if (count == 0) {
    report(argumentRange, fe::DefaultConstructorUnsupported);
    return nullptr;
  }
  const AstType *stripped = type->stripTypedefs();
  // From two arguments on, components or fields are counted. A single argument falls through and
  // is converted to the whole type, so float4(x) is not rejected for supplying one component.
  if (count >= 2) {
    if (stripped->isNumeric())
      return vectorConstructor(type, node);
    if (stripped->isStruct())
      return structConstructor(type, node, spec.typeRange, argumentRange);
    report(spec.typeRange, fe::NoConstructor).addString(typeText(type, 0));
    return nullptr;
  }
  if (!convertArgument(node, 0, type, spec.typeRange))
    return nullptr;
  return node;
}

// --- Initializer lists -----------------------------------------------------

bool Sema::applyInitializerList(DeclNode *decl, SourceLocation location, InitListExpr *list) {
  auto *variable = nodeAs<VariableDecl>(decl);
  if (!variable || !list || !variable->type())
    internalError(FatalInternal);
  // The list decides the final type: `float a[] = {1, 2}` turns the variable's type into an array
  // of 2. The variable is changed only after the whole list has passed.
  const AstType *type = initializeFromList(variable->type(), list);
  if (!type)
    return false;
  variable->setType(type);
  variable->setInitializer(list, location);
  return true;
}

namespace {

// Reports a list with more items than its type holds: at the first excess
// item, with every excess item highlighted.
} // namespace

bool Sema::checkItemCount(InitListExpr *list, unsigned expected) {
  unsigned count = list->argumentCount();
  if (count > expected) {
    // With 2 expected and 4 given, the message stands at item index 2, and the loop adds the range
    // of index 3.
    MessageBuilder message = reportAtExpr(list->argument(expected), fe::InitializerTooLong);
    message.addInt(int32_t(expected)).addInt(int32_t(count));
    for (unsigned i = expected + 1; i < count; ++i)
      message.addRange(extentOf(list->argument(i)));
    return false;
  }
  if (count < expected) {
    // There is no item to point at when the list is too short, so the closing brace is used.
    SourceLocation close = list->closeLocation();
    diagnostics_.reportAt(close, fe::InitializerTooShort)
        .addRangeOf(close)
        .addInt(int32_t(expected))
        .addInt(int32_t(count));
    return false;
  }
  return true;
}

// Typedefs are stripped only to pick the case; the original type is passed on so that messages and
// results keep the written name.
const AstType *Sema::initializeFromList(const AstType *type, InitListExpr *list) {
  const AstType *stripped = type->stripTypedefs();
  if (stripped->isArray())
    return initializeArrayFromList(type, list);
  if (stripped->isStruct())
    return initializeStructFromList(type, list);
  if (stripped->isNumeric())
    return initializeNumericFromList(type, list);
  if (stripped->isSampler() || stripped->isTexture()) {
    if (list->argumentCount() == 0)
      internalError(FatalInternal);
    if (!convertArgument(list, 0, type, extentOf(list->argument(0))))
      return nullptr;
    list->setType(type);
    return type;
  }
  reportAtExpr(list, fe::BraceInitNotAllowed).addString(typeText(type, 0));
  return nullptr;
}

// For `float a[2][] = {{1, 2}, {3, 4}}` the element starts as an unsized array, the first nested
// list makes it float[2], and the second is then checked against that size.
const AstType *Sema::initializeArrayFromList(const AstType *type, InitListExpr *list) {
  auto *array = static_cast<const AstArrayType *>(type->stripTypedefs());
  unsigned count = list->argumentCount();
  if (array->hasSize() && !checkItemCount(list, array->size()))
    return nullptr;
  const AstType *element = array->element();
  for (unsigned i = 0; i < count; ++i) {
    ExprNode *item = list->argument(i);
    if (auto *nested = nodeAs<InitListExpr>(item)) {
      // A nested list settles the element type, an unsized inner array's
      // size included, for the items after it.
      const AstType *shaped = initializeFromList(element, nested);
      if (!shaped)
        return nullptr;
      element = shaped;
      continue;
    }
    if (!convertArgument(list, i, element, extentOf(item)))
      return nullptr;
  }
  TypeContext &types = context_.types();
  // The list gets a plain counted array type even if the variable keeps its declared one.
  list->setType(types.getArray(element, array->isPacked(), true, count));
  // Returning the same pointer when nothing changed matters: initializeStructFromList compares
  // pointers to detect a changed member type. If only the element was settled, the declared size
  // and its expression are kept; an unsized array takes its size from the count.
  if (array->isDeclared() && element == array->element())
    return type;
  if (array->isDeclared())
    return types.getDeclaredArray(element, array->isPacked(), array->sizeExpr(), array->size());
  return types.getArray(element, array->isPacked(), true, count);
}

const AstType *Sema::initializeStructFromList(const AstType *type, InitListExpr *list) {
  auto *structType = static_cast<const AstStructType *>(type->stripTypedefs());
  unsigned members = fieldCount(structType);
  unsigned count = list->argumentCount();
  if (!checkItemCount(list, members))
    return nullptr;
  for (unsigned i = 0; i < count; ++i) {
    ExprNode *item = list->argument(i);
    const AstType *member = fieldAt(structType, i)->type();
    if (auto *nested = nodeAs<InitListExpr>(item)) {
      const AstType *shaped = initializeFromList(member, nested);
      if (!shaped)
        return nullptr;
      // A struct's layout is fixed by its definition, so a list may not settle the size of an
      // unsized array member as it can for a variable.
      if (shaped != member) {
        reportAtExpr(nested, fe::LateFieldSize);
        return nullptr;
      }
      continue;
    }
    if (!convertArgument(list, i, member, extentOf(item)))
      return nullptr;
  }
  list->setType(type);
  return type;
}

// Accepts a flat list, or for a matrix one nested list per row. The first item decides: a 2x3
// matrix takes {{1, 2, 3}, {4, 5, 6}} or the six values without inner braces, but not a mixture.
const AstType *Sema::initializeNumericFromList(const AstType *type, InitListExpr *list) {
  TypeContext &types = context_.types();
  const AstType *stripped = type->stripTypedefs();
  ScalarKind kind = elementKindOf(stripped);
  unsigned count = list->argumentCount();
  auto *matrix = nodeAs<AstMatrixType>(stripped);

  if (matrix && count && nodeIs<InitListExpr>(list->argument(0))) {
    // One nested list per row.
    if (count != matrix->rows()) {
      reportAtExpr(list, fe::InitializerVectorSize)
          .addString(typeText(type, 0))
          .addInt(int32_t(matrix->rows()))
          .addInt(int32_t(count));
      return nullptr;
    }
    // The row is a vector as wide as the matrix has columns, whatever its layout. The recursive
    // call then demands exactly that many components and refuses deeper nesting.
    const AstType *row = types.getVectorOrScalar(kind, matrix->columns());
    for (unsigned i = 0; i < count; ++i) {
      auto *nested = nodeAs<InitListExpr>(list->argument(i));
      if (!nested) {
        reportAtExpr(list->argument(i), fe::ExpectedMatrixRowList);
        return nullptr;
      }
      if (!initializeFromList(row, nested))
        return nullptr;
      list->setArgumentType(i, row);
    }
    list->setType(type);
    return type;
  }

  unsigned found = 0;
  for (unsigned i = 0; i < count; ++i) {
    ExprNode *item = list->argument(i);
    if (nodeIs<InitListExpr>(item)) {
      if (matrix)
        reportAtExpr(item, fe::BadlyNestedMatrixInitializer);
      else
        reportAtExpr(item, fe::NestedInitializerList).addString(typeText(type, 0));
      return nullptr;
    }
    const AstType *itemType = item->type()->stripTypedefs();
    if (!itemType->isScalar() && !itemType->isVector()) {
      reportAtExpr(item, fe::ElementNotAllowedInInitializer).addString(typeText(item->type(), 0));
      return nullptr;
    }
    // Vectors count by their components, so a two-component value and a scalar fill a float3.
    found += itemType->componentCount();
    // Items of the right kind need nothing; the others are converted at their own width, not to
    // the full target type.
    if (elementKindOf(itemType) != kind) {
      const AstType *target = atOwnWidth(types, itemType, kind);
      bool needs = false;
      if (!checkConversion(itemType, target, item, extentOf(item), &needs, nullptr, false))
        return nullptr;
      list->setArgumentType(i, target);
      item->setNeedsConversion(needs);
    }
  }
  // The total must match exactly. A short list is an error and is not filled up with zeros.
  unsigned needed = stripped->componentCount();
  if (found != needed) {
    reportAtExpr(list, fe::CoefficientCountMismatch)
        .addString(typeText(type, 0))
        .addInt(int32_t(needed))
        .addInt(int32_t(found));
    return nullptr;
  }
  list->setType(type);
  return type;
}

} // namespace shadelint
