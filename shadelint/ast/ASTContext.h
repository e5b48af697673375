#pragma once

#include "ast/DeclNode.h"
#include "ast/TypeContext.h"
#include "diagnostics/DiagnosticEngine.h"
#include "support/Arena.h"

#include <cstddef>
#include <map>
#include <memory>

namespace shadelint {

class SamplerStateExpr;

// Everything the front end builds for one compilation: declaration,
// statement and expression nodes and front-end types live in its arena and
// die with it.
class ASTContext {
public:
  static constexpr size_t kArenaBlockSize = 65536;

  static std::unique_ptr<ASTContext> create(bool lazyBuiltins);
  explicit ASTContext(bool lazyBuiltins);
  ASTContext(const ASTContext &) = delete;
  ASTContext &operator=(const ASTContext &) = delete;

  Arena &arena() { return arena_; }
  template <typename T, typename... Args> T *make(Args &&...args) {
    return arena_.create<T>(static_cast<Args &&>(args)...);
  }

  TypeContext &types() { return *types_; }

  TranslationUnitDecl *translationUnit() const { return translationUnit_; }
  // Only once (internal error 1 on a second call).
  void setTranslationUnit(TranslationUnitDecl *unit);
  // Receives the built-in declarations.
  DeclContext &builtinContext() { return builtinContext_; }
  // The state of samplers declared without a sampler_state block.
  SamplerStateExpr *emptySamplerState() const { return emptySamplerState_; }

  // Keeps a function's warning state alive as long as the nodes.
  void keepOverrides(const DiagnosticOverridesRef &overrides);
  size_t keptOverridesCount() const { return keptOverrides_.size(); }

  bool lazyBuiltins() const { return lazyBuiltins_; }

private:
  Arena arena_;
  TranslationUnitDecl *translationUnit_ = nullptr;
  DeclContext builtinContext_;
  std::unique_ptr<TypeContext> types_;
  SamplerStateExpr *emptySamplerState_ = nullptr;
  std::map<const DiagnosticOverrides *, DiagnosticOverridesRef> keptOverrides_;
  bool lazyBuiltins_;
};

} // namespace shadelint
