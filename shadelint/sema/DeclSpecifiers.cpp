/*
 * Keeps the parsed pieces of a declaration until semantic analysis reads them. The parser fills a
 * Declarator piece by piece; a call out of order or a repeated name or semantic ends in an
 * internal error rather than a user message, since it means the caller broke the protocol. One
 * Declarator serves a whole list through reset.
 */
#include "sema/DeclSpecifiers.h"

#include "support/FatalError.h"

namespace shadelint {

SourceRange DeclSpec::sourceRange() const {
  SourceRange result;
  // A new specifier with its own range must be added here too, or the span will miss it. With no
  // specifier present, the default-constructed range comes back.
  for (const SourceRange &range : {argumentQualifierRange, storageClassRange, typeRange, constRange,
                                   inlineRange, nativeColorRange, msaaRange, packedRange,
                                   regFormatRange, noStripRange, signednessRange, matrixOrderRange})
    if (range.isValid())
      result = result.isValid() ? SourceRange::merge(result, range) : range;
  return result;
}

// Leaves allowsUnnamed_ and declSpec_ alone, because the declarators of one list share them. Every
// other field must be cleared here: in `int a[2], b`, b would otherwise inherit the dimension.
void Declarator::reset() {
  isFunction_ = false;
  invalid_ = false;
  parametersOpen_ = false;
  hasSemantic_ = false;
  hasBody_ = false;
  nameLocation_ = {};
  name_ = nullptr;
  qualifyingScope_ = nullptr;
  semanticName_ = nullptr;
  semanticLocation_ = {};
  registerLocation_ = {};
  semanticSubscript_ = nullptr;
  paramsBegin_ = {};
  paramsEnd_ = {};
  parameters_.clear();
  dimensions_.clear();
}

void Declarator::setName(const IdentifierInfo *name, SourceLocation location) {
  if (name_ || !name)
    internalError(FatalInternal);
  name_ = name;
  nameLocation_ = location;
}

void Declarator::setSemantic(const IdentifierInfo *name, SourceLocation location,
                             SourceLocation registerLocation) {
  // A separate flag, not semanticName_, detects the repeat, so even a null name counts as set.
  if (hasSemantic_)
    internalError(FatalInternal);
  hasSemantic_ = true;
  semanticName_ = name;
  semanticLocation_ = location;
  registerLocation_ = registerLocation;
}

void Declarator::setSemanticWithSubscript(const IdentifierInfo *name, SourceLocation location,
                                          ExprNode *subscript) {
  setSemantic(name, location, {});
  semanticSubscript_ = subscript;
}

void Declarator::beginParameters(SourceLocation open) {
  isFunction_ = true;
  parametersOpen_ = true;
  paramsBegin_ = open;
}

void Declarator::endParameters(SourceLocation close) {
  if (!parametersOpen_)
    internalError(FatalInternal);
  parametersOpen_ = false;
  paramsEnd_ = close;
}

void Declarator::markHasBody() {
  if (!isFunction_)
    internalError(FatalInternal);
  hasBody_ = true;
}

const SourceLocation *ExpressionList::commas() const {
  // A list may end with a ',' before its '}'.
  if (commas_.size() > items_.size() || commas_.size() + 1 < items_.size())
    internalError(FatalInternal);
  return commas_.data();
}

} // namespace shadelint
