// Binding the entry function's parameters, its return value and the globals
// to IR storage with their binding annotations.

#include "ast/ASTContext.h"
#include "ast/BindingNode.h"
#include "ast/Casting.h"
#include "ast/ExprNode.h"
#include "diagnostics/FrontEndMessages.h"
#include "ir/Annotation.h"
#include "ir/Function.h"
#include "ir/Storage.h"
#include "irgen/CompileDriver.h"
#include "preprocessor/BindingSemantic.h"
#include "support/FatalError.h"
#include "target/Profile.h"

#include <limits>
#include <string>

namespace shadelint {
namespace {

// Rows of the binding-semantic table that binding reads by code.
enum SemanticCode : uint32_t {
  // The values double as indexes: kAttributeCodes is read at the semantic code directly, so
  // renumbering an entry here shifts which attribute code it gets.
  SemAttr = 0,
  SemBcol = 1,
  SemBinormal = 2,
  SemBlendIndices = 3,
  SemBlendWeight = 4,
  SemBuffer = 5,
  SemC = 6,
  SemClp = 7,
  SemColor = 8,
  SemColorCentroid = 9,
  SemDepth = 10,
  SemDiffuse = 11,
  SemFog = 12,
  SemFogCentroid = 13,
  SemFogCoord = 14,
  SemFragColor = 15,
  SemIndex = 16,
  SemInstance = 17,
  SemNormal = 18,
  SemPointCoord = 19,
  SemPsize = 20,
  SemPosition = 21,
  SemSpecular = 22,
  SemSpriteCoord = 23,
  SemTangent = 24,
  SemTessFactor = 25,
  SemTexcoord = 26,
  SemTexcoordHalf = 27,
  SemTexcoordCentroid = 28,
  SemTexcoordCentroidHalf = 29,
  SemTexunit = 30,
  SemFace = 31,
  SemWpos = 32,
  SemWposCentroid = 33,
};

// Negative because 0 is a code in use: bindLeaf records 0 for attributes and varyings that carry
// no semantic.
constexpr int32_t kInvalidCode = -1;

// Attribute codes by semantic code; -1 where a semantic is no attribute.
constexpr int32_t kAttributeCodes[kBindingSemanticCount] = {
    1,  2, 3,  4,  5,  -1, -1, -1, 6,  6,  -1, 7,  -1, 8,  8,  -1, 16,
    17, 9, -1, 10, 11, 12, -1, 13, 14, 15, 15, 15, 15, -1, -1, -1, -1,
};

// One row serves both stages. bindLeaf records either the vertex or the fragment code, depending
// on the profile, and passes the centroid and precision flags on unchanged. The extension flag
// causes a message but does not stop the binding.
struct VaryingRow {
  int32_t vertex;
  int32_t fragment;
  bool centroid;
  bool lowPrecision;
  bool extension;
};

// Both codes are invalid together, which lets bindLeaf test the vertex code alone to learn that a
// semantic is no varying.
constexpr VaryingRow kNoVarying = {kInvalidCode, kInvalidCode, false, false, false};

// Each case must give a valid code for both stages, since the caller's check looks at the vertex
// one only. Variants of a semantic share codes and differ in flags: SemTexcoordCentroidHalf yields
// 7 and 7 like SemTexcoord, but with centroid and lowPrecision set. Code 1 recurs for unrelated
// semantics, so a code cannot be mapped back to its semantic.
VaryingRow varyingRow(uint32_t code) {
  switch (code) {
  case SemClp:
    return {2, 1, false, false, false};
  case SemColor:
    return {3, 3, false, false, false};
  case SemColorCentroid:
    return {3, 3, true, false, false};
  case SemFog:
    return {4, 4, false, false, false};
  case SemFogCentroid:
    return {4, 4, true, false, false};
  case SemFragColor:
    return {1, 11, false, false, true};
  case SemPsize:
    return {6, 1, false, false, false};
  case SemPosition:
    return {5, 1, false, false, false};
  case SemSpriteCoord:
    return {1, 10, false, false, true};
  case SemPointCoord:
    return {1, 10, false, false, false};
  case SemTexcoord:
    return {7, 7, false, false, false};
  case SemTexcoordHalf:
    return {7, 7, false, true, false};
  case SemTexcoordCentroid:
    return {7, 7, true, false, false};
  case SemTexcoordCentroidHalf:
    return {7, 7, true, true, false};
  case SemFace:
    return {1, 9, false, false, false};
  case SemWpos:
    return {1, 8, false, false, false};
  case SemWposCentroid:
    return {1, 8, true, false, false};
  default:
    return kNoVarying;
  }
}

// Maps a semantic to its fragment output code. An output without a semantic never gets here;
// bindLeaf gives it 1, the same code as SemColor.
int32_t fragmentOutputCode(uint32_t code) {
  switch (code) {
  case SemColor:
    return 1;
  case SemDepth:
    return 2;
  default:
    return kInvalidCode;
  }
}

// Picks the wording for messages. bindingSemanticOf fills in text for the Semantic kind and code
// for the Register kind, so the kind must be tested before either is read.
const char *patternOf(const DeclBinding &binding) {
  return binding.kind == DeclBinding::Semantic ? binding.text : bindingSemanticName(binding.code);
}

// Tests for overflow by dividing before it multiplies; the check for a zero a keeps that division
// valid. With a = 2^33 and b = 2^32, max / a is 2^31 - 1, which is less than b, so the result is
// clamped. A wrapped product could come out small and slip under the resource limit in
// checkBindings.
uint64_t saturatingProduct(uint64_t a, uint64_t b) {
  if (a != 0 && b > std::numeric_limits<uint64_t>::max() / a)
    return std::numeric_limits<uint64_t>::max();
  return a * b;
}

// The room left above a is computed first, and max - a cannot underflow, so the comparison itself
// is free of wrapping.
uint64_t saturatingSum(uint64_t a, uint64_t b) {
  return b > std::numeric_limits<uint64_t>::max() - a ? std::numeric_limits<uint64_t>::max()
                                                      : a + b;
}

} // namespace

// Reads the semantic attached to a field or variable into the caller's storage. The result is
// either null, when there is none, or a pointer to that same storage, so it must not outlive it.
const DeclBinding *CompileDriver::bindingSemanticOf(const DeclNode *decl, DeclBinding &storage) {
  const BindingNode *node = nullptr;
  if (const auto *field = nodeAs<FieldDecl>(decl))
    node = field->bindingSemantic();
  else if (const auto *variable = nodeAs<VariableDecl>(decl))
    node = variable->bindingSemantic();
  if (!node)
    return nullptr;
  // Resetting first keeps values from an earlier use of the storage out of the members that the
  // branch below leaves unset.
  storage = DeclBinding();
  // A node without a valid position borrows that of its declaration, so that messages about the
  // semantic still have a place to point to.
  storage.location = node->location().isValid() ? node->location() : decl->location();
  if (const auto *reg = nodeAs<RegisterBindingNode>(node)) {
    storage.kind = DeclBinding::Register;
    storage.code = reg->code();
    storage.hasIndex = reg->hasIndex();
    storage.index = reg->index();
  } else {
    storage.kind = DeclBinding::Semantic;
    storage.text = nodeCast<SemanticBindingNode>(node)->text();
  }
  return &storage;
}

// The isNew result is how bindGlobal and prepareEntryArgument detect a public name that is already
// taken, so each declaration should be registered once.
const char *CompileDriver::registerName(const char *name, bool *isNew) {
  return module_->registerSymbolName(name, isNew);
}

// --- Declarations ------------------------------------------------------------

bool CompileDriver::bindEntryInterface(const FunctionDecl &entry, Function &function) {
  // Each call stands to the left of && ok, so it runs even after an earlier failure and one pass
  // reports the errors of all declarations. Swapping the operands would stop binding at the first
  // error.
  bool ok = true;
  TranslationUnitDecl *unit = ast_.translationUnit();
  // Globals go before parameters and the return value. Names are registered in this order, so a
  // clash between a global and a parameter is reported at the parameter.
  for (DeclNode *node = unit->context().firstDecl(true); node; node = node->nextDecl(true))
    if (node->kind() == DeclVar || node->kind() == DeclParm)
      ok = bindGlobal(*nodeCast<VariableDecl>(node), function) && ok;
  // The loop relies on parameterAt returning null once the index is past the last parameter.
  for (unsigned i = 0; const ParmDecl *parameter = entry.parameterAt(i); ++i)
    ok = bindEntryParameter(*parameter, function) && ok;
  // The entry declaration itself stands in for the return value, so the function's own name and
  // binding semantic are the ones used for the output.
  if (!entry.returnsVoid())
    ok = bindEntryOutput(entry, function) && ok;
  return ok;
}

// Sorts a global into one of three homes: with an explicit direction it is bound like an entry
// parameter, a static one becomes a temp, and anything else becomes a uniform.
bool CompileDriver::bindGlobal(const VariableDecl &decl, Function &function) {
  if (decl.direction().code != DirectionNone)
    return bindEntryParameter(decl, function);
  if (decl.hasRegFormat()) {
    reportAt(decl.regFormatLocation(), msg::fe::SpecifierOnlyForInterface).addString("__regformat");
    return false;
  }
  const Type *type = lowerTypeToIR(decl.type(), decl.location());
  if (!type)
    return false;
  bool isNew = false;
  const char *name = registerName(decl.nameText(), &isNew);
  // Static globals are handled before isNew is looked at, so a repeated name is no error for them.
  // Their name is registered all the same, and a later public declaration using it is affected.
  if (decl.storageClass().code == StorageStatic) {
    Temp *temp = createStaticTemp(getPointerType(type, AddressSpaceLocal), name, decl);
    setDeclSlot(declSlot(&decl), temp);
    return true;
  }
  if (isNew)
    return bindUniform(decl, name, type);
  reportAt(decl.location(), msg::fe::PublicNameNotUnique).addString(name);
  return false;
}

// A parameter without a direction counts as an input. Inout is refused at the direction keyword,
// because an argument here is bound either as input or as output.
bool CompileDriver::bindEntryParameter(const VariableDecl &decl, Function &function) {
  switch (decl.direction().code) {
  case DirectionNone:
  case DirectionIn:
    return bindEntryInput(decl, function);
  case DirectionOut:
    return bindEntryOutput(decl, function);
  case DirectionInout:
    reportAt(decl.direction().location, msg::fe::EntryInoutArgument);
    return false;
  default:
    internalError(FatalInternal);
  }
}

// What entry inputs and outputs need first: an IR type, a name, and that
// name public only once.
bool CompileDriver::prepareEntryArgument(const VariableDecl &decl, const Type *&type,
                                         const char *&name) {
  type = lowerTypeToIR(decl.type(), decl.location());
  if (!type)
    return false;
  // There is no name to quote and the message goes to the entry function. The check must come
  // before registerName, which needs the text of the name.
  if (!decl.name()) {
    reportAt(entry_->location(), msg::fe::EntryUnnamedArgument);
    return false;
  }
  bool isNew = false;
  name = registerName(decl.nameText(), &isNew);
  if (!isNew) {
    reportAt(decl.location(), msg::fe::PublicNameNotUnique).addString(name);
    return false;
  }
  return true;
}

bool CompileDriver::bindEntryInput(const VariableDecl &decl, Function &function) {
  const Type *type = nullptr;
  const char *name = nullptr;
  if (!prepareEntryArgument(decl, type, name))
    return false;
  // A uniform parameter takes the same path as a uniform global and gets a constant variable, not
  // an Argument of the function.
  if (decl.storageClass().code == StorageUniform)
    return bindUniform(decl, name, type);
  Argument *argument =
      bindInputArgument(getPointerType(type, AddressSpaceLocal), name, function, decl);
  if (!argument)
    return false;
  // The slot is set only after binding has succeeded, so a declaration that failed is not tied to
  // a half-checked argument.
  setDeclSlot(declSlot(&decl), argument);
  return true;
}

bool CompileDriver::bindEntryOutput(const VariableDecl &decl, Function &function) {
  if (decl.storageClass().code == StorageUniform) {
    reportAt(decl.location(), msg::fe::UniformOutput).addString(decl.nameText());
    return false;
  }
  // Outside vertex profiles, a global declared out is refused, while an out parameter of the entry
  // function passes. The message also marks the range of the direction keyword.
  if (decl.direction().code == DirectionOut && !isVertexProfile() && decl.kind() != DeclParm) {
    engine_.reportAt(decl.location(), msg::fe::OutOnNonVarying)
        .addRange(engine_.resolveRange(decl.direction().location));
    return false;
  }
  const Type *type = nullptr;
  const char *name = nullptr;
  if (!prepareEntryArgument(decl, type, name))
    return false;
  Argument *argument =
      bindOutputArgument(getPointerType(type, AddressSpaceLocal), name, function, decl);
  if (!argument)
    return false;
  setDeclSlot(declSlot(&decl), argument);
  return true;
}

// --- Storage -----------------------------------------------------------------

Temp *CompileDriver::createStaticTemp(const Type *pointerType, const char *name,
                                      const VariableDecl &decl) {
  // The module is the parent here, whereas the arguments for inputs and outputs are created on the
  // entry function.
  return Temp::create(module_.get(), pointerType, name, decl.location());
}

Argument *CompileDriver::bindInputArgument(const Type *pointerType, const char *name,
                                           Function &function, const VariableDecl &decl) {
  // The stage decides what an input is: an attribute for a vertex profile, a varying otherwise.
  // bindOutputArgument mirrors this, with varyings leaving the vertex stage and fragment outputs
  // leaving the other.
  bool vertex = isVertexProfile();
  // A default value on an input is reported but does not end the binding; the argument is still
  // created and checked below.
  if (const ExprNode *initializer = decl.initializer())
    reportAtRange(initializer->extent(sourceManager_, engine_.rangeResolver()),
                  vertex ? msg::fe::AttributeDefault : msg::fe::VaryingDefault);
  Argument *argument = bindArgument(
      pointerType, name, function, decl, ArgumentIn, vertex ? BindingAttribute : BindingVarying,
      vertex ? msg::fe::InvalidAttributeSemantic : msg::fe::InvalidVaryingSemantic);
  if (argument && decl.hasNoStrip())
    NoStripAnnotation::create(argument, decl.noStripLocation());
  return argument;
}

Argument *CompileDriver::bindOutputArgument(const Type *pointerType, const char *name,
                                            Function &function, const VariableDecl &decl) {
  bool vertex = isVertexProfile();
  return bindArgument(pointerType, name, function, decl, ArgumentOut,
                      vertex ? BindingVarying : BindingFragmentOutput,
                      vertex ? msg::fe::InvalidVaryingSemantic
                             : msg::fe::InvalidPixelOutputSemantic);
}

Argument *CompileDriver::bindArgument(const Type *pointerType, const char *name, Function &function,
                                      const VariableDecl &decl, ArgumentFlags direction,
                                      BindingKind kind, MessageId invalidSemantic) {
  // Shared by inputs and outputs: creates the argument, hangs an annotation list on it, and lets
  // checkBindings add one entry per leaf of the type. Null means an error was already reported.
  DeclBinding storage;
  const DeclBinding *binding = bindingSemanticOf(&decl, storage);
  // A semantic known only by its text has no code to look up in the tables, so it is refused
  // before an argument exists.
  if (binding && binding->kind == DeclBinding::Semantic) {
    reportAt(binding->location, invalidSemantic).addString(binding->text).addString(name);
    return nullptr;
  }
  Argument *argument = Argument::create(&function, pointerType, name, direction, decl.location());
  BindingAnnotation *list = BindingAnnotation::create(argument, kind);
  BindingWalk walk{kind, decl.location(), decl.hasRegFormat(), decl.regFormatLocation(), list};
  // The walk starts at the index written in the semantic and counts up from there. An array of
  // three vectors starting at index 2 takes 2, 3 and 4, provided the semantic is one that counts.
  uint32_t counter = binding ? binding->index : 0;
  if (!checkBindings(walk, name, decl.type(), Type::asPointer(pointerType)->pointee(), binding,
                     counter))
    return nullptr;
  return argument;
}

bool CompileDriver::bindUniform(const VariableDecl &decl, const char *name, const Type *type) {
  if (decl.hasRegFormat()) {
    reportAt(decl.regFormatLocation(), msg::fe::SpecifierOnlyForInterface).addString("__regformat");
    return false;
  }
  ConstantVariable *variable = createUniformVariable(type, name, decl);
  if (!variable)
    return false;
  // The slot is filled before the initializer is examined, as the variable itself is complete by
  // now.
  setDeclSlot(declSlot(&decl), variable);
  const ExprNode *initializer = decl.initializer();
  if (!initializer)
    return true;
  SourceRange extent = initializer->extent(sourceManager_, engine_.rangeResolver());
  // An initializer in a buffer other than the default one makes the binding fail. In the default
  // buffer it is reported and the uniform stays bound.
  if (variable->buffer()->index() != BufferDefault) {
    reportAtRange(extent, msg::fe::BufferUniformDefault).addString(profile_.name);
    return false;
  }
  // The profile has nowhere to keep the value: it is dropped.
  reportAtRange(extent, msg::fe::UniformDefaultUnsupported).addString(profile_.name);
  return true;
}

ConstantVariable *CompileDriver::createUniformVariable(const Type *type, const char *name,
                                                       const VariableDecl &decl) {
  DeclBinding storage;
  const DeclBinding *binding = bindingSemanticOf(&decl, storage);
  // Uniforms treat a text-only semantic as if there were none, while bindArgument refuses it.
  if (binding && binding->kind != DeclBinding::Register)
    binding = nullptr;
  int32_t index = BufferDefault;
  // This semantic selects the buffer and says nothing about a register. It is cleared once its
  // index is taken, or the walk below would reject it on a sampler.
  if (binding && binding->code == SemBuffer) {
    index = int32_t(binding->index);
    binding = nullptr;
  }

  int32_t registerClass = 0;
  // Modes 0 and 2 share class 2, mode 1 has class 1, and any other mode leaves the class at 0.
  switch (bufferRegisterMode(index)) {
  case 1:
    registerClass = 1;
    break;
  case 0:
  case 2:
    registerClass = 2;
    break;
  default:
    break;
  }
  bool readWrite = isBufferReadWrite(index);
  // The first uniform placed in a buffer creates it; later ones with the same index find and share
  // it.
  ConstantBuffer *buffer = module_->findConstantBuffer(index);
  if (!buffer)
    buffer = ConstantBuffer::create(module_.get(), index, registerClass, readWrite ? 1 : 0,
                                    isBufferStripped(index), bufferSymbolsEnabled(index));

  // Both conditions are needed: a read-write buffer whose register class is 1 still puts its
  // variables in the constant address space.
  AddressSpace space =
      readWrite && registerClass == 2 ? AddressSpaceWritable : AddressSpaceConstant;
  ConstantVariable *variable =
      ConstantVariable::create(buffer, getPointerType(type, space), name, decl.location());
  if (decl.hasNoStrip())
    NoStripAnnotation::create(variable, decl.noStripLocation());

  // The list must exist before the walk, because checkSamplerBinding adds its entries to it. Types
  // without a sampler skip the walk and leave it empty.
  BindingAnnotation *list = BindingAnnotation::create(variable, BindingTextureUnit);
  if (decl.type()->containsKind(TypeSampler)) {
    BindingWalk walk{BindingTextureUnit, decl.location(), decl.hasRegFormat(),
                     decl.regFormatLocation(), list};
    uint32_t counter = binding ? binding->index : 0;
    if (!checkBindings(walk, name, decl.type(), type, binding, counter))
      return nullptr;
  }
  // An empty list is taken off the variable again, so a texture unit annotation that remains has
  // at least one entry. Unlinking hands the object back, and it is deleted here.
  if (list->count() == 0)
    delete unlinkAnnotation(variable, list);
  return variable;
}

// --- Binding walk ------------------------------------------------------------

uint64_t CompileDriver::countResources(const AstType *type, bool textureUnitMode) {
  // Counts the leaves a type will bind. In texture unit mode only samplers count; otherwise a
  // scalar or vector is 1 and a matrix is its number of rows. A struct with a four-row matrix and
  // an array of three vectors gives 4 + 3 = 7, or 0 in texture unit mode.
  type = type->stripTypedefs();
  switch (type->kind()) {
  case TypeScalar:
  case TypeVector:
    return textureUnitMode ? 0 : 1;
  case TypeMatrix:
    return textureUnitMode ? 0 : nodeCast<AstMatrixType>(type)->rows();
  case TypeSampler:
    return 1;
  case TypeDeclaredArray:
  case TypeArray: {
    const auto *array = nodeCast<AstArrayType>(type);
    return saturatingProduct(countResources(array->element(), textureUnitMode), array->size());
  }
  case TypeStruct: {
    uint64_t total = 0;
    const StructDecl *decl = nodeCast<AstStructType>(type)->decl();
    for (DeclNode *node = decl->context().firstDecl(true); node; node = node->nextDecl(true))
      if (const auto *field = nodeAs<FieldDecl>(node))
        total = saturatingSum(total, countResources(field->type(), textureUnitMode));
    return total;
  }
  default:
    return 0;
  }
}

bool CompileDriver::checkBindings(const BindingWalk &walk, const char *name, const AstType *type,
                                  const Type *irType, const DeclBinding *binding,
                                  uint32_t &counter) {
  type = type->stripTypedefs();
  // 511 resources pass and 512 do not. The count runs before any descent, so an oversized array is
  // refused at the outermost level without first creating an annotation for each element.
  if (countResources(type, walk.kind == BindingTextureUnit) >= 512) {
    reportAt(walk.location, msg::fe::TooManyResources).addString(name);
    return false;
  }
  switch (type->kind()) {
  case TypeScalar:
  case TypeVector:
  case TypeMatrix:
    return checkLeafBinding(walk, name, type, irType, binding, counter);
  case TypeDeclaredArray:
  case TypeArray:
    return checkArrayBinding(walk, name, type, irType, binding, counter);
  case TypeSampler:
    return checkSamplerBinding(walk, name, binding, counter);
  case TypeStruct:
    return checkStructBinding(walk, name, type, irType, binding, counter);
  default:
    internalError(FatalInternal);
  }
}

bool CompileDriver::checkLeafBinding(const BindingWalk &walk, const char *name, const AstType *type,
                                     const Type *irType, const DeclBinding *binding,
                                     uint32_t &counter) {
  // A matrix arrives as an IR array of row vectors, anything else here as a single vector. Scalars
  // must also have been lowered to a vector type, or the check below ends in an internal error.
  const ArrayType *rows = Type::asArray(irType);
  const VectorType *vector = Type::asVector(rows ? rows->element() : irType);
  if (!vector)
    internalError(FatalInternal);
  if (binding) {
    // Scalar class 0 marks semantics that accept a single component, so a wider vector, or a
    // matrix with wider rows, is refused.
    if (semanticScalarClass(binding->code) == 0 && vector->count() > 1) {
      reportAt(binding->location, msg::fe::SemanticRequiresScalar)
          .addString(bindingSemanticName(binding->code));
      return false;
    }
    SemanticValueClass valueClass = semanticValueClass(binding->code);
    bool accepted = valueClass == SemanticValueAny || valueClass == SemanticValueNumeric ||
                    (valueClass == SemanticValueIntegral && isNonFloatElement(vector->element())) ||
                    (valueClass == SemanticValueFloatingPoint && isFloatElement(vector->element()));
    if (!accepted) {
      // print writes into the shared scratch buffer and returns the end position. The text is
      // copied to a string to cut it there and to give the message a terminated name.
      size_t end = type->print(scratch_, true, true);
      std::string printed(scratch_.data(), end);
      reportAt(binding->location, msg::fe::IncompatibleSemanticType)
          .addString(name)
          .addString(bindingSemanticName(binding->code))
          .addString(valueClassName(valueClass))
          .addString(printed.c_str());
      return false;
    }
  }
  // Semantics of scalar class 2 do not advance the counter, so all leaves under them get the same
  // index.
  bool counts = binding && semanticScalarClass(binding->code) != 2;
  uint32_t leaves = rows ? rows->elementCount() : 1;
  // A matrix binds row by row under names of its own. With three rows, the name m and a counter of
  // 5, this yields m[0], m[1] and m[2] at 5, 6 and 7 if the semantic counts.
  for (uint32_t i = 0; i < leaves; ++i) {
    std::string leafName = rows ? std::string(name) + "[" + std::to_string(i) + "]" : name;
    if (!bindLeaf(walk, leafName.c_str(), binding, counter))
      return false;
    if (counts)
      ++counter;
  }
  return true;
}

bool CompileDriver::checkArrayBinding(const BindingWalk &walk, const char *name,
                                      const AstType *type, const Type *irType,
                                      const DeclBinding *binding, uint32_t &counter) {
  const auto *array = nodeCast<AstArrayType>(type);
  const ArrayType *irArray = Type::asArray(irType);
  if (!irArray)
    internalError(FatalInternal);
  // All elements share one counter, so numbering runs on across nested dimensions. For vectors
  // a[2][2] starting at 0 with a counting semantic, a[0][1] gets 1 and a[1][0] gets 2.
  for (uint32_t i = 0; i < array->size(); ++i) {
    std::string elementName = std::string(name) + "[" + std::to_string(i) + "]";
    if (!checkBindings(walk, elementName.c_str(), array->element(), irArray->element(), binding,
                       counter))
      return false;
  }
  return true;
}

bool CompileDriver::checkStructBinding(const BindingWalk &walk, const char *name,
                                       const AstType *type, const Type *irType,
                                       const DeclBinding *binding, uint32_t &counter) {
  const StructDecl *decl = nodeCast<AstStructType>(type)->decl();
  const StructType *irStruct = Type::asStruct(irType);
  // Counts fields only. Other declarations inside the struct are skipped without advancing it,
  // which keeps it in step with the element order of the IR struct.
  uint32_t member = 0;
  for (DeclNode *node = decl->context().firstDecl(true); node; node = node->nextDecl(true)) {
    const auto *field = nodeAs<FieldDecl>(node);
    if (!field)
      continue;
    if (!irStruct || member >= irStruct->elementCount())
      internalError(FatalInternal);
    std::string memberName = std::string(name) + "." + field->nameText();
    // Working on a copy confines a field's register format to that field and what is nested in it.
    // Changing the shared walk would pass it on to the siblings that follow.
    BindingWalk memberWalk = walk;
    if (field->hasRegFormat()) {
      memberWalk.regFormat = true;
      memberWalk.regFormatLocation = field->regFormatLocation();
    }
    DeclBinding storage;
    const DeclBinding *own = bindingSemanticOf(field, storage);
    bool ok;
    // A field with its own register semantic overrides the one inherited from outside and counts
    // from its own index. The outer counter stays untouched: if a struct starts at 0 and its
    // second of three vector fields has its own semantic, the first gets 0 and the third gets 1.
    if (own && own->kind == DeclBinding::Register) {
      uint32_t memberCounter = own->index;
      ok = checkBindings(memberWalk, memberName.c_str(), field->type(),
                         irStruct->elementType(member), own, memberCounter);
    } else {
      ok = checkBindings(memberWalk, memberName.c_str(), field->type(),
                         irStruct->elementType(member), binding, counter);
    }
    if (!ok)
      return false;
    ++member;
  }
  return true;
}

bool CompileDriver::checkSamplerBinding(const BindingWalk &walk, const char *name,
                                        const DeclBinding *binding, uint32_t &counter) {
  // Samplers are accepted only in the walk that createUniformVariable starts, so one inside an
  // entry input or output, even deep in a struct, ends here.
  if (walk.kind != BindingTextureUnit) {
    reportAt(walk.location, msg::fe::SamplerArgumentNotUniform);
    return false;
  }
  if (walk.regFormat) {
    reportAt(walk.regFormatLocation, msg::fe::SpecifierOnSampler).addString("__regformat");
    return false;
  }
  // A buffer semantic on the uniform itself was cleared earlier, so the one seen here comes from a
  // struct field around or at the sampler.
  if (binding && binding->code == SemBuffer) {
    reportAt(binding->location, msg::fe::SamplerInConstantBuffer).addString(name);
    return false;
  }
  if (binding && binding->code != SemTexunit) {
    reportAt(binding->location, msg::fe::InvalidSamplerSemantic)
        .addString(patternOf(*binding))
        .addString(name);
    return false;
  }
  // Without a semantic the unit is left as kImplicit. With one, the running counter is the unit,
  // so an array of two samplers starting at 3 gets units 3 and 4.
  int32_t unit = binding ? int32_t(counter) : TextureUnitBinding::kImplicit;
  TextureUnitBinding::create(walk.list, unit, module_->intern(name),
                             binding ? binding->location : SourceLocation{});
  ++counter;
  return true;
}

bool CompileDriver::bindLeaf(const BindingWalk &walk, const char *name, const DeclBinding *binding,
                             uint32_t index) {
  // Callers build leaf names in temporary strings that die after the call, so the annotations must
  // be given the module's interned copy.
  const char *interned = module_->intern(name);
  SourceLocation semanticLocation = binding ? binding->location : SourceLocation{};
  int32_t leafIndex = binding ? int32_t(index) : 0;
  switch (walk.kind) {
  case BindingTextureUnit:
    // Plain values reach this case when they share a struct with a sampler. They need no texture
    // unit, so having no semantic is fine and nothing is recorded.
    if (!binding)
      return true;
    // The buffer semantic is reported and then ignored, whereas the other semantics below make the
    // binding fail.
    if (binding->code == SemBuffer) {
      reportAt(binding->location, msg::fe::BufferSemanticIgnored);
      return true;
    }
    if (binding->code == SemC) {
      reportAt(binding->location, msg::fe::ExplicitRegisterUnsupported)
          .addString(profile_.name)
          .addString(name);
      return false;
    }
    reportAt(binding->location, msg::fe::InvalidUniformSemantic)
        .addString(patternOf(*binding))
        .addString(name);
    return false;
  case BindingAttribute: {
    int32_t code = 0;
    if (binding) {
      // The code indexes a fixed table, so the bound is checked before the read.
      if (binding->code >= kBindingSemanticCount)
        internalError(FatalInternal);
      code = kAttributeCodes[binding->code];
      if (code == kInvalidCode) {
        reportAt(binding->location, msg::fe::InvalidAttributeSemantic)
            .addString(patternOf(*binding))
            .addString(name);
        return false;
      }
    }
    AttributeBinding::create(walk.list, code, leafIndex, walk.regFormat, walk.regFormatLocation,
                             interned, semanticLocation);
    return true;
  }
  case BindingVarying: {
    // The zero row stands for a varying without a semantic, and passes through to the annotation
    // as code 0.
    VaryingRow row{0, 0, false, false, false};
    if (binding) {
      row = varyingRow(binding->code);
      if (row.vertex == kInvalidCode) {
        reportAt(binding->location, msg::fe::InvalidVaryingSemantic)
            .addString(patternOf(*binding))
            .addString(name);
        return false;
      }
      if (row.extension)
        reportAt(binding->location, msg::fe::SemanticExtension)
            .addString(bindingSemanticDisplayName(binding->code));
    }
    VaryingBinding::create(walk.list, isVertexProfile() ? row.vertex : row.fragment, leafIndex,
                           walk.regFormat, walk.regFormatLocation, row.lowPrecision, row.centroid,
                           interned, semanticLocation);
    return true;
  }
  case BindingFragmentOutput: {
    // Unlike the other kinds, an output without a semantic does not get 0 but the code that
    // SemColor maps to.
    int32_t code = 1;
    if (binding) {
      code = fragmentOutputCode(binding->code);
      if (code == kInvalidCode) {
        reportAt(binding->location, msg::fe::InvalidPixelOutputSemantic)
            .addString(patternOf(*binding))
            .addString(name);
        return false;
      }
    }
    FragmentOutputBinding::create(walk.list, code, leafIndex, walk.regFormat,
                                  walk.regFormatLocation, interned, semanticLocation);
    return true;
  }
  }
  // Every case above returns, so control gets here only with a binding kind the switch does not
  // list.
  internalError(FatalInternal);
}

} // namespace shadelint
