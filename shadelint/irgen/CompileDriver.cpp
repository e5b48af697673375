/*
 * Builds the IR module for one named entry function and keeps the bookkeeping that the rest of
 * lowering leans on. `run` works in a fixed order: a fresh module, slots for the global
 * declarations, the entry lookup, slots for the entry's own declarations, the entry function and
 * its interface, then the static initialisers and the body inside a pushed frame. Slots tie AST
 * declarations to IR values only while their table lives, so both tables stay in scope until `run`
 * returns. The frame stacks move together, so a push and its pop must bracket the lowering of a
 * function.
 */
#include "irgen/CompileDriver.h"

#include "ast/ASTContext.h"
#include "ast/Casting.h"
#include "ast/StmtNode.h"
#include "diagnostics/FrontEndMessages.h"
#include "diagnostics/SourceManager.h"
#include "ir/BasicBlock.h"
#include "ir/Function.h"
#include "ir/IRBuilder.h"
#include "ir/Instruction.h"
#include "irgen/NameMangling.h"
#include "support/FatalError.h"
#include "target/Profile.h"

#include <cstring>

namespace shadelint {

// --- DeclSlotTable -----------------------------------------------------------

std::unique_ptr<DeclSlotTable> DeclSlotTable::forTranslationUnit(TranslationUnitDecl &unit) {
  std::unique_ptr<DeclSlotTable> table(new DeclSlotTable());
  table->collect(unit.context(), false);
  table->attach();
  return table;
}

std::unique_ptr<DeclSlotTable> DeclSlotTable::forFunction(FunctionDecl &function) {
  std::unique_ptr<DeclSlotTable> table(new DeclSlotTable());
  // A prototype completed by a later definition takes the definition's
  // parameters, which live in the definition's own context: the parameters
  // come from the function's chain, the locals from its context.
  for (unsigned i = 0; ParmDecl *parameter = function.parameterAt(i); ++i)
    table->decls_.push_back(parameter);
  // The context holds parameters too; `collect` passes over them, since the loop above has already
  // listed them.
  table->collect(function.context(), false);
  table->attach();
  return table;
}

// Walks one context in declaration order. The flag selects what is gathered: variable-like
// declarations at the top, function-like ones inside structs. The recursion always passes true, so
// fields get no slot, while the member functions of nested structs do.
void DeclSlotTable::collect(DeclContext &context, bool functionLikeOnly) {
  for (DeclNode *node = context.firstDecl(true); node; node = node->nextDecl(true)) {
    // Taking a parameter here as well would list it twice, and `attach` would then leave it
    // pointing at the later of its two slots.
    if (context.kind() == DeclContext::Function && nodeIs<ParmDecl>(node))
      continue;
    if (functionLikeOnly ? node->isFunctionLike() : node->isVariableLike())
      decls_.push_back(node);
    if (auto *structDecl = nodeAs<StructDecl>(node))
      collect(structDecl->context(), true);
  }
}

// Runs once, after all collecting: the array gets its final size here and is never reallocated, so
// the addresses handed to the declarations stay valid. A declaration collected later would have no
// slot.
void DeclSlotTable::attach() {
  slots_ = std::make_unique<DeclSlot[]>(decls_.size());
  for (size_t i = 0; i < decls_.size(); ++i)
    decls_[i]->setIrSlot(&slots_[i]);
}

DeclSlotTable::~DeclSlotTable() {
  // Building the slots may have failed after the declarations were collected.
  if (!slots_)
    return;
  // Only a declaration still pointing into this table is unhooked; one that has since been
  // attached to another table keeps that slot.
  for (size_t i = 0; i < decls_.size(); ++i)
    if (decls_[i]->irSlot() == &slots_[i])
      decls_[i]->setIrSlot(nullptr);
}

// --- Layers ------------------------------------------------------------------

IrGenContext::IrGenContext(DiagnosticEngine &engine, uint32_t instrumentationMode,
                           SourceManager &sourceManager, const ProfileDescriptor &profile,
                           const TargetDescription *target, ASTContext &ast,
                           bool instrumentationFlag)
    : engine_(engine), instrumentationMode_(instrumentationMode), sourceManager_(sourceManager),
      profile_(profile), target_(target), ast_(ast), instrumentationFlag_(instrumentationFlag) {}

std::unique_ptr<CompileDriver>
CompileDriver::create(DiagnosticEngine &engine, uint32_t instrumentationMode,
                      SourceManager &sourceManager, ASTContext &ast, bool instrumentationFlag,
                      const TargetDescription *target, const ProfileDescriptor &profile,
                      int32_t languageMode, const char *entryName, SourceLocation entryLocation) {
  return std::make_unique<CompileDriver>(engine, instrumentationMode, sourceManager, ast,
                                         instrumentationFlag, target, profile, languageMode,
                                         entryName, entryLocation);
}

// The entry name is kept as a pointer, not copied, so the caller's string must outlive the
// driver's use of it. A null name becomes an empty one, which keeps `strcmp` in
// `findEntryFunction` valid.
CompileDriver::CompileDriver(DiagnosticEngine &engine, uint32_t instrumentationMode,
                             SourceManager &sourceManager, ASTContext &ast,
                             bool instrumentationFlag, const TargetDescription *target,
                             const ProfileDescriptor &profile, int32_t languageMode,
                             const char *entryName, SourceLocation entryLocation)
    : ExpressionLowerer(engine, instrumentationMode, sourceManager, profile, target, ast,
                        instrumentationFlag),
      entryName_(entryName ? entryName : ""), entryLocation_(entryLocation),
      languageMode_(languageMode) {}

CompileDriver::~CompileDriver() = default;

// Takes a copy, so later changes to the caller's map don't show here.
void CompileDriver::setBufferPragmas(const std::map<int32_t, BufferPragma> &pragmas) {
  if (&pragmas != &bufferPragmas_)
    bufferPragmas_ = pragmas;
}

bool CompileDriver::isVertexProfile() const { return profile_.kind == ProfileVertex; }

// The source range is added only for a valid location, so a message without a place can still be
// reported.
MessageBuilder CompileDriver::reportAt(SourceLocation location, MessageId id) {
  MessageBuilder builder = engine_.reportAt(location, id);
  if (location.isValid())
    builder.addRange(engine_.resolveRange(location));
  return builder;
}

MessageBuilder CompileDriver::reportAtRange(SourceRange range, MessageId id) {
  MessageBuilder builder = engine_.reportAt(range.start, id);
  builder.addRange(range);
  return builder;
}

// --- run ---------------------------------------------------------------------

ModuleRef CompileDriver::run() {
  // On failure the result is empty, but `module_` still holds the partly built module; callers
  // must judge by the returned reference.
  module_ = ModuleRef();
  // The cached constants belong to a module, so the cache has to start empty with a new one.
  indexConstants_.clear();
  module_ = Module::create(target_, &profile_, languageMode_, &sourceManager_);
  TranslationUnitDecl *unit = ast_.translationUnit();
  if (!unit)
    internalError(FatalInternal);
  std::unique_ptr<DeclSlotTable> globalSlots = DeclSlotTable::forTranslationUnit(*unit);

  const FunctionDecl *found = findEntryFunction(entryName_, entryLocation_);
  if (!found)
    return ModuleRef();
  // The AST is the driver's to annotate with slots while it lowers.
  auto &entry = const_cast<FunctionDecl &>(*found);
  entry_ = &entry;
  std::unique_ptr<DeclSlotTable> entrySlots = DeclSlotTable::forFunction(entry);

  // The entry is the first function named in the fresh module, so a name that is already
  // registered means broken internal state, not a user error.
  mangleFunctionName(entry, scratch_);
  bool isNew = false;
  const char *mangled = module_->registerSymbolName(scratch_.data(), &isNew);
  if (!isNew)
    internalError(FatalInternal);

  // The qualifiers are stored on the module, which must therefore exist by now.
  if (!checkEntryQualifiers(entry))
    return ModuleRef();

  Function *function = Function::create(module_.get(), mangled, FunctionEntry,
                                        entry.diagnosticOverrides(), entry.location());
  // Must come before `pushFunction`, which looks the declaration up here to count it as being on
  // the call stack. Without it the entry would be missing from the recursion bookkeeping.
  recordInstance(function, &entry);

  if (!bindEntryInterface(entry, *function))
    return ModuleRef();

  if (entry.hasFlag(FunctionDecl::FlagNoBody) || !entry.body()) {
    reportSignature(entry.location(), msg::fe::FunctionNotImplemented, entry);
    return ModuleRef();
  }
  // Opens the block that receives the static initialisers first and the entry's statements after
  // them, so the body reads statics that already hold their values.
  pushFunction(function, entry.body()->openLocation());
  lowerStaticInitializers();
  if (!lowerFunction(entry, function, true))
    return ModuleRef();
  popFunction();
  return module_;
}

void CompileDriver::reportSignature(SourceLocation location, MessageId id,
                                    const FunctionDecl &decl) {
  CharBuffer signature;
  decl.printSignature(signature, true, false);
  reportAt(location, id).addString(signature.data());
}

// Matches by exact name among the unit's own declarations. With three matches, the second one
// triggers the ambiguity error and a `CandidateCouldBe` note for the first, then the second and
// third each add a `CandidateOr` note. The result is null both then and when nothing matches, with
// the error already reported.
const FunctionDecl *CompileDriver::findEntryFunction(const char *name, SourceLocation location) {
  TranslationUnitDecl *unit = ast_.translationUnit();
  if (!unit)
    internalError(FatalInternal);
  const FunctionDecl *candidate = nullptr;
  bool ambiguous = false;
  CharBuffer signature;
  for (DeclNode *node = unit->context().firstDecl(true); node; node = node->nextDecl(true)) {
    const auto *function = nodeAs<FunctionDecl>(node);
    if (!function || std::strcmp(function->nameText(), name) != 0)
      continue;
    if (!candidate) {
      candidate = function;
      continue;
    }
    if (!ambiguous) {
      engine_.reportAt(location, msg::fe::AmbiguousEntryFunction).addString(name);
      candidate->printSignature(signature, true, false);
      engine_.reportAt(candidate->location(), msg::fe::CandidateCouldBe)
          .addString(signature.data())
          .showSourceLine(false);
      ambiguous = true;
    }
    function->printSignature(signature, true, false);
    engine_.reportAt(function->location(), msg::fe::CandidateOr)
        .addString(signature.data())
        .showSourceLine(false);
  }
  if (ambiguous)
    return nullptr;
  if (!candidate)
    engine_.reportAt(location, msg::fe::EntryFunctionNotFound).addString(name);
  return candidate;
}

// Stops at the first misplaced qualifier, so a vertex entry carrying both gets only the
// `__nativecolor` message. A sample count other than 2 or 4 is passed over and leaves the module's
// setting untouched.
bool CompileDriver::checkEntryQualifiers(const FunctionDecl &entry) {
  if (entry.hasFlag(FunctionDecl::FlagNativeColor)) {
    if (isVertexProfile()) {
      reportAt(entry.nativeColorLocation(), msg::fe::SpecifierOnlyForPixelEntry)
          .addString("__nativecolor");
      return false;
    }
    module_->setNativeColor(true);
  }
  LocatedSampleCount msaa = entry.msaa();
  if (msaa.code == 2 || msaa.code == 4) {
    if (isVertexProfile()) {
      reportAt(msaa.location, msg::fe::SpecifierOnlyForPixelEntry)
          .addString(msaa.code == 2 ? "__msaa2x" : "__msaa4x");
      return false;
    }
    module_->setMultisampleCount(msaa.code);
  }
  return true;
}

// --- Slots -------------------------------------------------------------------

DeclSlot *CompileDriver::declSlot(const DeclNode *decl) const {
  if (!decl)
    internalError(FatalInternal);
  return decl->irSlot();
}

void CompileDriver::setDeclSlot(DeclSlot *slot, Value *value) {
  if (!slot || !value)
    internalError(FatalInternal);
  slot->value = value;
}

// --- Buffer pragmas ----------------------------------------------------------

uint32_t CompileDriver::bufferRegisterMode(int32_t index) const {
  auto found = bufferPragmas_.find(index);
  return found == bufferPragmas_.end() ? 0 : found->second.registerMode;
}

bool CompileDriver::isBufferStripped(int32_t index) const {
  auto found = bufferPragmas_.find(index);
  return found != bufferPragmas_.end() && found->second.strip == 1;
}

// A buffer without a record has its symbols enabled. A record holding 0 defers to the default
// record: if that holds 2 the answer is false, and if it is absent the value stays 0 and the
// answer is true.
bool CompileDriver::bufferSymbolsEnabled(int32_t index) const {
  auto found = bufferPragmas_.find(index);
  if (found == bufferPragmas_.end())
    return true;
  uint32_t symbols = found->second.symbols;
  if (symbols == 0) {
    // Unset: the pragma state's default record decides.
    auto fallback = bufferPragmas_.find(BufferDefault);
    symbols = fallback == bufferPragmas_.end() ? 0 : fallback->second.symbols;
  }
  return symbols != 2;
}

// Here 2 means yes, whereas in `symbols` it means no.
bool CompileDriver::isBufferReadWrite(int32_t index) const {
  auto found = bufferPragmas_.find(index);
  return found != bufferPragmas_.end() && found->second.readWrite == 2;
}

// --- Probes ------------------------------------------------------------------

bool CompileDriver::probesEnabledAt(SourceLocation location) const {
  return instrumentationMode_ != 0 && instrumentationFlag_ && location.isValid() &&
         !sourceManager_.isNoWarningsLocation(location);
}

// A number is used up only when the location is new, so asking for places A, B, A gives 1, 2, 1.
uint32_t CompileDriver::probeId(SourceLocation location) {
  auto [place, inserted] = probeIds_.emplace(location, nextProbeId_);
  if (inserted)
    ++nextProbeId_;
  return place->second;
}

bool CompileDriver::canProbeType(const Type *type) {
  return type && !type->isVoid() && !type->containsKind(TypeKind::Sampler);
}

// The arguments are checked even when probes are off, so a bad pointer or block fails in either
// mode. The id is drawn only after the location and type have passed, so a refused probe uses up
// no number. False means that nothing was emitted.
bool CompileDriver::emitProbe(Value *pointer, SourceLocation location, BasicBlock *block,
                              bool local) {
  const PointerType *pointerType = Type::asPointer(pointer ? pointer->type() : nullptr);
  if (!pointerType || !block)
    internalError(FatalInternal);
  if (!probesEnabledAt(location) || !canProbeType(pointerType->pointee()))
    return false;
  uint32_t id = probeId(location);
  IRBuilder::atEnd(block).instrument(local ? InstrumentLocal : InstrumentValue, id, pointer,
                                     location);
  return true;
}

// --- Frames ------------------------------------------------------------------

void CompileDriver::pushFunction(Function *function, SourceLocation location) {
  if (!function)
    internalError(FatalInternal);
  // With A being lowered and B called from it, the stack reads null, A's block, null, B's block.
  blocks_.push_back(nullptr);
  BasicBlock *body = BasicBlock::create(function, nullptr, location);
  BasicBlock *entry = function->entryBlock();
  addEdge(entry, body);
  blocks_.push_back(body);
  functions_.push_back(function);
  auto instance = instanceDecls_.find(function);
  const FunctionDecl *decl = instance == instanceDecls_.end() ? nullptr : instance->second;
  // Pushed even when null, to keep `stackDecls_` the same height as `functions_`;
  // `dropTopFunction` pops both.
  stackDecls_.push_back(decl);
  if (decl)
    ++declsOnStack_[decl];
}

// Leaves `blocks_` alone, so the caller must deal with the frame's blocks itself. An entry is
// erased when its count reaches 0, so being present in `declsOnStack_` means being on the call
// stack.
void CompileDriver::dropTopFunction() {
  if (const FunctionDecl *decl = stackDecls_.back()) {
    auto found = declsOnStack_.find(decl);
    if (--found->second == 0)
      declsOnStack_.erase(found);
  }
  stackDecls_.pop_back();
  functions_.pop_back();
}

// Expects exactly one block above the separator: a block left over from a nested statement ends in
// `internalError`. Afterwards the caller's block is on top again and lowering resumes there.
void CompileDriver::popFunction() {
  if (blocks_.empty() || functions_.empty())
    internalError(FatalInternal);
  blocks_.pop_back();
  if (blocks_.empty() || blocks_.back() != nullptr)
    internalError(FatalInternal);
  blocks_.pop_back();
  dropTopFunction();
}

Function *CompileDriver::currentFunction() const {
  if (functions_.empty())
    internalError(FatalInternal);
  return functions_.back();
}

// Never gives null. Fetch it anew for each insertion, because lowering an expression or statement
// may replace the top block.
BasicBlock *CompileDriver::currentBlock() const {
  if (blocks_.empty() || !blocks_.back())
    internalError(FatalInternal);
  return blocks_.back();
}

// One declaration may have several instances. If f is generated as f1 and then f2, both map back
// to f, but `emplace` keeps f1 as its first instance.
void CompileDriver::recordInstance(Function *function, const FunctionDecl *decl) {
  instanceDecls_.emplace(function, decl);
  firstInstances_.emplace(decl, function);
}

// Unlike `pushFunction`, which tolerates an unrecorded function, this treats one as an internal
// error.
const FunctionDecl *CompileDriver::instanceDecl(const Function *function) const {
  auto found = instanceDecls_.find(function);
  if (found == instanceDecls_.end())
    internalError(FatalInternal);
  return found->second;
}

} // namespace shadelint
