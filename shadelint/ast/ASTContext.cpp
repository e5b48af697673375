/*
 * Sets up the owner of one compilation's nodes and types, then records its translation unit and
 * the override states that must live as long as the nodes.
 */
#include "ast/ASTContext.h"

#include "ast/ExprNode.h"
#include "support/FatalError.h"

namespace shadelint {

std::unique_ptr<ASTContext> ASTContext::create(bool lazyBuiltins) {
  return std::make_unique<ASTContext>(lazyBuiltins);
}

ASTContext::ASTContext(bool lazyBuiltins)
    : arena_(kArenaBlockSize), builtinContext_(DeclContext::FreeStanding, nullptr),
      lazyBuiltins_(lazyBuiltins) {
  types_ = std::make_unique<TypeContext>(*this);
  // Takes its type from types_, so the type context has to exist first.
  emptySamplerState_ = make<SamplerStateExpr>(types_->samplerStateType(), SourceLocation{},
                                              SourceLocation{}, SourceLocation{});
}

void ASTContext::setTranslationUnit(TranslationUnitDecl *unit) {
  if (translationUnit_ || !unit)
    internalError(FatalInternal);
  translationUnit_ = unit;
}

void ASTContext::keepOverrides(const DiagnosticOverridesRef &overrides) {
  // emplace leaves an existing entry alone, so repeated calls with one state hold one reference.
  if (overrides)
    keptOverrides_.emplace(overrides.get(), overrides);
}

} // namespace shadelint
