#pragma once

#include "shadelint/parse/ParserFixture.h"

#include "ast/BindingNode.h"
#include "ast/StmtNode.h"
#include "ir/Annotation.h"
#include "ir/Function.h"
#include "ir/Module.h"
#include "irgen/CompileDriver.h"
#include "preprocessor/BindingSemantic.h"
#include "sema/Sema.h"
#include "support/Allocator.h"
#include "support/StringOutputStream.h"
#include "target/Profile.h"

#include <cstring>
#include <deque>
#include <string>

namespace shadelint::irgentest {

// Shaders parsed by the real parser and analyser, then handed to the
// driver; or, for what the analyser does not record yet (binding semantics,
// extension specifiers), declarations built by hand.
class IrGenFixture : public parsetest::ParserFixture {
protected:
  void TearDown() override {
    module_ = ModuleRef();
    driver_.reset();
    sema_.reset();
    ast_.reset();
    ParserFixture::TearDown();
  }

  TranslationUnitDecl *analyse(const std::string &text) {
    module_ = ModuleRef();
    driver_.reset();
    ast_ = ASTContext::create(true);
    sema_ = Sema::create(*engine_, *ast_, mode_, target_, false);
    // As at the default warning level: IR generation's tests declare
    // parameters they never read.
    if (!engine_->overrides()->isFrozen()) {
      engine_->overrides()->suppress(5203);
      engine_->overrides()->suppress(5206);
    }
    start(text);
    // The analyser's warnings (unreferenced parameters) are not what these
    // tests look at.
    engine_->warningsOff = true;
    Parser parser(*pp_, *sema_, *engine_, mode_, false);
    parser.parseTranslationUnit(pp_->identifierTables());
    engine_->warningsOff = false;
    return sema_->translationUnit();
  }

  CompileDriver &makeDriver(const ProfileDescriptor *profile, const char *entry) {
    module_ = ModuleRef();
    entryName_ = entry;
    driver_ = CompileDriver::create(*engine_, 0, *sm_, *ast_, false, target_, *profile, 0,
                                    entryName_.c_str(), {});
    return *driver_;
  }

  // Parses, then runs IR generation; the module is null on failure.
  Module *generate(const std::string &text, const char *entry = "main",
                   const ProfileDescriptor *profile = fragmentProfile()) {
    analyse(text);
    EXPECT_EQ(engine_->errorCount(), 0u) << testing::PrintToString(messages());
    return runDriver(entry, profile);
  }

  Module *runDriver(const char *entry = "main",
                    const ProfileDescriptor *profile = fragmentProfile()) {
    module_ = makeDriver(profile, entry).run();
    return module_.get();
  }

  std::string dump() const {
    StringOutputStream stream;
    module_->print(stream, 0, false);
    return stream.text();
  }

  // Each binding entry of the value's list as one line.
  static std::vector<std::string> bindings(const Value *value) {
    std::vector<std::string> lines;
    const auto *list = static_cast<const AnnotationList *>(
        value ? value->findAnnotation(AnnotationBindingList) : nullptr);
    for (AnnotationEntry *entry = list ? list->first() : nullptr; entry; entry = entry->next()) {
      StringOutputStream stream;
      entry->print(stream);
      lines.push_back(stream.text());
    }
    return lines;
  }

  static const BindingEntry *bindingEntry(const Value *value, uint32_t i) {
    const auto *list =
        static_cast<const AnnotationList *>(value->findAnnotation(AnnotationBindingList));
    return list ? static_cast<const BindingEntry *>(list->entry(i)) : nullptr;
  }

  std::unique_ptr<ASTContext> ast_;
  std::unique_ptr<Sema> sema_;
  std::unique_ptr<CompileDriver> driver_;
  std::string entryName_;
  ModuleRef module_;
  // Handed to the analyser and the driver; tests of target intrinsics set it.
  const TargetDescription *target_ = nullptr;
};

// Builds a translation unit by hand, for declarations with binding
// semantics and extension specifiers.
class HandBuiltFixture : public IrGenFixture {
protected:
  void SetUp() override {
    IrGenFixture::SetUp();
    ast_ = ASTContext::create(true);
    tables_ = std::make_unique<IdentifierTables>(mode_);
    here_ = place("declaration");
    unit_ = createTranslationUnitDecl(*ast_);
    ast_->setTranslationUnit(unit_);
  }
  void TearDown() override {
    IrGenFixture::TearDown();
    tables_.reset();
  }

  TypeContext &types() { return ast_->types(); }
  const AstType *float4() { return types().getVector(ScalarFloat, 4); }

  const IdentifierInfo *id(const char *name) {
    return getIdentifier(tables_->main, name, name + std::strlen(name));
  }

  // The binding node the analyser makes of a semantic written after a
  // declarator.
  const BindingNode *semantic(const char *text) {
    LanguageMode all(ModeCg);
    all.extensionKeywords = 1;
    BindingSemantic parsed(text, text + std::strlen(text), false, here_, *engine_, all);
    if (!parsed.recognized)
      return createSemanticBindingNode(*ast_, text, std::strlen(text), here_);
    return createRegisterBindingNode(*ast_, parsed.kind, parsed.hasIndex, uint16_t(parsed.index),
                                     here_);
  }

  VarDecl *global(const char *name, const AstType *type, StorageClass storage = StorageNone,
                  const char *semanticText = nullptr, ParamDirection direction = DirectionNone) {
    VarDecl *decl = createVarDecl(
        *ast_, name ? id(name) : nullptr, here_, type,
        makeStorageClass(storage, storage == StorageNone ? SourceLocation{} : here_),
        makeDirection(direction, direction == DirectionNone ? SourceLocation{} : here_),
        semanticText ? semantic(semanticText) : nullptr, &unit_->context());
    unit_->context().append(decl);
    return decl;
  }

  FunctionDecl *function(const char *name, const AstType *returnType,
                         const char *returnSemantic = nullptr, bool nativeColor = false,
                         LocatedSampleCount msaa = {}, bool withBody = true) {
    FunctionDecl *decl =
        createFunctionDecl(*ast_, id(name), here_, returnType, makeStorageClass(StorageNone),
                           returnSemantic ? semantic(returnSemantic) : nullptr, false, nativeColor,
                           {}, nativeColor ? here_ : SourceLocation{}, msaa, &unit_->context(),
                           createDiagnosticOverrides());
    decl->setParameters(here_, nullptr, here_);
    if (withBody) {
      // A bare return, so a function with a value does not fail the
      // all-paths-return check; the return value's storage stays unwritten.
      StmtNode *ret = createReturnStmt(*ast_, decl, here_, nullptr, here_);
      bool isVoid = decl->returnsVoid();
      decl->setBody(
          createCompoundStmt(*ast_, here_, isVoid ? nullptr : &ret, isVoid ? 0 : 1, here_, false));
    }
    unit_->context().append(decl);
    return decl;
  }

  ParmDecl *parameter(FunctionDecl *function, const char *name, const AstType *type,
                      const char *semanticText = nullptr, ParamDirection direction = DirectionNone,
                      StorageClass storage = StorageNone) {
    ParmDecl *decl = createParmDecl(
        *ast_, name ? id(name) : nullptr, here_, type,
        makeStorageClass(storage, storage == StorageNone ? SourceLocation{} : here_),
        makeDirection(direction, direction == DirectionNone ? SourceLocation{} : here_),
        semanticText ? semantic(semanticText) : nullptr, &function->context(), here_);
    function->context().append(decl);
    if (!function->firstParameter())
      function->setParameters(here_, decl, here_);
    return decl;
  }

  // A struct of the named members, each with an optional semantic.
  const AstType *
  structType(const char *name,
             std::vector<std::tuple<const char *, const AstType *, const char *>> members) {
    StructDecl *decl = createStructDecl(*ast_, here_, id(name), here_, &unit_->context());
    unit_->context().append(decl);
    for (auto [member, type, semanticText] : members) {
      FieldDecl *field =
          createFieldDecl(*ast_, id(member), here_, type,
                          semanticText ? semantic(semanticText) : nullptr, &decl->context());
      decl->context().append(field);
    }
    return types().getStruct(decl);
  }

  Module *bind(const ProfileDescriptor *profile, const char *entry = "main") {
    return runDriver(entry, profile);
  }

  // The driver keeps its module after a failed run, so tests look at it.
  Module *built() const { return driver_->module(); }
  Function *entryFunction() const { return built()->entryFunction(); }
  Argument *argument(uint32_t i) const { return entryFunction()->argument(i); }
  ConstantVariable *uniform(const char *name) const {
    for (ConstantBuffer *buffer : built()->constantBuffers())
      for (ConstantVariable *variable : buffer->members())
        if (std::strcmp(variable->name(), name) == 0)
          return variable;
    return nullptr;
  }

  std::unique_ptr<IdentifierTables> tables_;
  SourceLocation here_;
  TranslationUnitDecl *unit_ = nullptr;
};

} // namespace shadelint::irgentest
