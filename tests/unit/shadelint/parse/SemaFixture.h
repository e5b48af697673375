#pragma once

#include "ParserFixture.h"

#include "ast/BindingNode.h"
#include "sema/Sema.h"
#include "support/CharBuffer.h"

#include <functional>
#include <span>

namespace shadelint::parsetest {

// The parser feeding the real semantic analysis, with helpers to find what
// it declared.
class SemaFixture : public ParserFixture {
protected:
  // Parses `text`; `prepare` runs on the new Sema before parsing starts.
  TranslationUnitDecl *analyse(const std::string &text,
                               const std::function<void(Sema &)> &prepare = nullptr,
                               int mode = ModeCg) {
    ast_ = ASTContext::create(true);
    sema_ = Sema::create(*engine_, *ast_, mode_, nullptr, false);
    if (prepare)
      prepare(*sema_);
    start(text, mode);
    Parser parser(*pp_, *sema_, *engine_, mode_, false);
    parser.parseTranslationUnit(pp_->identifierTables());
    return sema_->translationUnit();
  }

  // A source and exactly the message numbers it gives, notes included.
  struct NumbersCase {
    const char *source;
    std::vector<uint32_t> numbers;
  };
  // Analyses each source afresh and checks its numbers.
  void expectNumbers(std::span<const NumbersCase> cases) {
    for (const NumbersCase &c : cases) {
      SCOPED_TRACE(c.source);
      clearMessages();
      analyse(c.source);
      EXPECT_EQ(numbers(), c.numbers);
    }
  }

  // Every warning shown, D5201 included, as after "#pragma warning(default: 5201)".
  void showAllWarnings() { engine_->setOverrides(createDiagnosticOverrides()); }

  static std::vector<DeclNode *> declarations(DeclContext &context) {
    std::vector<DeclNode *> result;
    for (DeclNode *node = context.firstDecl(true); node; node = node->nextDecl(true))
      result.push_back(node);
    return result;
  }
  // The last top-level declaration called `name`, or null.
  DeclNode *find(const char *name) {
    DeclNode *found = nullptr;
    for (DeclNode *decl : declarations(sema_->translationUnit()->context()))
      if (decl->name() && std::string(decl->nameText()) == name)
        found = decl;
    return found;
  }
  static std::string printed(const AstType *type) {
    if (!type)
      return "<none>";
    CharBuffer buffer;
    return std::string(buffer.data(), type->print(buffer, true, true));
  }
  static std::string printed(const BindingNode *binding) {
    CharBuffer buffer;
    binding->print(buffer);
    return buffer.data();
  }

  std::unique_ptr<ASTContext> ast_;
  std::unique_ptr<Sema> sema_;
};

} // namespace shadelint::parsetest
