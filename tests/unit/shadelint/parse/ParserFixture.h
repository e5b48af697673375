/*
 * Runs the parser over one text held in memory and records what it asks of its semantic actions,
 * so a test can compare the order of calls and the grouping of expressions without real semantic
 * analysis. start() builds a file system, a preprocessor and a parser around one shared set of
 * recording actions, parse() runs a whole translation unit through them, and calls() returns the
 * log it left. Expressions have no real structure here: nearly all are placeholder nodes whose
 * printed text sits in a side map, and a larger expression composes its text from that of its
 * operands. The nodes are made in a context that lives as long as the fixture, while the parser
 * and preprocessor are replaced at each start().
 */
#pragma once

#include "TestSupport.h"
#include "ast/ASTContext.h"
#include "ast/Casting.h"
#include "ast/ExprNode.h"
#include "ast/StmtNode.h"
#include "diagnostics/FileSystem.h"
#include "diagnostics/LanguageMode.h"
#include "parse/Parser.h"
#include "preprocessor/IdentifierTable.h"
#include "preprocessor/Preprocessor.h"
#include "sema/DeclSpecifiers.h"
#include "sema/SemanticActions.h"
#include "shadelint/preprocessor/MessageRecorder.h"
#include "support/StringList.h"
#include "target/TargetDescription.h"

#include <algorithm>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace shadelint::parsetest {

using testsupport::MessageFixture;

// Semantic actions that log every call in order and make just enough nodes
// for the parser: typedef and struct names are declared as types, so the
// parser's classification sees them; expressions print as bracketed text.
class RecordingActions : public SemanticActions {
public:
  // The context is held by reference and must outlive this object, as every node the actions
  // return is created in it.
  explicit RecordingActions(ASTContext &context) : context_(context) {}

  // One entry per logged call, in call order. The expression actions add no entry of their own;
  // their text shows up inside the entries of the statements and declarators that use them.
  std::vector<std::string> log;
  // Keyed by node address. start() empties the log but leaves this map as it is.
  std::map<const ExprNode *, std::string> text;

  // A null or unregistered node prints as "?", so an operand that failed to parse stays visible in
  // the composed text.
  std::string textOf(const ExprNode *expr) const {
    auto found = text.find(expr);
    return found == text.end() ? "?" : found->second;
  }

  StructDecl *structOfTypeSymbol(DeclNode *symbol) override { return nodeAs<StructDecl>(symbol); }
  const char *declarationName(const DeclNode *decl) override {
    return decl && decl->name() ? decl->nameText() : "<unnamed declaration>";
  }
  DeclNode *lookupTypeName(Scope *, const IdentifierInfo *) override { return nullptr; }
  // Only actOnIdentifier() makes a FunctionRefExpr, and only for a declared function. Since
  // actOnParenExpression() wraps its operand in a placeholder, `f` has a callee here but `(f)` has
  // none.
  FunctionLikeDecl *calleeOf(ExprNode *expr) override {
    auto *ref = nodeAs<FunctionRefExpr>(expr);
    return ref ? ref->decl() : nullptr;
  }
  // Qualified names are never resolved: this hook and the two after it return null whatever scope
  // and name they are given.
  DeclNode *lookupQualifiedMember(DeclNode *, SourceLocation, const Token &, bool) override {
    return nullptr;
  }
  DeclNode *actOnQualifiedTypeName(DeclNode *, SourceLocation, const Token &, bool) override {
    return nullptr;
  }
  FunctionLikeDecl *actOnQualifiedMemberName(DeclNode *, SourceLocation, const Token &) override {
    return nullptr;
  }
  void actOnTranslationUnitBegin(Scope *, IdentifierTables &) override { log.push_back("tu"); }
  IncludeMarkerDecl *actOnIncludeDirectiveToken(SourceLocation location) override {
    log.push_back("include");
    return createIncludeMarkerDecl(context_, location, nullptr);
  }
  TranslationUnitDecl *actOnTopLevelBegin(Scope *) override {
    log.push_back("top");
    return createTranslationUnitDecl(context_);
  }
  void actOnTopLevelEnd() override { log.push_back("end"); }
  // Logs the declarator as one line, then makes the simplest declaration that fits. `float v[2]`
  // reads "declarator v[#]", because numbers print as "#", and a function with a body reads
  // "declarator f() body". The parts follow a fixed order: name, function marks, semantic,
  // dimensions, argument qualifier.
  DeclNode *actOnDeclarator(Scope *scope, Declarator &d) override {
    std::string entry = "declarator " + name(d);
    if (d.isFunction())
      entry += "()" + std::string(d.hasBody() ? " body" : "");
    if (d.semanticName())
      entry += " : " + std::string(d.semanticName()->name()) +
               (d.registerLocation().isValid() ? " register" : "") +
               (d.semanticSubscript() ? "[" + textOf(d.semanticSubscript()) + "]" : "");
    // A dimension without a size prints as "[]". Passing its null size to textOf() would give
    // "[?]", which is the text of a size that could not be built.
    for (const ArrayDimension &dimension : d.dimensions())
      entry += "[" + (dimension.size ? textOf(dimension.size) : "") + "]";
    if (d.declSpec().argumentQualifier)
      entry += std::string(" ") + tokenKindName(d.declSpec().argumentQualifier);
    log.push_back(entry);
    // The type-name flag is what lets later text use the name as a type. The alias is float
    // whatever type the source wrote.
    if (d.declSpec().storageClass == KwTypedef) {
      TypedefDecl *decl = createTypedefDecl(context_, floatType(), d.name(), d.nameLocation(),
                                            QualifierNone, nullptr);
      scope->declare(d.name(), decl, Scope::kTypeNameFlag);
      return decl;
    }
    // It has to be a FunctionDecl in the scope, because actOnIdentifier() looks the name up there
    // to decide whether it is callable. No parameters, body or overload chain are attached.
    if (d.isFunction()) {
      FunctionDecl *decl = createFunctionDecl(context_, d.name(), d.nameLocation(), floatType(),
                                              makeStorageClass(StorageNone), nullptr, false, false,
                                              {}, {}, {}, nullptr, createDiagnosticOverrides());
      scope->declare(d.name(), decl, 1);
      return decl;
    }
    // Anything else becomes a float variable; the written type and the dimensions survive only in
    // the log entry.
    VarDecl *decl = variable(d.name(), d.nameLocation());
    scope->declare(d.name(), decl, 1);
    return decl;
  }
  // The struct is handed back only when the specifiers define one, so `struct S { float m; };`
  // returns its declaration and `float;` returns null.
  StructDecl *actOnEmptyDeclaration(Scope *, DeclSpec &spec) override {
    log.push_back("empty declaration");
    return spec.definesStruct ? nodeAs<StructDecl>(spec.typeDeclaration) : nullptr;
  }
  // Initializers are never refused, so the parser does not reach its handling of a rejected one
  // through this hook.
  bool actOnInitializer(DeclNode *decl, SourceLocation, ExprNode *init) override {
    log.push_back("initializer " + std::string(declarationName(decl)) + " = " + textOf(init));
    return true;
  }
  // A null first or last declaration prints as "<unnamed declaration>" through declarationName().
  DeclNode *actOnDeclarationGroup(DeclNode *first, DeclNode *last, bool definesStruct) override {
    log.push_back("group " + std::string(declarationName(first)) + ".." + declarationName(last) +
                  (definesStruct ? " struct" : ""));
    return first;
  }
  // The name is declared by this call and not at the end of the body, so the struct is already a
  // type name while its members are read. An unnamed struct logs "struct " with nothing behind it
  // and enters no scope.
  StructDecl *actOnStructDeclaration(Scope *scope, DeclSpec &, SourceLocation keyword,
                                     const IdentifierInfo *name, SourceLocation) override {
    log.push_back("struct " + std::string(name ? name->name() : ""));
    StructDecl *decl = createStructDecl(context_, keyword, name, keyword, nullptr);
    if (name)
      scope->declare(name, decl, Scope::kTypeNameFlag);
    return decl;
  }
  void actOnStructBodyBegin(Scope *, StructDecl *, SourceLocation) override {
    log.push_back("struct body");
  }
  DeclNode *actOnStructMember(Scope *scope, Declarator &d, DeclNode *) override {
    log.push_back("member " + name(d));
    VarDecl *decl = variable(d.name(), d.nameLocation());
    scope->declare(d.name(), decl, 1);
    return decl;
  }
  // A method is stored as a plain variable like a data member, and only the log text tells them
  // apart. Its name therefore does not yield a FunctionRefExpr later.
  DeclNode *actOnStructMethod(Scope *scope, Declarator &d, DeclNode *) override {
    log.push_back("method " + name(d));
    VarDecl *decl = variable(d.name(), d.nameLocation());
    scope->declare(d.name(), decl, 1);
    return decl;
  }
  void actOnStructBodyEnd(Scope *, StructDecl *, SourceLocation) override {
    log.push_back("struct end");
  }
  // Parameters may be unnamed: such a one logs "parameter <>" and is kept out of the scope, since
  // there is no name to declare it under.
  ParmDecl *actOnParameter(Scope *scope, Declarator &d, ParmDecl *) override {
    log.push_back("parameter " + name(d));
    ParmDecl *decl = createParmDecl(context_, d.name(), d.nameLocation(), floatType(),
                                    makeStorageClass(StorageNone), makeDirection(DirectionNone),
                                    nullptr, nullptr, {});
    if (d.name())
      scope->declare(d.name(), decl, 1);
    return decl;
  }
  DeclNode *actOnFunctionBodyBegin(Scope *, DeclNode *function) override {
    log.push_back("body begin");
    return function;
  }
  DeclNode *actOnFunctionBodyEnd(DeclNode *function, StmtNode *) override {
    log.push_back("body end");
    return function;
  }
  // Has its own entry, so a test can tell a body that was given up from one that reached "body
  // end".
  void actOnFunctionBodyAbandoned(DeclNode *) override { log.push_back("body abandoned"); }

  StmtNode *actOnEmptyStatement(const Token &token) override {
    log.push_back("empty statement");
    return createNullStmt(context_, token.location);
  }
  // The statements are passed in as finished nodes, so their entries stand before this one in the
  // log. Two statements with a failure read "compound 2 errors".
  StmtNode *actOnCompoundStatement(SourceLocation open, unsigned count, StmtNode *const *statements,
                                   SourceLocation close, bool hadErrors) override {
    log.push_back("compound " + std::to_string(count) + (hadErrors ? " errors" : ""));
    return createCompoundStmt(context_, open, statements, count, close, hadErrors);
  }
  StmtNode *actOnDeclarationStatement(DeclNode *first) override {
    log.push_back("declaration statement");
    return createDeclStmt(context_, first);
  }
  StmtNode *actOnExpressionStatement(ExprNode *expr, SourceLocation semicolon) override {
    log.push_back("expression statement " + textOf(expr));
    return createExprStmt(context_, semicolon, expr);
  }
  StmtNode *actOnIfCondition(SourceLocation location, ExprNode *) override {
    log.push_back("if");
    return rejectConditions ? nullptr : createNullStmt(context_, location);
  }
  bool actOnIfStatement(StmtNode *, StmtNode *, SourceLocation, StmtNode *elseStmt) override {
    log.push_back(elseStmt ? "if end with else" : "if end");
    return true;
  }
  StmtNode *actOnWhileCondition(SourceLocation location, ExprNode *) override {
    log.push_back("while");
    return rejectConditions ? nullptr : createNullStmt(context_, location);
  }
  bool actOnWhileStatement(StmtNode *, StmtNode *) override {
    log.push_back("while end");
    return true;
  }
  // The condition of a do loop comes after its body, so rejectConditions plays no part at this
  // point.
  StmtNode *actOnDoBegin(SourceLocation location) override {
    log.push_back("do");
    return createNullStmt(context_, location);
  }
  bool actOnDoStatement(StmtNode *, StmtNode *, SourceLocation, ExprNode *,
                        SourceLocation) override {
    log.push_back("do end");
    return true;
  }
  StmtNode *actOnForHeader(SourceLocation location, SourceLocation, StmtNode *, StmtNode *,
                           ExprNode *, SourceLocation) override {
    log.push_back("for");
    return rejectConditions ? nullptr : createNullStmt(context_, location);
  }
  bool actOnForStatement(StmtNode *, StmtNode *) override {
    log.push_back("for end");
    return true;
  }
  // A bare `return;` logs "return", and `return a;` logs "return a".
  StmtNode *actOnReturnStatement(SourceLocation location, ExprNode *value,
                                 SourceLocation) override {
    log.push_back("return" + (value ? " " + textOf(value) : ""));
    return createNullStmt(context_, location);
  }
  StmtNode *actOnDiscardStatement(SourceLocation location, ExprNode *, SourceLocation) override {
    log.push_back("discard");
    return createNullStmt(context_, location);
  }
  StmtNode *actOnBreakStatement(SourceLocation location) override {
    log.push_back("break");
    return createBreakStmt(context_, location);
  }
  StmtNode *actOnContinueStatement(SourceLocation location) override {
    log.push_back("continue");
    return createContinueStmt(context_, location);
  }

  // Every binary expression gets its own brackets, so the text shows how the parser grouped the
  // operands: `a + b * c` gives "(a+(b*c))".
  ExprNode *actOnBinaryOperator(Scope *, unsigned op, SourceRange, ExprNode *lhs,
                                ExprNode *rhs) override {
    return expression("(" + textOf(lhs) + tokenKindName(op) + textOf(rhs) + ")");
  }
  // The side on which the operator is printed tells the forms apart: "(i++)" for postfix, "(++i)"
  // for prefix.
  ExprNode *actOnUnaryOperator(Scope *, unsigned op, SourceRange, ExprNode *operand,
                               bool postfix) override {
    return expression(postfix ? "(" + textOf(operand) + tokenKindName(op) + ")"
                              : "(" + std::string(tokenKindName(op)) + textOf(operand) + ")");
  }
  // An undeclared name is accepted without complaint. In ignore mode a name gets a leading "?",
  // which lets a test see which names were parsed in that mode; function names return earlier and
  // never carry it.
  ExprNode *actOnIdentifier(Scope *scope, const IdentifierInfo *name, const Token &token) override {
    // A name declared as a function is callable.
    LookupOptions options;
    if (auto *function = nodeAs<FunctionDecl>(ScopeLookup(scope, name, options).result())) {
      ExprNode *ref = createFunctionRefExpr(context_, function, token.location);
      // This node does not come from expression(), so its text must be registered here or textOf()
      // would print "?".
      text[ref] = name->name();
      return ref;
    }
    return expression(ignoreMode() ? std::string("?") + name->name() : name->name());
  }
  // Literal values are dropped: any string prints as two quotes and any number as "#", so expected
  // logs depend on the structure alone.
  ExprNode *actOnStringLiteral(Scope *, const Token &) override { return expression("\"\""); }
  ExprNode *actOnNumericLiteral(Scope *, const Token &) override { return expression("#"); }
  ExprNode *actOnBooleanLiteral(Scope *, const Token &token) override {
    return expression(token.kind == KwTrue ? "true" : "false");
  }
  ExprNode *actOnCharLiteral(Scope *, const Token &) override { return expression("'c'"); }
  ExprNode *actOnConditionalOperator(Scope *, ExprNode *condition, SourceRange, ExprNode *whenTrue,
                                     SourceLocation, ExprNode *whenFalse) override {
    return expression("(" + textOf(condition) + "?" + textOf(whenTrue) + ":" + textOf(whenFalse) +
                      ")");
  }
  // Adds no brackets of its own, because operators already print theirs: `(a)` reads "a", and `(a
  // + b)` reads "(a+b)".
  ExprNode *actOnParenExpression(Scope *, SourceLocation, ExprNode *inner,
                                 SourceLocation) override {
    return expression(textOf(inner));
  }
  ExprNode *actOnCastExpression(Scope *, SourceLocation, DeclSpec &spec, SourceLocation,
                                ExprNode *operand) override {
    return expression("cast<" + typeName(spec) + ">" + textOf(operand));
  }
  ExprNode *actOnNamedCast(Scope *, unsigned, SourceLocation, SourceLocation, DeclSpec &,
                           SourceLocation, SourceLocation, ExprNode *operand,
                           SourceLocation) override {
    return expression("bit_cast " + textOf(operand));
  }
  ExprNode *actOnMemberAccess(Scope *, ExprNode *base, SourceLocation, const Token &name) override {
    return expression(textOf(base) + "." + name.identifier()->name());
  }
  ExprNode *actOnConstructor(Declarator &d, SourceLocation, ExpressionList &arguments,
                             SourceLocation) override {
    return expression(typeName(d.declSpec()) + list(arguments, "(", ")"));
  }
  ExprNode *actOnSubscript(Scope *, ExprNode *base, SourceLocation, ExprNode *index,
                           SourceLocation) override {
    return expression(textOf(base) + "[" + textOf(index) + "]");
  }
  ExprNode *actOnInitializerList(Scope *, SourceLocation, ExpressionList &items,
                                 SourceLocation) override {
    return expression(list(items, "{", "}"));
  }
  // The type in angle brackets appears only when the call carried one, as in "f<float4>(a)".
  ExprNode *actOnCall(Scope *, ExprNode *callee, SourceLocation, ExpressionList &arguments,
                      SourceLocation, DeclSpec *resultFormat) override {
    return expression(textOf(callee) + (resultFormat ? "<" + typeName(*resultFormat) + ">" : "") +
                      list(arguments, "(", ")"));
  }
  ExprNode *actOnSamplerState(SourceLocation, SourceLocation, SourceLocation) override {
    return expression("sampler_state");
  }

  // Set by a test to make the if, while and for headers return null. start() does not reset it.
  bool rejectConditions = false;

private:
  const AstType *floatType() { return context_.types().getScalar(ScalarFloat); }
  VarDecl *variable(const IdentifierInfo *name, SourceLocation location) {
    return createVarDecl(context_, name, location, floatType(), makeStorageClass(StorageNone),
                         makeDirection(DirectionNone), nullptr, nullptr);
  }
  static std::string name(const Declarator &d) { return d.name() ? d.name()->name() : "<>"; }
  // Named and struct types print the name of their declaration, or "?" without one. Others print
  // the keyword and then the sizes: two rows and three columns of float give "float2x3", four
  // columns without rows give "float4".
  static std::string typeName(const DeclSpec &spec) {
    if (spec.typeKind == DeclSpec::kNamedType || spec.typeKind == DeclSpec::kStructType)
      return spec.typeDeclaration ? spec.typeDeclaration->nameText() : "?";
    std::string result = tokenKindName(spec.typeKind);
    if (spec.rows)
      result += std::to_string(spec.rows) + "x";
    if (spec.columns)
      result += std::to_string(spec.columns);
    return result;
  }
  // The comma goes before each item but the first, so an empty list is just the two brackets, as
  // in "()".
  std::string list(ExpressionList &items, const char *open, const char *close) {
    std::string result = open;
    for (unsigned i = 0; i < items.size(); ++i)
      result += (i ? "," : "") + textOf(items.items()[i]);
    return result + close;
  }
  // The boolean literal is only a carrier for the text; its kind, value and empty location mean
  // nothing. Each call makes a new node, so two uses of one name keep separate entries.
  ExprNode *expression(const std::string &shown) {
    ExprNode *node = createBoolLiteralExpr(context_, {}, true);
    text[node] = shown;
    return node;
  }

  ASTContext &context_;
};

// A preprocessor over one text feeding a parser with recording actions.
class ParserFixture : public MessageFixture {
protected:
  // Released from the user down to what it uses: the parser works on the preprocessor, and the
  // preprocessor was created with the file system. The base class comes last.
  void TearDown() override {
    parser_.reset();
    pp_.reset();
    fs_.reset();
    MessageFixture::TearDown();
  }

  // Replaces the previous parser, preprocessor and file system in the same order as TearDown().
  // The reference returned is valid until the next start() or the end of the test.
  Parser &start(const std::string &text, int mode = ModeCg) {
    parser_.reset();
    pp_.reset();
    pp_ = nullptr;
    fs_.reset();
    actions_.log.clear();
    // The mode object is changed in place, since the preprocessor receives its address. Clearing
    // the extension keywords stops one text from affecting the next.
    mode_.mode = LanguageModeKind(mode);
    mode_.extensionKeywords = 0;
    fs_ = createFileSystem(engine_);
    pp_ = Preprocessor::create(fs_.get(), &searchPaths_, sm_, engine_, &mode_, &prologue_, false,
                               emptyForMissingIncludes_);
    // place() registers the text, and the id in the location it returns is what the preprocessor
    // enters as its main source.
    SourceLocation location = place(text);
    pp_->enterSourceFile(location.id, true);
    parser_ = createParser(*pp_, actions_, *engine_, mode_, pedantic_);
    return *parser_;
  }

  // Parses a whole translation unit.
  void parse(const std::string &text, int mode = ModeCg) {
    // start() is evaluated before the argument, as C++17 and later order the object of a call
    // first. So pp_ is already the new preprocessor when its identifier tables are read.
    start(text, mode).parseTranslationUnit(pp_->identifierTables());
  }

  // The log without the calls every translation unit makes.
  std::vector<std::string> calls() const {
    std::vector<std::string> result;
    // Entries are compared as a whole, so "struct end" and "body end" stay in the result.
    for (const std::string &entry : actions_.log)
      if (entry != "tu" && entry != "top" && entry != "end")
        result.push_back(entry);
    return result;
  }

  // This flag and the next are read inside start(), so a test must set them before calling it.
  bool pedantic_ = false;
  bool emptyForMissingIncludes_ = false;
  LanguageMode mode_{ModeCg};
  // Must stand before actions_, which binds a reference to it: members are constructed in this
  // order and destroyed in reverse.
  ASTContext context_{false};
  RecordingActions actions_{context_};
  std::unique_ptr<FileSystem> fs_;
  StringList searchPaths_{4, 32};
  PrologueProvider prologue_{nullptr};
  std::unique_ptr<Preprocessor> pp_;
  std::unique_ptr<Parser> parser_;
};

} // namespace shadelint::parsetest
