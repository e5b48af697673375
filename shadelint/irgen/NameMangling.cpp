/*
 * Builds the IR names of functions out of short codes for their types, so that overloads with
 * different parameter codes get different names. mangleFunctionName writes into the caller's
 * buffer from left to right and sends each type through mangleType, which ends the code with a NUL
 * that has to be dropped before more text follows. The codes come from one recursive function that
 * looks through typedefs at each level. For example, a function shade that takes an int and
 * returns a float4 becomes _F_f4_shade_i.
 */
#include "irgen/NameMangling.h"

#include "ast/AstType.h"
#include "ast/Casting.h"
#include "ast/DeclNode.h"
#include "support/CharBuffer.h"
#include "support/FatalError.h"

#include <string>

namespace shadelint {
namespace {

const char *scalarCode(ScalarKind kind) {
  switch (kind) {
  case ScalarVoid:
    return "v";
  case ScalarBool:
    return "b";
  case ScalarChar:
    return "c";
  case ScalarShort:
    return "s";
  case ScalarInt:
    return "i";
  case ScalarCint:
    return "ci";
  case ScalarLong:
    return "l";
  case ScalarUnsignedChar:
    return "uc";
  case ScalarUnsignedShort:
    return "us";
  case ScalarUnsignedInt:
    return "ui";
  case ScalarUnsignedCint:
    return "uci";
  case ScalarUnsignedLong:
    return "ul";
  case ScalarDword:
    return "dw";
  case ScalarFixed:
    return "x";
  case ScalarHalf:
    return "h";
  case ScalarFloat:
    return "f";
  case ScalarCfloat:
    return "cf";
  case ScalarDouble:
    return "d";
  default:
    internalError(FatalInternal);
  }
}

// Without the NUL, which the public entry adds.
void appendTypeCode(const AstType *type, CharBuffer &buffer) {
  // Stripped on each recursion too, so an array of a typedef has the same code as an array of the
  // type behind it.
  type = type->stripTypedefs();
  switch (type->kind()) {
  case TypeScalar:
  case TypeVector:
  case TypeMatrix: {
    // The count follows the element's code: int3 gives i3. A matrix puts rows before columns, so
    // float3x4 gives f34.
    buffer.appendString(scalarCode(nodeCast<AstNumericType>(type)->scalarKind()));
    if (const auto *vector = nodeAs<AstVectorType>(type))
      buffer.appendString(std::to_string(vector->count()).c_str());
    if (const auto *matrix = nodeAs<AstMatrixType>(type)) {
      buffer.appendString(std::to_string(matrix->rows()).c_str());
      buffer.appendString(std::to_string(matrix->columns()).c_str());
    }
    return;
  }
  case TypeDeclaredArray:
  case TypeArray: {
    const auto *array = nodeCast<AstArrayType>(type);
    buffer.appendChar('[');
    // The size precedes the element: three float4 give [3]f4, and an array without a size gives
    // [?]f4. The temporary string lives until the end of this statement, so its characters outlast
    // the call.
    buffer.appendString(array->hasSize() ? std::to_string(array->size()).c_str() : "?");
    buffer.appendChar(']');
    appendTypeCode(array->element(), buffer);
    return;
  }
  case TypeSampler: {
    // The keyword's name, as the type prints without qualifier.
    CharBuffer keyword;
    size_t end = type->print(keyword, true, false);
    buffer.appendBytes(keyword.data(), end);
    return;
  }
  case TypeStruct: {
    const StructDecl *decl = nodeCast<AstStructType>(type)->decl();
    buffer.appendChar('$');
    buffer.appendString(decl->name() ? decl->nameText() : "anon");
    return;
  }
  default:
    buffer.appendString("unknown");
    return;
  }
}

} // namespace

void mangleType(const AstType *type, CharBuffer &buffer) {
  if (!type)
    internalError(FatalInternal);
  appendTypeCode(type, buffer);
  buffer.appendChar('\0');
}

void mangleFunctionName(const FunctionLikeDecl &decl, CharBuffer &buffer) {
  buffer.clear();
  buffer.appendString("_F_");
  mangleType(decl.type(), buffer);
  // Drops the NUL that mangleType added; left in place, it would end the name right after the
  // return type.
  buffer.resize(buffer.length() - 1);
  buffer.appendChar('_');
  buffer.appendString(decl.nameText());
  // Walks from the innermost struct outwards: f in B inside A gives f@B@A. The first context that
  // is not a struct ends the walk.
  for (DeclContext *parent = decl.parent(); parent && parent->kind() == DeclContext::Struct;) {
    DeclNode *owner = parent->owner();
    buffer.appendChar('@');
    buffer.appendString(owner->name() ? owner->nameText() : "?struct");
    parent = owner->parent();
  }
  buffer.appendChar('_');
  // The loop ends at the first null parameter. A function without parameters keeps the underscore
  // before the list, as in _F_v_main_.
  for (unsigned i = 0; const ParmDecl *parameter = decl.parameterAt(i); ++i) {
    if (i > 0)
      buffer.appendChar('_');
    mangleType(parameter->type(), buffer);
    buffer.resize(buffer.length() - 1);
  }
  buffer.appendChar('\0');
}

} // namespace shadelint
