#pragma once

#include "ast/AstType.h"
#include "ast/DeclNode.h"
#include "diagnostics/DiagnosticEngine.h"
#include "diagnostics/SourceLocation.h"
#include "ir/Annotation.h"
#include "ir/Module.h"
#include "irgen/AccessPath.h"
#include "preprocessor/PragmaState.h"
#include "support/CharBuffer.h"

#include <cstdint>
#include <map>
#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace shadelint {

class ASTContext;
class AnnotationList;
class Argument;
class AstNode;
class BasicBlock;
class BinaryExpr;
class CallExpr;
class CompoundStmt;
class ConditionalExpr;
class ConstructorExpr;
class DeclRefExpr;
class DeclStmt;
class DiscardStmt;
class DoStmt;
class ExprNode;
class ExprStmt;
class ForStmt;
class IfStmt;
class InitListExpr;
class Instruction;
class MemberExpr;
class NamedCastExpr;
class ReturnStmt;
class SimpleStmt;
class StmtNode;
class SubscriptExpr;
class SwizzleExpr;
class UnaryExpr;
class WhileStmt;
class ConstantVariable;
class PointerType;
class Function;
class SourceManager;
class TargetDescription;
class Temp;
class Type;
class Value;
struct BindingSemantic;
struct ProfileDescriptor;

// IR generation's per-declaration slot while a context is lowered: the IR
// storage (temp, constant variable, argument or local slot) of the
// declaration.
struct DeclSlot {
  Value *value = nullptr;
};

// The slots of one context. Each declaration's irSlot points into the table
// while it lives; the destructor unhooks them, so no declaration keeps a
// pointer to a dead slot.
class DeclSlotTable {
public:
  // The translation unit: its declarations of kinds 5-10 and the function-like
  // members of every struct, recursively.
  static std::unique_ptr<DeclSlotTable> forTranslationUnit(TranslationUnitDecl &unit);
  // A function: its parameters, then its locals.
  static std::unique_ptr<DeclSlotTable> forFunction(FunctionDecl &function);
  ~DeclSlotTable();
  DeclSlotTable(const DeclSlotTable &) = delete;
  DeclSlotTable &operator=(const DeclSlotTable &) = delete;

  size_t size() const { return decls_.size(); }

private:
  DeclSlotTable() = default;
  void collect(DeclContext &context, bool functionLikeOnly);
  void attach();

  std::vector<DeclNode *> decls_;
  std::unique_ptr<DeclSlot[]> slots_;
};

// A declaration's binding as interface binding reads it: a register binding
// names one of the binding-semantic codes with an index, a semantic binding
// carries free text.
struct DeclBinding {
  enum Kind : uint8_t { Register = 0, Semantic = 1 };
  Kind kind = Register;
  uint32_t code = 0;
  bool hasIndex = false;
  uint32_t index = 0;
  SourceLocation location;
  const char *text = "";
};

// The root layer: what every part of IR generation reads.
class IrGenContext {
public:
  IrGenContext(DiagnosticEngine &engine, uint32_t instrumentationMode, SourceManager &sourceManager,
               const ProfileDescriptor &profile, const TargetDescription *target, ASTContext &ast,
               bool instrumentationFlag);
  IrGenContext(const IrGenContext &) = delete;
  IrGenContext &operator=(const IrGenContext &) = delete;

protected:
  DiagnosticEngine &engine_;
  uint32_t instrumentationMode_;
  SourceManager &sourceManager_;
  const ProfileDescriptor &profile_;
  const TargetDescription *target_;
  ASTContext &ast_;
  bool instrumentationFlag_;
  ModuleRef module_;
  CharBuffer scratch_;
  std::map<int32_t, BufferPragma> bufferPragmas_;
  struct LocationOrder {
    bool operator()(SourceLocation a, SourceLocation b) const {
      return a.id != b.id ? a.id < b.id : a.offset < b.offset;
    }
  };
  std::map<SourceLocation, uint32_t, LocationOrder> probeIds_;
  uint32_t nextProbeId_ = 1;
  // The module's int32 constants for small member and element numbers, which
  // every access path and leaf walk asks for.
  std::vector<Value *> indexConstants_;
  // Local pointer types by pointee, asked for by every temporary.
  std::unordered_map<const Type *, const PointerType *> localPointers_;
};

// The frames of the functions being generated.
class IrGenerator : public IrGenContext {
public:
  using IrGenContext::IrGenContext;

  // How many functions may be nested in one chain of calls, the entry
  // included.
  static constexpr size_t kMaxCallDepth = 4096;

protected:
  // The last element is where instructions go; a null separates the frames
  // of nested functions.
  std::vector<BasicBlock *> blocks_;
  std::vector<Function *> functions_;
  // Looked up for every call lowered, so a deep chain of calls stays linear.
  std::unordered_map<const Function *, const FunctionDecl *> instanceDecls_;
  // The declaration of each function on the call stack, and how often each is
  // there, so that a recursion check costs no walk of the stack.
  std::vector<const FunctionDecl *> stackDecls_;
  std::unordered_map<const FunctionDecl *, unsigned> declsOnStack_;
  std::unordered_map<const FunctionDecl *, Function *> firstInstances_;
  // The storage outside it that each called function, or one it calls,
  // uses by name; made once a function is lowered whole.
  std::unordered_map<const Function *, std::unordered_set<const Value *>> namedStorage_;
};

// Expression lowering's own state.
class ExpressionLowerer : public IrGenerator {
public:
  using IrGenerator::IrGenerator;

protected:
  // A subscript's lowered index, so an index with side effects runs once per
  // statement even when the target is lowered twice (read, then write).
  struct CachedIndex {
    AccessPathRef path;
    bool sideEffects = false;
  };
  std::map<const ExprNode *, CachedIndex> indexCache_;
};

// Turns the checked AST of a translation unit into one IR module holding the
// entry function and the functions it reaches.
class CompileDriver : public ExpressionLowerer {
public:
  static std::unique_ptr<CompileDriver>
  create(DiagnosticEngine &engine, uint32_t instrumentationMode, SourceManager &sourceManager,
         ASTContext &ast, bool instrumentationFlag, const TargetDescription *target,
         const ProfileDescriptor &profile, int32_t languageMode, const char *entryName,
         SourceLocation entryLocation);
  CompileDriver(DiagnosticEngine &engine, uint32_t instrumentationMode,
                SourceManager &sourceManager, ASTContext &ast, bool instrumentationFlag,
                const TargetDescription *target, const ProfileDescriptor &profile,
                int32_t languageMode, const char *entryName, SourceLocation entryLocation);
  ~CompileDriver();

  void setBufferPragmas(const std::map<int32_t, BufferPragma> &pragmas);

  // Empty on failure; called once.
  ModuleRef run();
  const FunctionDecl *findEntryFunction(const char *name, SourceLocation location);

  MessageBuilder reportAt(SourceLocation location, MessageId id);
  MessageBuilder reportAtRange(SourceRange range, MessageId id);

  // Declaration slots.
  DeclSlot *declSlot(const DeclNode *decl) const;
  void setDeclSlot(DeclSlot *slot, Value *value);

  // Buffer pragma queries by buffer index.
  uint32_t bufferRegisterMode(int32_t index) const;
  bool isBufferStripped(int32_t index) const;
  bool bufferSymbolsEnabled(int32_t index) const;
  bool isBufferReadWrite(int32_t index) const;

  // Instrumentation probes.
  bool probesEnabledAt(SourceLocation location) const;
  uint32_t probeId(SourceLocation location);
  static bool canProbeType(const Type *type);
  bool emitProbe(Value *pointer, SourceLocation location, BasicBlock *block, bool local);

  // Frames.
  void pushFunction(Function *function, SourceLocation location);
  void popFunction();
  // Takes the innermost function off the call stack.
  void dropTopFunction();
  Function *currentFunction() const;
  BasicBlock *currentBlock() const;
  void recordInstance(Function *function, const FunctionDecl *decl);
  const FunctionDecl *instanceDecl(const Function *function) const;

  // Type lowering: null after a reported failure.
  const Type *lowerTypeToIR(const AstType *type, SourceLocation location);

  // Entry interface binding.
  bool bindEntryInterface(const FunctionDecl &entry, Function &function);
  bool bindGlobal(const VariableDecl &decl, Function &function);
  bool bindEntryParameter(const VariableDecl &decl, Function &function);
  bool bindEntryInput(const VariableDecl &decl, Function &function);
  bool bindEntryOutput(const VariableDecl &decl, Function &function);
  bool bindUniform(const VariableDecl &decl, const char *name, const Type *type);
  ConstantVariable *createUniformVariable(const Type *type, const char *name,
                                          const VariableDecl &decl);
  Temp *createStaticTemp(const Type *pointerType, const char *name, const VariableDecl &decl);
  Argument *bindInputArgument(const Type *pointerType, const char *name, Function &function,
                              const VariableDecl &decl);
  Argument *bindOutputArgument(const Type *pointerType, const char *name, Function &function,
                               const VariableDecl &decl);
  // What input and output arguments share: a user semantic is refused with
  // `invalidSemantic`, anything else is bound and checked.
  Argument *bindArgument(const Type *pointerType, const char *name, Function &function,
                         const VariableDecl &decl, ArgumentFlags direction, BindingKind kind,
                         MessageId invalidSemantic);

  // One binding walk over a declaration's type.
  struct BindingWalk {
    BindingKind kind;
    SourceLocation location;
    bool regFormat;
    SourceLocation regFormatLocation;
    AnnotationList *list;
  };
  bool checkBindings(const BindingWalk &walk, const char *name, const AstType *type,
                     const Type *irType, const DeclBinding *binding, uint32_t &counter);
  // Resources a type reserves; with `textureUnitMode` numbers count nothing.
  static uint64_t countResources(const AstType *type, bool textureUnitMode);
  static DeclBinding const *bindingSemanticOf(const DeclNode *decl, DeclBinding &storage);

  const ProfileDescriptor &profile() const { return profile_; }
  Module *module() const { return module_.get(); }
  // The module's int32 constant `value`, as member and element indices take it.
  Value *indexConstant(uint32_t value);
  // The pointer to `type` in local memory that temporaries and locals take.
  const PointerType *localPointerTo(const Type *type);

  // --- Expressions (ExpressionLowering.cpp) ---------------------------------
  // `sideEffects` is cleared on entry; the result is converted to `requested`
  // when one is given.
  AccessPathRef lowerExpression(const ExprNode *node, const AstType *requested, bool &sideEffects);
  AccessPathRef lowerDeclRef(const DeclRefExpr &node);
  AccessPathRef lowerMember(const MemberExpr &node, bool &sideEffects);
  AccessPathRef lowerSubscript(const SubscriptExpr &node, bool &sideEffects,
                               AccessPathRef base = {});
  AccessPathRef lowerIndex(const SubscriptExpr &node, bool &sideEffects);
  bool isBindingVisible(const DeclBinding &binding) const;
  void clearIndexCache();
  AccessPathRef createTemporary(const AstType *type, SourceLocation location);
  Value *zeroConstant(const Type *vectorType);
  void markWrite(const AccessPath &path, const AstNode &node, BasicBlock *block);
  void markWriteAt(const AccessPath &path, const DeclNode &decl, BasicBlock *block);
  void markIndex(const AccessPath &path, const AstNode &node, BasicBlock *block);
  void markCallSite(const CallExpr &node);
  // The initialisers of static globals, in the entry's first block.
  void lowerStaticInitializers();
  // Sets the index cache of the statement being lowered aside for as long as
  // it lives (a callee generated in the middle of the statement starts with
  // an empty cache) and puts it back after.
  class SavedIndexCache {
  public:
    explicit SavedIndexCache(CompileDriver &driver);
    ~SavedIndexCache();
    SavedIndexCache(const SavedIndexCache &) = delete;
    SavedIndexCache &operator=(const SavedIndexCache &) = delete;

  private:
    CompileDriver &driver_;
    std::map<const ExprNode *, CachedIndex> saved_;
  };

  // --- Operators, conversions, constructors (OperatorLowering.cpp) ----------
  AccessPathRef lowerUnary(const UnaryExpr &node, bool &sideEffects);
  AccessPathRef lowerBinary(const BinaryExpr &node, bool &sideEffects);
  AccessPathRef lowerConditional(const ConditionalExpr &node, bool &sideEffects);
  AccessPathRef lowerNamedCast(const NamedCastExpr &node, bool &sideEffects);
  AccessPathRef lowerConstructor(const ConstructorExpr &node, bool &sideEffects);
  AccessPathRef lowerInitList(const InitListExpr &node, bool &sideEffects);
  AccessPathRef convert(const AstType *from, AccessPathRef source, const AstType *to,
                        SourceLocation location);

  // --- Swizzles and assignment (AssignmentLowering.cpp) ---------------------
  AccessPathRef lowerSwizzle(const SwizzleExpr &node, AccessPathRef base = {});
  bool storeToLvalue(AccessPathRef rootPath, AccessPathRef value, const ExprNode &target,
                     const ExprNode &root);
  // A target whose place was evaluated once: the root's location (its
  // indices already loaded) and the selections' indices pinned in the cache
  // (`pinSelectionIndices`), so reading and writing it later lowers nothing
  // of the target again.
  AccessPathRef readThroughSelections(const AccessPath &rootLocation, const ExprNode &target,
                                      const ExprNode &root);
  bool storeThroughSelections(const AccessPath &rootLocation, AccessPathRef value,
                              const ExprNode &target, const ExprNode &root);
  // Replaces the cached index of every subscript among the target's
  // selections by a copy of its value now.
  void pinSelectionIndices(const ExprNode &target, const ExprNode &root);
  AccessPathRef readSelection(const ExprNode &selection, AccessPathRef base);
  AccessPathRef lowerAssignment(AccessPathRef value, const BinaryExpr &node);
  AccessPathRef lowerIncrement(AccessPathRef operand, const UnaryExpr &node);

  // --- Statements and function bodies (StatementLowering.cpp) ---------------
  bool lowerFunction(FunctionDecl &decl, Function *function, bool entry);
  bool lowerFunctionBody(FunctionDecl &decl);
  bool lowerStatement(const StmtNode *statement, bool &returned);
  void emitReturn(Function *function, Value *value, SourceLocation location);
  bool declareLocal(DeclNode &decl, BasicBlock *block);
  void emitEntryProbes(const FunctionDecl &decl, Function &function);
  void emitConditionProbe(Value *condition, const StmtNode &statement, BasicBlock *block);
  void probeReturnValue(const AccessPath &path, const StmtNode &statement, BasicBlock *block);
  bool lowerCompound(const CompoundStmt &statement, bool &returned);
  bool lowerDeclStmt(const DeclStmt &statement);
  bool lowerExprStmt(const ExprStmt &statement);
  bool lowerIf(const IfStmt &statement, bool &returned);
  bool lowerWhile(const WhileStmt &statement, bool &returned);
  bool lowerDo(const DoStmt &statement, bool &returned);
  bool lowerFor(const ForStmt &statement, bool &returned);
  bool lowerReturn(const ReturnStmt &statement);
  bool lowerDiscard(const DiscardStmt &statement, bool &returned);
  // `returned` tells whether control can still reach the statement.
  bool lowerBreak(const SimpleStmt &statement, bool returned);
  bool lowerContinue(const SimpleStmt &statement, bool returned);

private:
  class LoopScope;
  bool lowerLoop(const StmtNode &statement, const ExprNode *condition, const StmtNode *body,
                 const ExprNode *increment, SourceLocation location, UnrollHint hint);
  // The CMP a condition branches on, in the current block; null after a
  // reported failure.
  Value *lowerCondition(const ExprNode *condition, const StmtNode &statement,
                        SourceLocation location);
  void replaceCurrentBlock(BasicBlock *block);
  // Whether a break or continue was lowered where control can reach it,
  // since the innermost loop began.
  bool breakReached_ = false;
  bool continueReached_ = false;

public:
  // --- Calls (IntrinsicLowering.cpp, CallLowering.cpp, FunctionInstances.cpp)
  AccessPathRef lowerCall(const CallExpr &node);
  AccessPathRef lowerMathIntrinsicCall(const CallExpr &node);
  AccessPathRef lowerTextureCall(const CallExpr &node);
  AccessPathRef lowerTargetIntrinsicCall(const CallExpr &node);
  AccessPathRef lowerImmediateArgument(const ExprNode &node, const AstType *type);
  bool isRecursiveCall(const FunctionDecl &callee, SourceLocation location);
  Function *findReusableInstance(const CallExpr &node);
  Function *generateCallee(const CallExpr &node, const std::vector<const Type *> &addressTypes);
  bool bindCalleeParameters(const CallExpr &node, Function &function,
                            const std::vector<const Type *> &addressTypes);
  bool bindParameterArgument(const DeclNode &decl, const Type *pointerType, Function &function);
  // One CALL operand: the lowered argument (or the return temporary, or the
  // object); an argument written back through a selection also gets a local
  // slot that the callee receives instead of the argument's own address.
  struct ArgumentSlot {
    AccessPathRef path;
    const ExprNode *writeBack = nullptr;
    Value *storage = nullptr;
    // With `writeBack`: the location of its root, evaluated where the
    // argument stands.
    AccessPathRef root;
  };
  void markOutArguments(const CallExpr &node, const Function &function,
                        const std::vector<ArgumentSlot> &slots);
  // Whether the function, or one it calls, uses the storage by name: a
  // static, a uniform, a sampler or an argument of the entry.
  bool reachesByName(const Function &function, const Value *storage);
  // Unwinds a called function's frame whatever blocks its failed lowering
  // left on the stack.
  void abandonFunction();

private:
  bool isVertexProfile() const;
  bool checkEntryQualifiers(const FunctionDecl &entry);
  void reportSignature(SourceLocation location, MessageId id, const FunctionDecl &decl);
  const char *registerName(const char *name, bool *isNew);
  bool prepareEntryArgument(const VariableDecl &decl, const Type *&type, const char *&name);

  bool checkLeafBinding(const BindingWalk &walk, const char *name, const AstType *type,
                        const Type *irType, const DeclBinding *binding, uint32_t &counter);
  bool checkArrayBinding(const BindingWalk &walk, const char *name, const AstType *type,
                         const Type *irType, const DeclBinding *binding, uint32_t &counter);
  bool checkStructBinding(const BindingWalk &walk, const char *name, const AstType *type,
                          const Type *irType, const DeclBinding *binding, uint32_t &counter);
  bool checkSamplerBinding(const BindingWalk &walk, const char *name, const DeclBinding *binding,
                           uint32_t &counter);
  bool bindLeaf(const BindingWalk &walk, const char *name, const DeclBinding *binding,
                uint32_t index);

  const char *entryName_;
  SourceLocation entryLocation_;
  int32_t languageMode_;
  BasicBlock *breakTarget_ = nullptr;
  BasicBlock *continueTarget_ = nullptr;
  const FunctionDecl *entry_ = nullptr;
};

} // namespace shadelint
