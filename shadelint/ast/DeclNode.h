#pragma once

#include "ast/AstType.h"
#include "diagnostics/SourceLocation.h"

#include <cstddef>
#include <cstdint>

namespace shadelint {

class ASTContext;
class CharBuffer;
class CompoundStmt;
class DiagnosticOverrides;
class ExprNode;
class IntrinsicRecord;
class Scope;
class SourceManager;
class BindingNode;
struct IdentifierInfo;
template <typename T> class Ref;
// IR generation's per-declaration slot while a context is lowered.
struct DeclSlot;

enum DeclKind : uint8_t {
  DeclTranslationUnit = 1,
  DeclBuiltinPlaceholder = 3,
  DeclField = 4,
  DeclFunction = 5,
  DeclMathIntrinsic = 6,
  DeclTextureFunction = 7,
  DeclTargetIntrinsic = 8,
  DeclVar = 9,
  DeclParm = 10,
  DeclTypedef = 11,
  DeclStruct = 12,
  DeclIncludeMarker = 13,
};

// Codes built from tokens; 0 is invalid and never stored.
enum StorageClass : uint8_t {
  StorageInvalid = 0,
  StorageNone = 1,
  StorageTypedef = 2,
  StorageExtern = 3,
  StorageAuto = 4,
  StorageStatic = 5,
  StorageUniform = 6,
  StorageAttribute = 7,
};

enum ParamDirection : uint8_t {
  DirectionInvalid = 0,
  DirectionNone = 1,
  DirectionIn = 2,
  DirectionOut = 3,
  DirectionInout = 4,
};

// Token 0 stands for "no specifier"; other tokens give the invalid code.
StorageClass storageClassOfToken(unsigned tokenKind);
ParamDirection directionOfToken(unsigned tokenKind);
// The keyword of in, out and inout; token 0 for the other codes.
unsigned tokenOfDirection(ParamDirection direction);
const char *directionKeyword(ParamDirection direction); // "" for none

// A code and where its keyword stood.
template <typename Code> struct LocatedCode {
  Code code{};
  SourceLocation location;
};

// The invalid code is internal error 1; a missing specifier is code none
// with no location.
LocatedCode<StorageClass> makeStorageClass(StorageClass code, SourceLocation location = {});
LocatedCode<ParamDirection> makeDirection(ParamDirection code, SourceLocation location = {});

// Sample counts of the MSAA qualifiers: 0, 2 or 4.
using LocatedSampleCount = LocatedCode<uint8_t>;

class DeclNode;
class ParmDecl;

// The member list of a translation unit, function or struct (or the
// free-standing list of built-ins, kind 0).
class DeclContext {
public:
  enum Kind : uint8_t {
    FreeStanding = 0,
    TranslationUnit = 1,
    Function = 2,
    Struct = 3,
  };

  DeclContext(Kind kind, DeclNode *owner) : kind_(kind), owner_(owner) {}

  Kind kind() const { return kind_; }
  // Null (internal error 1) for the free-standing list.
  DeclNode *owner() const;
  Scope *scope() const { return scope_; }
  void setScope(Scope *scope) { scope_ = scope; }
  void clearScopes() { scope_ = nullptr; }

  // With `skipMarkers`, include markers are stepped over.
  DeclNode *firstDecl(bool skipMarkers) const;
  DeclNode *lastDecl() const { return last_; }
  // A null declaration is internal error 1.
  void append(DeclNode *decl);
  // Puts `decl` after `after`, or first when `after` is null.
  void insertAfter(DeclNode *after, DeclNode *decl);

private:
  Kind kind_;
  DeclNode *owner_;
  Scope *scope_ = nullptr;
  DeclNode *first_ = nullptr;
  DeclNode *last_ = nullptr;
};

// Every declaration: a plain record told apart by its kind byte. Nodes live
// in the ASTContext's arena and are never freed one by one.
class DeclNode {
public:
  DeclKind kind() const { return kind_; }
  DeclContext *parent() const { return parent_; }
  const IdentifierInfo *name() const { return name_; }
  const char *nameText() const; // "" for unnamed nodes
  SourceLocation location() const { return location_; }
  // For function-like kinds the return type.
  const AstType *type() const { return type_; }
  void setType(const AstType *type);

  bool isImplicit() const { return implicit_; }
  void setImplicit(bool flag) { implicit_ = flag; }
  bool isInvalid() const { return invalid_; }
  void setInvalid(bool flag = true) { invalid_ = flag; }
  unsigned groupRemaining() const { return groupRemaining_; }

  DeclSlot *irSlot() const { return irSlot_; }
  void setIrSlot(DeclSlot *slot) { irSlot_ = slot; }

  // When the node was first entered in the global scope (1, 2, ...); 0 for a
  // node never entered there.
  uint32_t globalSerial() const { return globalSerial_; }
  void setGlobalSerial(uint32_t serial) { globalSerial_ = serial; }

  // The next node of the owning list; with `skipMarkers`, include markers
  // are stepped over.
  DeclNode *nextDecl(bool skipMarkers) const;
  // The context this node owns, or null.
  DeclContext *declContext();
  bool isStructMemberContext() const;
  bool isFunctionLike() const { return kind_ >= DeclFunction && kind_ <= DeclTargetIntrinsic; }
  bool isVariableLike() const { return kind_ >= DeclFunction && kind_ <= DeclParm; }
  // Built-in overloads, placeholders and functions of the built-in library.
  bool isBuiltin(const SourceManager &sourceManager) const;

  static bool classof(const DeclNode *) { return true; }

protected:
  DeclNode(DeclKind kind, const IdentifierInfo *name, SourceLocation location, const AstType *type,
           DeclContext *parent);

private:
  friend class DeclContext;
  friend DeclNode *numberDeclarationGroup(DeclNode *first, unsigned count);
  friend ParmDecl *prependUnnamedParmDecl(ASTContext &, const AstType *, ParmDecl *, DeclContext *);

  DeclContext *parent_;
  DeclNode *next_ = nullptr;
  DeclSlot *irSlot_ = nullptr;
  uint8_t groupRemaining_ = 0;
  DeclKind kind_;
  bool implicit_ = false;
  bool invalid_ = false;
  uint32_t globalSerial_ = 0;
  const IdentifierInfo *name_;
  SourceLocation location_;
  const AstType *type_;
};

// Stores n-1, n-2, ..., 0 as the remaining counts of `count` declarations
// from `first` (markers stepped over) and returns the one after them.
DeclNode *numberDeclarationGroup(DeclNode *first, unsigned count);

class TranslationUnitDecl : public DeclNode {
public:
  TranslationUnitDecl();
  DeclContext &context() { return context_; }
  const DeclContext &context() const { return context_; }
  static bool classof(const DeclNode *node) { return node->kind() == DeclTranslationUnit; }

private:
  DeclContext context_;
};

// Where an #include directive stood between declarations.
class IncludeMarkerDecl : public DeclNode {
public:
  IncludeMarkerDecl(SourceLocation directive, DeclContext *parent);
  SourceLocation directiveLocation() const { return location(); }
  static bool classof(const DeclNode *node) { return node->kind() == DeclIncludeMarker; }
};

enum BuiltinGroup : uint32_t {
  BuiltinMathIntrinsics = 0,
  BuiltinTextureFunctions = 1,
  BuiltinTargetIntrinsics = 2,
};

// Stands for every name of a built-in group until the name is first looked up.
class BuiltinPlaceholderDecl : public DeclNode {
public:
  BuiltinPlaceholderDecl(BuiltinGroup group, const AstType *voidType, DeclContext *parent)
      : DeclNode(DeclBuiltinPlaceholder, nullptr, {}, voidType, parent), group_(group) {}
  BuiltinGroup group() const { return group_; }
  static bool classof(const DeclNode *node) { return node->kind() == DeclBuiltinPlaceholder; }

private:
  BuiltinGroup group_;
};

// Fields, variables, parameters and functions.
class ValueDecl : public DeclNode {
public:
  bool hasRegFormat() const { return hasRegFormat_; }
  bool hasNoStrip() const { return hasNoStrip_; }
  SourceLocation regFormatLocation() const { return regFormatLocation_; }
  SourceLocation noStripLocation() const { return noStripLocation_; }
  void setRegFormat(SourceLocation location) {
    hasRegFormat_ = true;
    regFormatLocation_ = location;
  }
  void setNoStrip(SourceLocation location) {
    hasNoStrip_ = true;
    noStripLocation_ = location;
  }
  static bool classof(const DeclNode *node) {
    return node->kind() >= DeclField && node->kind() <= DeclParm;
  }

protected:
  using DeclNode::DeclNode;

private:
  bool hasRegFormat_ = false;
  bool hasNoStrip_ = false;
  SourceLocation regFormatLocation_;
  SourceLocation noStripLocation_;
};

class FieldDecl : public ValueDecl {
public:
  FieldDecl(const IdentifierInfo *name, SourceLocation location, const AstType *type,
            const BindingNode *semantic, DeclContext *parent)
      : ValueDecl(DeclField, name, location, type, parent), bindingSemantic_(semantic) {}
  const BindingNode *bindingSemantic() const { return bindingSemantic_; }
  static bool classof(const DeclNode *node) { return node->kind() == DeclField; }

private:
  const BindingNode *bindingSemantic_;
};

// Variables, parameters and the function-like kinds.
class VariableDecl : public ValueDecl {
public:
  LocatedCode<StorageClass> storageClass() const { return storageClass_; }
  LocatedCode<ParamDirection> direction() const { return direction_; }
  bool isReferenced() const { return referenced_; }
  void setReferenced(bool flag = true) { referenced_ = flag; }
  // For parameters the default value.
  const ExprNode *initializer() const { return initializer_; }
  SourceLocation initializerLocation() const { return initializerLocation_; }
  void setInitializer(const ExprNode *initializer, SourceLocation location) {
    initializer_ = initializer;
    initializerLocation_ = location;
  }
  const BindingNode *bindingSemantic() const { return bindingSemantic_; }
  // Declared in a function or struct, not at translation-unit level.
  bool isLocal() const;
  static bool classof(const DeclNode *node) { return node->isVariableLike(); }

protected:
  VariableDecl(DeclKind kind, const IdentifierInfo *name, SourceLocation location,
               const AstType *type, LocatedCode<StorageClass> storageClass,
               LocatedCode<ParamDirection> direction, const BindingNode *semantic,
               DeclContext *parent);

private:
  LocatedCode<StorageClass> storageClass_;
  LocatedCode<ParamDirection> direction_;
  bool referenced_ = false;
  const ExprNode *initializer_ = nullptr;
  SourceLocation initializerLocation_;
  const BindingNode *bindingSemantic_;
};

class VarDecl : public VariableDecl {
public:
  VarDecl(const IdentifierInfo *name, SourceLocation location, const AstType *type,
          LocatedCode<StorageClass> storageClass, LocatedCode<ParamDirection> direction,
          const BindingNode *semantic, DeclContext *parent)
      : VariableDecl(DeclVar, name, location, type, storageClass, direction, semantic, parent) {}
  static bool classof(const DeclNode *node) { return node->kind() == DeclVar; }
};

class ParmDecl : public VariableDecl {
public:
  ParmDecl(const IdentifierInfo *name, SourceLocation location, const AstType *type,
           LocatedCode<StorageClass> storageClass, LocatedCode<ParamDirection> direction,
           const BindingNode *semantic, SourceLocation typeLocation, DeclContext *parent)
      : VariableDecl(DeclParm, name, location, type, storageClass, direction, semantic, parent),
        typeLocation_(typeLocation) {}
  SourceLocation typeLocation() const { return typeLocation_; }
  static bool classof(const DeclNode *node) { return node->kind() == DeclParm; }

private:
  SourceLocation typeLocation_;
};

// User functions and the built-in overloads.
class FunctionLikeDecl : public VariableDecl {
public:
  ParmDecl *firstParameter() const { return firstParameter_; }
  FunctionLikeDecl *nextOverload() const { return nextOverload_; }
  // An existing link is internal error 1.
  void setNextOverload(FunctionLikeDecl *next);

  // Parameters run from the first through the sibling list (markers stepped
  // over) up to the first node that is not a parameter.
  ParmDecl *parameterAt(unsigned index) const;
  // The parameter after `parameter`, or null: a walk without counting.
  static ParmDecl *parameterAfter(const ParmDecl *parameter);
  struct ParameterCount {
    unsigned total = 0;
    unsigned withoutDefault = 0;
  };
  ParameterCount countParameters() const;
  // Equal lengths and pairwise parameter-matching types.
  bool sameParameterTypes(const FunctionLikeDecl &other) const;
  bool returnsVoid() const;
  // The type printed as the result: a precision-prefixed texture function's
  // own result type, else the declared one.
  const AstType *printedResultType() const;
  // "float4 main(float4)"; with names "float4 main(out float4 c)". Replaces
  // the buffer's contents and ends them with a NUL.
  void printSignature(CharBuffer &buffer, bool withReturnType, bool withNames) const;

  static bool classof(const DeclNode *node) { return node->isFunctionLike(); }

protected:
  FunctionLikeDecl(DeclKind kind, const IdentifierInfo *name, SourceLocation location,
                   const AstType *resultType, LocatedCode<StorageClass> storageClass,
                   const BindingNode *returnSemantic, ParmDecl *firstParameter,
                   DeclContext *parent);
  void setFirstParameter(ParmDecl *first) { firstParameter_ = first; }

private:
  ParmDecl *firstParameter_;
  FunctionLikeDecl *nextOverload_ = nullptr;
};

class FunctionDecl : public FunctionLikeDecl {
public:
  enum Flag : uint8_t {
    FlagInline = 1 << 0,
    FlagNativeColor = 1 << 1,
    FlagNoBody = 1 << 2,
    FlagVoidParameterList = 1 << 3,
    FlagHasReturn = 1 << 4,
    // The body's tokens are kept and checked only once something uses it.
    FlagBodyDeferred = 1 << 5,
  };

  FunctionDecl(const IdentifierInfo *name, SourceLocation location, const AstType *returnType,
               LocatedCode<StorageClass> storageClass, const BindingNode *returnSemantic,
               bool isInline, bool nativeColor, SourceLocation inlineLocation,
               SourceLocation nativeColorLocation, LocatedSampleCount msaa, DeclContext *parent,
               DiagnosticOverrides *overrides);

  DeclContext &context() { return context_; }
  const DeclContext &context() const { return context_; }
  uint8_t flags() const { return flags_; }
  bool hasFlag(Flag flag) const { return (flags_ & flag) != 0; }
  void setHasReturn() { flags_ |= FlagHasReturn; }
  // A definition whose body is checked later: it counts as defined from now.
  void setBodyDeferred() { flags_ = uint8_t((flags_ & ~FlagNoBody) | FlagBodyDeferred); }
  LocatedSampleCount msaa() const { return msaa_; }
  CompoundStmt *body() const { return body_; }
  SourceLocation parameterListStart() const { return parameterListStart_; }
  SourceLocation parameterListEnd() const { return parameterListEnd_; }
  SourceLocation inlineLocation() const { return inlineLocation_; }
  SourceLocation nativeColorLocation() const { return nativeColorLocation_; }

  void setParameters(SourceLocation start, ParmDecl *first, SourceLocation end);
  void setParameterListLocations(SourceLocation start, bool writtenVoid, SourceLocation end);
  void setBody(CompoundStmt *body);

  // A new counted reference to the warning state in force at the declaration.
  Ref<DiagnosticOverrides> diagnosticOverrides() const;

  static bool classof(const DeclNode *node) { return node->kind() == DeclFunction; }

private:
  DeclContext context_;
  uint8_t flags_;
  LocatedSampleCount msaa_;
  CompoundStmt *body_ = nullptr;
  SourceLocation parameterListStart_;
  SourceLocation parameterListEnd_;
  SourceLocation inlineLocation_;
  SourceLocation nativeColorLocation_;
  // Kept alive by the ASTContext.
  DiagnosticOverrides *overrides_;
};

class MathIntrinsicDecl : public FunctionLikeDecl {
public:
  MathIntrinsicDecl(const IdentifierInfo *name, const AstType *resultType, uint8_t index,
                    ParmDecl *firstParameter, DeclContext *parent);
  unsigned intrinsicIndex() const { return index_; }
  static bool classof(const DeclNode *node) { return node->kind() == DeclMathIntrinsic; }

private:
  uint8_t index_;
};

class TextureFunctionDecl : public FunctionLikeDecl {
public:
  TextureFunctionDecl(const IdentifierInfo *name, const AstType *resultType,
                      const AstType *prefixedResultType, uint8_t index, uint8_t signatureFlags,
                      ParmDecl *firstParameter, DeclContext *parent);
  unsigned textureIndex() const { return index_; }
  uint8_t signatureFlags() const { return signatureFlags_; }
  // The result type of a precision-prefixed name (h4tex2D), or null.
  const AstType *prefixedResultType() const { return prefixedResultType_; }
  static bool classof(const DeclNode *node) { return node->kind() == DeclTextureFunction; }

private:
  uint8_t index_;
  uint8_t signatureFlags_;
  const AstType *prefixedResultType_;
};

class TargetIntrinsicDecl : public FunctionLikeDecl {
public:
  TargetIntrinsicDecl(const IdentifierInfo *name, const IntrinsicRecord &record,
                      const AstType *resultType, ParmDecl *firstParameter, DeclContext *parent);
  const IntrinsicRecord &record() const { return record_; }
  static bool classof(const DeclNode *node) { return node->kind() == DeclTargetIntrinsic; }

private:
  const IntrinsicRecord &record_;
};

class TypedefDecl : public DeclNode {
public:
  TypedefDecl(const IdentifierInfo *name, SourceLocation location, const AstType *aliased,
              DeclContext *parent);
  const AstType *aliasedType() const { return aliased_; }
  static bool classof(const DeclNode *node) { return node->kind() == DeclTypedef; }

private:
  const AstType *aliased_;
};

class StructDecl : public DeclNode {
public:
  StructDecl(SourceLocation bodyLocation, const IdentifierInfo *name, SourceLocation location,
             DeclContext *parent);
  DeclContext &context() { return context_; }
  const DeclContext &context() const { return context_; }
  bool hasDeclarators() const { return hasDeclarators_; }
  void setHasDeclarators(bool flag = true) { hasDeclarators_ = flag; }
  bool isViaTypedef() const { return viaTypedef_; }
  void setViaTypedef(bool flag = true) { viaTypedef_ = flag; }
  SourceLocation bodyLocation() const { return bodyLocation_; }
  static bool classof(const DeclNode *node) { return node->kind() == DeclStruct; }

private:
  DeclContext context_;
  bool hasDeclarators_ = false;
  bool viaTypedef_ = false;
  SourceLocation bodyLocation_;
};

// Factories: each node comes from the context's arena; the caller links it.
TranslationUnitDecl *createTranslationUnitDecl(ASTContext &context);
IncludeMarkerDecl *createIncludeMarkerDecl(ASTContext &context, SourceLocation directive,
                                           DeclContext *parent);
BuiltinPlaceholderDecl *createBuiltinPlaceholderDecl(BuiltinGroup group, ASTContext &context,
                                                     DeclContext *parent);
VarDecl *createVarDecl(ASTContext &context, const IdentifierInfo *name, SourceLocation location,
                       const AstType *type, LocatedCode<StorageClass> storageClass,
                       LocatedCode<ParamDirection> direction, const BindingNode *semantic,
                       DeclContext *parent);
ParmDecl *createParmDecl(ASTContext &context, const IdentifierInfo *name, SourceLocation location,
                         const AstType *type, LocatedCode<StorageClass> storageClass,
                         LocatedCode<ParamDirection> direction, const BindingNode *semantic,
                         DeclContext *parent, SourceLocation typeLocation);
// Parameters of built-in signatures: no name, no location, storage none.
ParmDecl *createUnnamedParmDecl(ASTContext &context, const AstType *type, DeclContext *parent,
                                bool isOut);
// Links the new parameter in front of `following`.
ParmDecl *prependUnnamedParmDecl(ASTContext &context, const AstType *type, ParmDecl *following,
                                 DeclContext *parent);
FieldDecl *createFieldDecl(ASTContext &context, const IdentifierInfo *name, SourceLocation location,
                           const AstType *type, const BindingNode *semantic, DeclContext *parent);
// The name and a file location are required (internal error 1).
FunctionDecl *createFunctionDecl(ASTContext &context, const IdentifierInfo *name,
                                 SourceLocation location, const AstType *returnType,
                                 LocatedCode<StorageClass> storageClass,
                                 const BindingNode *returnSemantic, bool isInline, bool nativeColor,
                                 SourceLocation inlineLocation, SourceLocation nativeColorLocation,
                                 LocatedSampleCount msaa, DeclContext *parent,
                                 const Ref<DiagnosticOverrides> &overrides);
MathIntrinsicDecl *createMathIntrinsicDecl(ASTContext &context, const IdentifierInfo *name,
                                           const AstType *resultType, uint8_t index,
                                           ParmDecl *firstParameter, DeclContext *parent);
TextureFunctionDecl *createTextureFunctionDecl(ASTContext &context, const IdentifierInfo *name,
                                               const AstType *resultType,
                                               const AstType *prefixedResultType, uint8_t index,
                                               uint8_t signatureFlags, ParmDecl *firstParameter,
                                               DeclContext *parent);
TargetIntrinsicDecl *createTargetIntrinsicDecl(ASTContext &context, const IdentifierInfo *name,
                                               const IntrinsicRecord &record,
                                               const AstType *resultType, ParmDecl *firstParameter,
                                               DeclContext *parent);
// Also makes the struct's type.
StructDecl *createStructDecl(ASTContext &context, SourceLocation bodyLocation,
                             const IdentifierInfo *name, SourceLocation location,
                             DeclContext *parent);
// Also makes the typedef's own type with the qualifier.
TypedefDecl *createTypedefDecl(ASTContext &context, const AstType *aliased,
                               const IdentifierInfo *name, SourceLocation location,
                               TypeQualifier qualifier, DeclContext *parent);

// The 18 math intrinsics (0-17) followed by the 51 texture functions, one
// table as lowering indexes it.
constexpr unsigned kMathIntrinsicCount = 18;
constexpr unsigned kTextureFunctionCount = 51;
const char *mathIntrinsicName(unsigned index);
const char *textureFunctionName(unsigned index);
// Internal error 1 for a name not in the table.
unsigned mathIntrinsicIndex(const char *name);
// A precision prefix such as "h4" is dropped first: h4tex2D is tex2D.
unsigned textureFunctionIndex(const char *name);

} // namespace shadelint
