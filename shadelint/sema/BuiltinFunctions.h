#pragma once

#include "ast/AstType.h"
#include "ast/DeclNode.h"

#include <array>
#include <cstdint>
#include <map>
#include <vector>

namespace shadelint {

class ASTContext;
class IntrinsicType;
class Scope;
class TargetDescription;
class TypeContext;
struct IdentifierInfo;
struct IdentifierTables;

// The built-in type table: nine scalar kinds, each followed by its 2-, 3- and
// 4-component vector, so entry 4 * k + n - 1 is the n-component type of kind k.
constexpr unsigned kBuiltinTypeCount = 36;
constexpr ScalarKind kBuiltinScalarKinds[9] = {
    ScalarFloat, ScalarFixed,       ScalarHalf,          ScalarInt,          ScalarShort,
    ScalarChar,  ScalarUnsignedInt, ScalarUnsignedShort, ScalarUnsignedChar,
};
// Indices of the table the built-in signatures name.
enum BuiltinTypeIndex : unsigned {
  BuiltinFloat = 0,
  BuiltinFloat4 = 3,
  BuiltinHalf4 = 11,
  BuiltinInt = 12,
  BuiltinInt2 = 13,
  BuiltinInt3 = 14,
  BuiltinInt4 = 15,
  BuiltinUnsignedInt4 = 27,
};

// A two-character prefix in front of a texture function's name ("h4tex2D")
// makes the call's result that type: f1-f4, x1-x4, h1-h4 select entries 0-11.
constexpr unsigned kPrecisionPrefixCount = 12;
const char *precisionPrefix(unsigned index);
// The prefix the name starts with, or -1.
int precisionPrefixOf(const char *name);

enum TextureSignatureFlags : uint8_t {
  TextureLookup = 1,
  TextureOffset = 2,
  TextureDerivatives = 4,
  TextureSizeQuery = 8,
  TextureCompare = 16, // the coordinate carries the reference value too
};

// The parameters after a texture function's sampler.
enum TextureCoordinate : uint8_t {
  CoordNone = 0,
  CoordF,
  CoordF2,
  CoordF3,
  CoordF4,
  CoordI,
  CoordI2,
  CoordI4,
};

struct TextureVariant {
  uint8_t flags;
  std::array<TextureCoordinate, 4> coordinates;
  unsigned count() const;
};

struct TextureFunctionInfo {
  const char *name;
  SamplerKind dimension; // the float sampler of the function's dimension
  const TextureVariant *variants;
  unsigned variantCount;
};
// Internal error 1 outside 0-50.
const TextureFunctionInfo &textureFunctionInfo(unsigned index);

// Which overloads a math intrinsic has.
enum MathOverloadShape : uint8_t {
  MathUnary,      // T (T) for float..half4
  MathBinary,     // T (T, T)
  MathValueOut,   // T (T, out T)
  MathDot,        // scalar (T, T)
  MathFloatToInt, // int (T) for float..float4
  MathIntToFloat, // float (T) for int..int4
};
MathOverloadShape mathOverloadShape(unsigned index);

// The front-end type of a target intrinsic's parameter or result.
const AstType *astTypeOfIntrinsicType(TypeContext &types, const IntrinsicType &type);

// Appends every overload of the chain to the context.
void appendOverloadsToContext(FunctionLikeDecl *head, DeclContext &context);

// The built-in type and parameter tables and the overloads of the math
// intrinsics, texture functions and source-visible target intrinsics. The
// parameter chains are shared between overloads and never changed once made.
class SemaBuiltins {
public:
  SemaBuiltins(ASTContext &context, const TargetDescription *target);
  SemaBuiltins(const SemaBuiltins &) = delete;
  SemaBuiltins &operator=(const SemaBuiltins &) = delete;

  // Once, from the constructor; a second call is internal error 1.
  void buildTypeTables();

  // Enters every built-in name in the global scope: bound to a placeholder
  // when `lazy`, else to its finished chain (whose overloads also join the
  // built-ins context). With `nostdlib` only the target intrinsics.
  void declareBuiltins(Scope *global, IdentifierTables &tables, DeclContext &builtins, bool lazy,
                       bool nostdlib);
  // The overload chain a placeholder stands for under this name.
  FunctionLikeDecl *materialize(const BuiltinPlaceholderDecl *placeholder,
                                const IdentifierInfo *name);

  FunctionLikeDecl *makeMathOverloads(const IdentifierInfo *name);
  FunctionLikeDecl *makeTextureOverloads(const IdentifierInfo *name);
  FunctionLikeDecl *makeTargetIntrinsicOverloads(const IdentifierInfo *name);

  const AstType *builtinType(unsigned index) const;
  const AstType *builtinElement(unsigned index) const;
  ParmDecl *singleParams(unsigned index) const;
  ParmDecl *pairParams(unsigned index) const;
  ParmDecl *valueOutParams(unsigned index) const;
  ParmDecl *intParams() const { return intParams_; }
  ParmDecl *floatIntParams(unsigned index) const;
  // The float, int and unsigned sampler of a dimension, made once.
  std::array<const AstType *, 3> samplerSet(SamplerKind dimension);

private:
  struct Binding {
    Scope *global;
    IdentifierTables *tables;
    DeclContext *builtins;
    bool lazy;
  };

  void bindName(const Binding &binding, const char *name, BuiltinGroup group,
                BuiltinPlaceholderDecl *&placeholder);
  void bindTextureFunctions(const Binding &binding);
  void bindMathIntrinsics(const Binding &binding);
  void bindTargetIntrinsics(const Binding &binding);
  void requireReady() const;

  void addTextureVariants(FunctionLikeDecl *&head, const IdentifierInfo *name, unsigned index,
                          const AstType *resultOverride);
  FunctionLikeDecl *makeOverloads(BuiltinGroup group, const IdentifierInfo *name);
  ParmDecl *coordinateChain(const TextureVariant &variant, unsigned from);
  ParmDecl *samplerChain(const AstType *sampler, const TextureVariant &variant);

  ASTContext &context_;
  const TargetDescription *target_;
  std::array<const AstType *, kBuiltinTypeCount> types_{};
  std::array<const AstType *, kBuiltinTypeCount> elements_{};
  std::array<ParmDecl *, kBuiltinTypeCount> singleParams_{};
  std::array<ParmDecl *, kBuiltinTypeCount> pairParams_{};
  std::array<ParmDecl *, kBuiltinTypeCount> valueOutParams_{};
  ParmDecl *intParams_ = nullptr;
  std::array<ParmDecl *, 4> floatIntParams_{};
  bool builtinsReady_ = false;
  // Keyed by (float kind << 10 | int kind) << 10 | unsigned kind.
  std::map<uint32_t, std::array<const AstType *, 3>> samplerSets_;
  // Shared tails of texture parameter lists, keyed by their coordinates, and
  // the lists with their sampler in front.
  std::map<std::vector<TextureCoordinate>, ParmDecl *> coordinateChains_;
  std::map<std::pair<const AstType *, std::vector<TextureCoordinate>>, ParmDecl *> samplerChains_;
};

} // namespace shadelint
