/*
 * Brings the entry function's arguments into the form the target profile accepts, in two walks
 * over the argument list. The first splits aggregates into leaves, with a local copy for the body
 * to use, and gives written inputs a private copy. The second checks each binding by kind and
 * profile, changes types where a register needs another one, and goes on after a failure so that
 * later arguments are reported too. Slot tables, the attribute count and the fragcolor facts are
 * members, so that an argument is judged against those before it.
 */
#include "passes/legalize/LegalizeEntryArgsPass.h"

#include "diagnostics/CoreMessages.h"
#include "diagnostics/DiagnosticEngine.h"
#include "diagnostics/LanguageMode.h"
#include "diagnostics/MiddleEndMessages.h"
#include "diagnostics/SourceManager.h"
#include "diagnostics/TargetMessages.h"
#include "ir/AddressUtils.h"
#include "ir/Annotation.h"
#include "ir/BasicBlock.h"
#include "ir/BrokenInvariant.h"
#include "ir/Constant.h"
#include "ir/ControlFlow.h"
#include "ir/IRBuilder.h"
#include "ir/Module.h"
#include "passes/PassFactories.h"
#include "passes/PassFault.h"
#include "target/Profile.h"

#include <cstring>
#include <string>

namespace shadelint {

namespace {

// How many semantic indices each semantic offers (0: not supported), by the
// semantic's name in the IR's tables.
struct SemanticLimit {
  const char *name;
  uint32_t limit;
};

// A limit of 0, as for specular, makes legalizeAttribute refuse the semantic; implicit is let
// through there before its limit is looked up. Names must match those the IR returns exactly,
// since limitOf compares text.
const SemanticLimit kAttributeLimits[] = {
    {"implicit", 0},      {"attr", 16},        {"bcol", 16},    {"binormal", 16},
    {"blendindices", 16}, {"blendweight", 16}, {"color", 16},   {"diffuse", 16},
    {"fogcoord", 16},     {"normal", 16},      {"index", 16},   {"instance", 16},
    {"pointSize", 16},    {"position", 16},    {"specular", 0}, {"tangent", 16},
    {"tessfactor", 16},   {"texcoord", 16},
};

const SemanticLimit kVaryingLimits[] = {
    {"implicit", 0},  {"nonref", 1},   {"clip", 8},        {"color", 2},
    {"fog", 1},       {"position", 1}, {"pointsize", 1},   {"texcoord", 10},
    {"fragcoord", 1}, {"face", 1},     {"spritecoord", 1}, {"fragcolor", 1},
};

// The first name is matched letter for letter, here through slotOf and again in
// legalizeFragmentOutput, so both places must keep the same text.
const SemanticLimit kFragmentOutputLimits[] = {{"implciit", 0}, {"color", 1}, {"depth", 1}};

// A name missing from the table is an internal fault and not a user error, so a semantic added to
// the IR needs a row even when it is unsupported.
template <size_t N> uint32_t limitOf(const SemanticLimit (&table)[N], const char *name) {
  for (const SemanticLimit &row : table)
    if (std::strcmp(row.name, name) == 0)
      return row.limit;
  passFault("a semantic its limits table does not list");
}

using NameOf = const char *(*)(int32_t);

// Every (semantic, index) pair of one table gets its own slot: the limits
// of the codes below, in the IR's code order, plus the index.
template <size_t N>
uint32_t slotOf(const SemanticLimit (&table)[N], NameOf nameOf, const BindingEntry *entry) {
  // If the codes below have limits 0 and 16, index 3 gets slot 19. The index must already be under
  // its own limit, or it would run into the next semantic's slots.
  uint32_t slot = 0;
  for (int32_t code = 0; code < entry->semantic(); ++code)
    slot += limitOf(table, nameOf(code));
  return slot + uint32_t(entry->index());
}

bool isSemantic(const char *actual, const char *name) { return std::strcmp(actual, name) == 0; }

const Type *valueTypeOf(const Value *value) {
  const PointerType *pointer = Type::asPointer(value->type());
  if (!pointer)
    brokenInvariant("an entry argument is not a pointer", value);
  return pointer->pointee();
}

// The single binding entry of an argument that stands for one leaf.
BindingEntry *onlyEntry(Argument *argument) {
  BindingAnnotation *list = bindingListOf(argument);
  if (!list || list->count() != 1)
    brokenInvariant("an entry argument of one leaf has other than one binding", argument);
  return static_cast<BindingEntry *>(list->first());
}

const VectorType *leafVector(Argument *argument) {
  const VectorType *vector = Type::asVector(valueTypeOf(argument));
  if (!vector)
    brokenInvariant("an entry argument left an aggregate where a leaf is expected", argument);
  return vector;
}

// The blocks a function leaves through by returning, but not the entry
// block. A KILLC's edge to the exit is its kill path, like a KILL's.
std::vector<BasicBlock *> returningBlocks(Function *function) {
  std::vector<BasicBlock *> blocks;
  BasicBlock *exit = function->exitBlock();
  for (uint32_t i = 0; i < exit->predecessorCount(); ++i) {
    BasicBlock *block = exit->predecessor(i);
    Instruction *last = block->terminator();
    if (block != function->entryBlock() && last && !last->isKill() && !last->isCondKill())
      blocks.push_back(block);
  }
  return blocks;
}

} // namespace

// Accepts vectors that fill 32 or 64 bits: two fp32 components or four fp16 ones are wide, while
// one fp32, two fp16 or four int8 are not. `wide` may be null and is written only on acceptance,
// so the caller's old value survives a refusal.
bool LegalizeEntryArgsPass::isRegisterFormat(const VectorType *type, bool *wide) {
  uint32_t count = type->count();
  bool accepted = false;
  bool isWide = false;
  switch (type->element()) {
  case ElementFp32:
  case ElementInt32:
  case ElementUint32:
    accepted = count == 1 || count == 2;
    isWide = count == 2;
    break;
  case ElementFp16:
  case ElementInt16:
  case ElementUint16:
    accepted = count == 2 || count == 4;
    isWide = count == 4;
    break;
  case ElementInt8:
  case ElementUint8:
    accepted = count == 4;
    break;
  default:
    break;
  }
  if (accepted && wide)
    *wide = isWide;
  return accepted;
}

// Null means that the entry leads straight to the exit, so there is no code to rewrite and callers
// skip that work. Any other shape than a single successor is an internal error, since copies
// placed in one of several bodies would not run on every path.
BasicBlock *LegalizeEntryArgsPass::bodyBlock() const {
  BasicBlock *entry = function_->entryBlock();
  if (entry->successorCount() == 1 && entry->successor(0) == function_->exitBlock())
    return nullptr;
  if (entry->successorCount() != 1)
    brokenInvariant("the entry block does not lead to one body block", entry);
  return entry->successor(0);
}

PassResult LegalizeEntryArgsPass::runOnModule(Module &module) {
  if (!engine_)
    brokenInvariant("the entry-argument legalisation has no diagnostic engine");
  module_ = &module;
  profile_ = module.profile();
  function_ = module.entryFunction();
  if (!profile_ || !function_)
    brokenInvariant("the entry arguments are legalised without a profile or an entry function");
  DiagnosticOverridesScope overrides(*engine_, function_);

  // Phase 1: one argument per leaf, and private copies of written inputs. A
  // function without a body has nothing that reads its arguments, so they
  // are split all the same.
  for (Argument *argument : function_->arguments().erasable()) {
    const Type *type = valueTypeOf(argument);
    if (!type->isVoid() && !type->isVector())
      flattenAggregateArgument(function_, argument);
  }
  // Runs after the split, so that a flattened input, whose body already works on a local, is no
  // longer written and gets no second copy.
  if (bodyBlock())
    for (Argument *argument : function_->arguments())
      if (argument->isIn() && !argument->isOut())
        privatizeWrittenInput(argument);

  // Phase 2: every argument is checked, even after a failure.
  bool ok = true;
  for (Argument *argument : function_->arguments().erasable()) {
    const Type *type = valueTypeOf(argument);
    if (type->isVoid())
      continue;
    BindingAnnotation *list = bindingListOf(argument);
    if (!list)
      brokenInvariant("an entry argument has no binding list", argument);
    bool legal = true;
    switch (list->bindingKind()) {
    case BindingAttribute: {
      auto *cursor = static_cast<BindingEntry *>(list->first());
      IndexPath path;
      legal = legalizeAttribute(argument, cursor, path, type);
      break;
    }
    case BindingVarying:
      // A varying is an output in a vertex profile and an input in any other kind.
      legal = profile_->kind == ProfileVertex ? legalizeVertexOutput(argument)
                                              : legalizeFragmentInput(argument);
      break;
    case BindingFragmentOutput:
      legal = legalizeFragmentOutput(argument);
      break;
    default:
      brokenInvariant("an entry argument is bound to a texture unit", argument);
    }
    ok = legal && ok;
  }

  // legalizeVertexOutput sets positionWritten_, so this can be judged only once all arguments have
  // been visited.
  if (profile_->kind == ProfileVertex && !positionWritten_) {
    engine_->report(msg::me::PositionRequired).addString(profile_->name);
    ok = false;
  }
  profile_ = nullptr;
  module_ = nullptr;
  function_ = nullptr;
  return succeededIf(ok);
}

// --- Phase 1 -----------------------------------------------------------------

void LegalizeEntryArgsPass::flattenAggregateArgument(Function *function, Argument *argument) {
  BindingAnnotation *list = bindingListOf(argument);
  if (!list)
    brokenInvariant("an entry argument has no binding list", argument);
  if (list->bindingKind() == BindingTextureUnit)
    brokenInvariant("an entry argument is bound to a texture unit", argument);

  // Holds what the recursion in flattenLeaves shares: the old argument, its local and the places
  // where leaves and copies go.
  flattening_ = Flattening{};
  flattening_.old = argument;
  // Leaves are inserted before the argument that follows, which puts them in the old one's place
  // and in declaration order.
  flattening_.following = ValueList<Argument>::next(argument);
  // An unused argument needs no local; its leaves exist only to carry their bindings.
  if (argument->firstUse()) {
    BasicBlock *body = bodyBlock();
    Instruction *first = body ? body->firstInstruction() : nullptr;
    if (!first)
      brokenInvariant("a used entry argument has no body to be copied in", argument);
    flattening_.local = IRBuilder::before(first).insta(argument->type(), first->position());
    flattening_.local->setName(argument->name());
    flattening_.copyPoint = first;
  }
  auto *cursor = static_cast<BindingEntry *>(list->first());
  IndexPath path;
  // The leaves must be made while the old argument still has its users: flattenLeaves asks for
  // them to decide on copying, and isLeafStored searches them for stores. Redirecting the users
  // first would leave the outputs without a write-back.
  flattenLeaves(valueTypeOf(argument), cursor, path);
  if (flattening_.local)
    argument->replaceAllUsesWith(flattening_.local);
  function->eraseArgument(argument);
  flattening_ = Flattening{};
}

void LegalizeEntryArgsPass::flattenLeaves(const Type *type, BindingEntry *&cursor,
                                          IndexPath &path) {
  if (!cursor)
    brokenInvariant("an entry argument has fewer bindings than leaves", flattening_.old);
  BindingAnnotation *oldList = bindingListOf(flattening_.old);
  const CompositeType *composite = Type::asComposite(type);
  const ArrayType *array = Type::asArray(type);
  // An array of vectors stays whole when it belongs to an attribute and its current binding is
  // flagged; otherwise each element becomes a leaf of its own.
  bool wholeArray = array && array->element()->isVector() && cursor->flag() &&
                    oldList->bindingKind() == BindingAttribute;
  if (composite && !wholeArray) {
    // One path is shared by the whole recursion, so each push needs its pop. A struct with a
    // vector followed by an array of two vectors gives the paths {0}, {1, 0} and {1, 1}, and the
    // leaves take the bindings in that same order.
    for (uint32_t i = 0; i < composite->elementCount(); ++i) {
      path.pushBack(indexConstant(module_, i));
      flattenLeaves(composite->elementType(i), cursor, path);
      path.popBack();
    }
    return;
  }

  Argument *old = flattening_.old;
  const char *name = cursor->name();
  if (wholeArray) {
    // Named after the access path, since its bindings name the elements.
    std::string text = old->name() ? old->name() : "";
    const Type *step = valueTypeOf(old);
    // For an argument named v, a path {1, 0} whose first step is the struct member b gives v.b[0].
    for (Value *index : path) {
      int64_t i = 0;
      constantIndexValue(index, &i);
      const CompositeType *stepType = Type::asComposite(step);
      if (stepType->isStruct())
        text += std::string(".") + Type::asStruct(step)->memberName(uint32_t(i));
      else
        text += "[" + std::to_string(i) + "]";
      step = stepType->elementType(uint32_t(i));
    }
    name = module_->intern(text.c_str());
  }
  Argument *leaf = Argument::create(function_, getPointerType(type, AddressSpaceLocal), name,
                                    old->flags(), old->position());
  function_->moveArgumentBefore(leaf, flattening_.following);
  // The mark is repeated on each leaf, since the old argument that carries it is about to be
  // erased.
  if (auto *noStrip = static_cast<NoStripAnnotation *>(old->findAnnotation(AnnotationNoStrip)))
    NoStripAnnotation::create(leaf, noStrip->position());
  BindingAnnotation *list = BindingAnnotation::create(leaf, oldList->bindingKind());
  // A plain leaf takes one binding, a whole array one per element. Moving the cursor here is what
  // points the next leaf at its own binding.
  for (uint64_t n = countTypeLeaves(type); n > 0; --n) {
    if (!cursor)
      brokenInvariant("an entry argument has fewer bindings than leaves", old);
    cursor->cloneInto(list);
    cursor = static_cast<BindingEntry *>(cursor->next());
  }
  if (!old->firstUse())
    return;

  InstaInstruction *local = flattening_.local;
  Instruction *before = flattening_.copyPoint;
  SourceLocation position = before->position();
  // Addresses the leaf inside the local: a zero to step through the pointer, then the path, then
  // the array element if there is one. Path {1, 0} becomes {0, 1, 0}.
  auto localAddress = [&](IRBuilder &builder, const Type *pointee, Value *last) {
    ValueVector indices;
    indices.pushBack(indexConstant(module_, 0));
    for (Value *index : path)
      indices.pushBack(index);
    if (last)
      indices.pushBack(last);
    return builder.getElemPtr(getPointerType(pointee, AddressSpaceLocal), local, indices, position);
  };
  if (old->isIn()) {
    IRBuilder builder = IRBuilder::before(before);
    if (wholeArray) {
      for (uint32_t i = 0; i < array->elementCount(); ++i) {
        const Type *element = array->element();
        Value *from =
            builder.getElemPtr(getPointerType(element, AddressSpaceLocal), leaf,
                               {indexConstant(module_, 0), indexConstant(module_, i)}, position);
        Value *to = localAddress(builder, element, indexConstant(module_, i));
        builder.store(builder.load(element, from, position), to, position);
      }
    } else {
      Value *to = localAddress(builder, type, nullptr);
      builder.store(builder.load(type, leaf, position), to, position);
    }
  }
  if (old->isOut()) {
    if (wholeArray)
      brokenInvariant("an output keeps a whole array", old);
    // An output leaf that the body never stores into gets no write-back; for a pure output the
    // local would hold nothing to copy.
    if (!isLeafStored(old, path))
      return;
    for (BasicBlock *block : returningBlocks(function_)) {
      Instruction *terminator = block->terminator();
      IRBuilder builder = IRBuilder::before(terminator);
      SourceLocation at = terminator->position();
      Value *from = localAddress(builder, type, nullptr);
      builder.store(builder.load(type, from, at), leaf, at);
    }
  }
}

// Compares the constant indices of each store with the leaf's path: a store through {0, 1, 0} hits
// path {1, 0}. A run-time index might reach the leaf, so one is enough to count as a hit whatever
// the other indices say. A chain of another depth does not count.
bool LegalizeEntryArgsPass::isLeafStored(Argument *argument, const IndexPath &path) {
  InstructionVector users;
  collectPointerUsers(argument, users, false);
  for (Instruction *user : users) {
    if (!user->isStore())
      continue;
    ValueVector indices;
    if (flattenGetElemPtrChain(module_, user->operand(1), indices) != argument)
      continue;
    // The chain's leading zero steps through the base pointer.
    if (indices.size() - 1 != path.size())
      continue;
    bool same = true;
    bool variable = false;
    for (uint32_t i = 0; i < path.size(); ++i) {
      int64_t stored = 0, wanted = 0;
      if (!constantIndexValue(indices[i + 1], &stored)) {
        variable = true;
        continue;
      }
      constantIndexValue(path[i], &wanted);
      same = same && stored == wanted;
    }
    if (same || variable)
      return true;
  }
  return false;
}

// A store through the argument counts as a write, and so does handing it to an out parameter of a
// called function, matched to the operand by position. An input that is only read keeps its direct
// loads.
void LegalizeEntryArgsPass::privatizeWrittenInput(Argument *argument) {
  bool written = false;
  InstructionVector users;
  collectPointerUsers(argument, users, false);
  for (Instruction *user : users) {
    if (user->isStore() && user->operand(1) != nullptr &&
        stripGetElemPtrs(user->operand(1)) == argument)
      written = true;
    auto *call = dynCast<CallInstruction>(user);
    Function *callee = call ? call->getCalledFunction() : nullptr;
    if (!callee)
      continue;
    for (uint32_t i = 0; i < call->operandCount() && i < callee->argumentCount(); ++i) {
      Value *operand = call->operand(i);
      if (operand && operand->type()->isPointer() && stripGetElemPtrs(operand) == argument &&
          callee->argument(i)->isOut())
        written = true;
    }
  }
  if (!written)
    return;
  Instruction *first = bodyBlock()->firstInstruction();
  InstaInstruction *local = IRBuilder::before(first).insta(argument->type(), first->position());
  local->setName(argument->name());
  // The users are redirected before the copy is made, because the copy itself reads the argument
  // and must not be turned to the local.
  argument->replaceAllUsesWith(local);
  copyAggregate(local, argument, first, first->position());
}

// Gives the argument the type its register needs while the body goes on with a local of the
// declared type. Conversions sit at the start of the body for inputs and before each return for
// outputs. An attribute of two fp16 components retyped to four fp32 ones is loaded as four and
// converted back to two. Without a body the type is left as it is.
void LegalizeEntryArgsPass::retypeArgument(Argument *argument, ElementType element,
                                           uint32_t count) {
  const Type *oldType = valueTypeOf(argument);
  const VectorType *newType = getVectorType(element, count);
  BasicBlock *body = bodyBlock();
  if (oldType == newType || !body)
    return;
  const VectorType *oldVector = Type::asVector(oldType);
  if (!oldVector)
    brokenInvariant("an entry argument left an aggregate where a leaf is expected", argument);

  Instruction *first = body->firstInstruction();
  SourceLocation position = first->position();
  InstaInstruction *local = IRBuilder::before(first).insta(argument->type(), position);
  local->setName(argument->name());
  // The local takes over the existing users before the argument changes type, so the loads and
  // stores added below are the ones that meet the new type.
  argument->replaceAllUsesWith(local);
  argument->setType(getPointerType(newType, AddressSpaceLocal));

  if (argument->isIn()) {
    IRBuilder builder = IRBuilder::before(first);
    Value *loaded = builder.load(newType, argument, position);
    Value *converted = nullptr;
    // A bool is made by comparing with zero, so an input of 0.5 gives 1.
    if (oldVector->element() == ElementBool)
      converted =
          builder.condMove(oldType, CondNe, loaded, getSplatConstantFromInt(module_, newType, 0),
                           getSplatConstantFromInt(module_, oldType, 1),
                           getSplatConstantFromInt(module_, oldType, 0), position);
    else
      converted = builder.convert(oldType, loaded, position);
    builder.store(converted, local, position);
  }
  if (argument->isOut()) {
    for (BasicBlock *block : returningBlocks(function_)) {
      Instruction *terminator = block->terminator();
      IRBuilder builder = IRBuilder::before(terminator);
      SourceLocation at = terminator->position();
      Value *value = builder.convert(newType, builder.load(oldType, local, at), at);
      builder.store(value, argument, at);
    }
  }
}

// --- Phase 2 -----------------------------------------------------------------

const char *LegalizeEntryArgsPass::semanticText(SourceLocation location, const char *fallback) {
  // Prefers the semantic as written in the source and falls back to the table's name when there is
  // no location. The source text is held in text_, so it is good only until the next call.
  if (!location.isValid())
    return fallback;
  engine_->sourceManager().copyRangeText(engine_->rangeResolver(), location, text_);
  return text_.data();
}

void LegalizeEntryArgsPass::dropNoStrip(Argument *argument) {
  auto *noStrip = static_cast<NoStripAnnotation *>(argument->findAnnotation(AnnotationNoStrip));
  if (!noStrip)
    return;
  // The message is made before the annotation is deleted, because it takes its position from it.
  // Unlinking first keeps the argument's list from holding a freed node.
  engine_->reportAt(noStrip->position(), msg::tgt::NoStripIgnored).addRangeOf(noStrip->position());
  delete unlinkAnnotation(argument, noStrip);
}

// The first claimant keeps the slot. A second one is reported at its own semantic, followed by a
// note at the holder, and fails without replacing it.
bool LegalizeEntryArgsPass::claimSlot(std::vector<Argument *> &slots, uint32_t slot,
                                      Argument *argument, BindingEntry *entry, MessageId clash) {
  if (slots.size() <= slot)
    slots.resize(slot + 1, nullptr);
  if (Argument *holder = slots[slot]) {
    engine_->reportAt(entry->semanticLocation(), clash)
        .addRangeOf(entry->semanticLocation())
        .addString(entry->name());
    engine_->reportAt(holder->position(), msg::core::ClashingVariableDeclaredHere)
        .addRangeOf(holder->position())
        .addString(holder->name());
    return false;
  }
  slots[slot] = argument;
  return true;
}

// Walks the type as flattenLeaves does, moving the cursor past each leaf it accepts. A failing
// leaf ends the walk at once and may leave the cursor on its own binding, so after a failure only
// the result is of use.
bool LegalizeEntryArgsPass::legalizeAttribute(Argument *argument, BindingEntry *&cursor,
                                              IndexPath &path, const Type *type) {
  if (!cursor)
    brokenInvariant("an entry argument has fewer bindings than leaves", argument);
  const char *semantic = attributeSemanticName(cursor->semantic());
  // These keep their declared type and take no part in the count.
  bool exempt = isSemantic(semantic, "tessfactor") || isSemantic(semantic, "texcoord");
  // Setting the flag is what skips the retyping to four fp32 components below.
  if (exempt)
    cursor->setFlag(1);

  const ArrayType *array = Type::asArray(type);
  bool wholeArray = array && array->element()->isVector() && cursor->flag();
  if (type->isComposite() && !wholeArray) {
    const CompositeType *composite = Type::asComposite(type);
    for (uint32_t i = 0; i < composite->elementCount(); ++i) {
      path.pushBack(indexConstant(module_, i));
      bool legal = legalizeAttribute(argument, cursor, path, composite->elementType(i));
      path.popBack();
      if (!legal)
        return false;
    }
    return true;
  }
  if (!cursor->flag())
    retypeArgument(argument, ElementFp32, 4);

  SourceLocation at = cursor->semanticLocation();
  if (!isSemantic(semantic, "implicit")) {
    uint32_t limit = limitOf(kAttributeLimits, semantic);
    if (limit == 0) {
      engine_->reportAt(at, msg::me::UnsupportedAttribute)
          .addRangeOf(at)
          .addString(profile_->name)
          .addString(semanticText(at, semantic));
      return false;
    }
    if (!indexWithinLimit(cursor, limit, at))
      return false;
    if (!claimSlot(attributeSlots_, slotOf(kAttributeLimits, attributeSemanticName, cursor),
                   argument, cursor, msg::tgt::AttributeResourceClaimed))
      return false;
  }
  // A dead attribute neither counts nor is refused for the count.
  if (!exempt && !cursor->isDead()) {
    // The count covers the attributes accepted so far, so the seventeenth is the first to be
    // refused.
    if (attributeCount_ >= 16) {
      engine_->reportAt(at, msg::tgt::TooManyAttributes).addRangeOf(at).addString(profile_->name);
      return false;
    }
    ++attributeCount_;
  }
  for (uint64_t n = countTypeLeaves(type); n > 0 && cursor; --n)
    cursor = static_cast<BindingEntry *>(cursor->next());
  return true;
}

bool LegalizeEntryArgsPass::checkRegisterFormat(const Type *type, BindingEntry *entry, bool *wide) {
  const VectorType *vector = Type::asVector(type);
  if (vector && isRegisterFormat(vector, wide))
    return true;
  CharBuffer name;
  if (vector)
    LanguageMode(ModeCg).scalarTypeName(name, vector->element(), vector->count(), true);
  else
    name.initFromString("");
  engine_->reportAt(entry->semanticLocation(), msg::tgt::InvalidExplicitFormat)
      .addRangeOf(entry->semanticLocation())
      .addString(name.data())
      .addString(entry->name());
  return false;
}

bool LegalizeEntryArgsPass::legalizeFragmentInput(Argument *argument) {
  BindingEntry *entry = onlyEntry(argument);
  const VectorType *type = leafVector(argument);
  const char *semantic = varyingSemanticName(entry->semantic());
  SourceLocation at = entry->semanticLocation();

  // fragcolor needs native colour and a register format. Its width, whether it is live and where
  // it was declared are kept for legalizeFragmentOutput, which compares them with the colour
  // output.
  if (isSemantic(semantic, "fragcolor")) {
    if (!module_->nativeColor()) {
      engine_->reportAt(at, msg::tgt::FragColorRequiresNativeColor)
          .addRangeOf(argument->position());
      return false;
    }
    if (!entry->flag()) {
      engine_->reportAt(at, msg::tgt::FragColorRequiresRegFormat).addRangeOf(argument->position());
      return false;
    }
    if (!checkRegisterFormat(type, entry, &fragColorWide_))
      return false;
    // A dead input does not constrain the output's size, though its location is still kept for
    // notes.
    if (!entry->isDead())
      fragColorLive_ = true;
    fragColorLocation_ = at;
  } else if (entry->flag()) {
    engine_->reportAt(entry->location(), msg::tgt::RegFormatOnVarying)
        .addRangeOf(entry->location());
    return false;
  }

  // Only fragcolor gets this far with the flag set, and it keeps its declared register format.
  if (!entry->flag()) {
    ElementType element = type->element();
    bool keepsFloat = isSemantic(semantic, "texcoord") || isSemantic(semantic, "spritecoord") ||
                      isSemantic(semantic, "color");
    // Bool, fp64 and integers become fp32, except uint8 on color. The smaller float formats
    // survive on texcoord, spritecoord and color only: fp16 stays on texcoord but becomes fp32 on
    // fog.
    bool retype =
        element == ElementBool || element == ElementFp64 ||
        ((element == ElementFp32 || element == ElementFp16 || element == ElementFx10) &&
         !keepsFloat) ||
        (isIntegerElement(element) && !(element == ElementUint8 && isSemantic(semantic, "color")));
    if (retype)
      retypeArgument(argument, ElementFp32, type->count());
  }
  dropNoStrip(argument);

  if (isSemantic(semantic, "implicit")) {
    engine_->reportAt(argument->position(), msg::tgt::VaryingWithoutSemantic)
        .addRangeOf(argument->position())
        .addString(profile_->name)
        .addString(entry->name());
    return false;
  }
  if (isSemantic(semantic, "nonref"))
    return true;
  if (isSemantic(semantic, "spritecoord") && type->count() != 2) {
    engine_->reportAt(argument->position(), msg::tgt::CoefficientCountRequired)
        .addRangeOf(argument->position())
        .addString(profile_->name)
        .addString(semanticText(at, semantic))
        .addInt(2);
    return false;
  }
  uint32_t limit = limitOf(kVaryingLimits, semantic);
  if (limit == 0) {
    engine_->reportAt(at, msg::me::UnsupportedVarying)
        .addRangeOf(at)
        .addString(profile_->name)
        .addString(semanticText(at, semantic));
    return false;
  }
  if (!indexWithinLimit(entry, limit, at))
    return false;
  // Fragment inputs take no slot.
  return true;
}

bool LegalizeEntryArgsPass::legalizeVertexOutput(Argument *argument) {
  BindingEntry *entry = onlyEntry(argument);
  const VectorType *type = leafVector(argument);
  const char *semantic = varyingSemanticName(entry->semantic());
  SourceLocation at = entry->semanticLocation();
  if (entry->flag()) {
    engine_->reportAt(entry->location(), msg::tgt::RegFormatOnVarying)
        .addRangeOf(entry->location());
    return false;
  }
  dropNoStrip(argument);
  // Noted for texcoord below, which is marked low precision when it was declared in any format but
  // fp32, although it is now carried as fp32.
  bool wasFp32 = type->element() == ElementFp32;
  retypeArgument(argument, ElementFp32, type->count());

  if (isSemantic(semantic, "implicit")) {
    engine_->reportAt(argument->position(), msg::tgt::VaryingWithoutSemantic)
        .addRangeOf(argument->position())
        .addString(profile_->name)
        .addString(entry->name());
    return false;
  }
  if (isSemantic(semantic, "nonref"))
    return true;
  if (isSemantic(semantic, "position")) {
    // Set even when the component count is wrong, so that the missing-position error does not
    // follow on top of this one.
    positionWritten_ = true;
    if (type->count() != 3 && type->count() != 4) {
      engine_->reportAt(argument->position(), msg::tgt::PositionCoefficientCount)
          .addRangeOf(argument->position())
          .addString(entry->name())
          .addInt(int32_t(type->count()));
      return false;
    }
  }
  if (isSemantic(semantic, "texcoord")) {
    if (!wasFp32)
      static_cast<VaryingBinding *>(entry)->setLowPrecision(true);
    if (type->count() == 1)
      engine_->reportAt(argument->position(), msg::tgt::ScalarTextureCoordinate)
          .addRangeOf(argument->position());
  }
  uint32_t limit = limitOf(kVaryingLimits, semantic);
  // No test for a limit of 0 is needed: implicit is the table's only such row and has returned
  // above.
  if (!indexWithinLimit(entry, limit, at))
    return false;
  uint32_t slot = slotOf(kVaryingLimits, varyingSemanticName, entry);
  // A taken slot is reported before the clamp adds code for an output that cannot have it.
  if (vertexOutputSlots_.size() > slot && vertexOutputSlots_[slot])
    return claimSlot(vertexOutputSlots_, slot, argument, entry, msg::me::VaryingResourceClaimed);
  if (isSemantic(semantic, "pointsize"))
    clampPointSize(argument, 1, 511);
  return claimSlot(vertexOutputSlots_, slot, argument, entry, msg::me::VaryingResourceClaimed);
}

// D8421 for an index at or beyond the semantic's limit.
bool LegalizeEntryArgsPass::indexWithinLimit(BindingEntry *entry, uint32_t limit,
                                             SourceLocation at) {
  // The unsigned cast turns a negative index into a huge one, so -1 fails just as 10 does against
  // texcoord's limit of 10. The message gives limit - 1, the highest index allowed.
  if (uint32_t(entry->index()) < limit)
    return true;
  engine_->reportAt(at, msg::me::ResourceIndexOutOfBounds)
      .addRangeOf(at)
      .addInt(entry->index())
      .addString(entry->name())
      .addString(profile_->name)
      .addInt(int32_t(limit) - 1);
  return false;
}

bool LegalizeEntryArgsPass::legalizeFragmentOutput(Argument *argument) {
  BindingEntry *entry = onlyEntry(argument);
  // An output under this name is given code 1 and index 0 and skips the limit check. The name is
  // looked up again below because the entry has changed.
  if (isSemantic(fragmentOutputSemanticName(entry->semantic()), "implciit")) {
    entry->setSemantic(1, 0, argument->position());
  } else {
    uint32_t limit = limitOf(kFragmentOutputLimits, fragmentOutputSemanticName(entry->semantic()));
    if (!indexWithinLimit(entry, limit, entry->semanticLocation()))
      return false;
  }
  const char *semantic = fragmentOutputSemanticName(entry->semantic());
  bool isColor = isSemantic(semantic, "color");
  // Only color 0 may carry the register flag, and under native colour it must.
  if (!(isColor && entry->index() == 0)) {
    if (entry->flag()) {
      engine_->reportAt(entry->location(), msg::tgt::RegFormatNotColor0)
          .addRangeOf(entry->location());
      return false;
    }
  } else if (!entry->flag() && module_->nativeColor()) {
    engine_->reportAt(argument->position(), msg::tgt::ColorOutputRequiresRegFormat)
        .addRangeOf(argument->position());
    if (fragColorLocation_)
      engine_->reportAt(*fragColorLocation_, msg::core::DeclarationIsHere)
          .addRangeOf(*fragColorLocation_);
    return false;
  }
  dropNoStrip(argument);
  if (!claimSlot(fragmentOutputSlots_,
                 slotOf(kFragmentOutputLimits, fragmentOutputSemanticName, entry), argument, entry,
                 msg::me::PixelOutputResourceClaimed))
    return false;

  const VectorType *type = leafVector(argument);
  // depth is carried as fp32 and an unflagged color as fp16, while a flagged color keeps its
  // declared format and has to fit a register.
  if (isSemantic(semantic, "depth")) {
    retypeArgument(argument, ElementFp32, type->count());
  } else if (isColor && entry->flag()) {
    bool wide = false;
    if (!checkRegisterFormat(type, entry, &wide))
      return false;
    // Both sides must have the same width: a fragcolor of four fp16 components is wide and clashes
    // with an output of four uint8 ones, which is not. A dead fragcolor is not compared.
    if (fragColorLive_ && wide != fragColorWide_) {
      engine_->reportAt(argument->position(), msg::tgt::FragColorSizeMismatch)
          .addRangeOf(argument->position());
      if (fragColorLocation_)
        engine_->reportAt(*fragColorLocation_, msg::core::PreviousDeclarationIsHere)
            .addRangeOf(*fragColorLocation_);
      return false;
    }
  } else if (isColor) {
    retypeArgument(argument, ElementFp16, type->count());
  }
  return true;
}

// Works in a block ahead of the exit, where the returning code has already stored the size. The
// value is raised first and lowered second: with 1 and 511, 0.25 gives 1 and 600 gives 511. An
// output that is never stored is left alone, as there is no value to clamp.
void LegalizeEntryArgsPass::clampPointSize(Argument *argument, double low, double high) {
  bool stored = false;
  InstructionVector users;
  collectPointerUsers(argument, users, false);
  for (Instruction *user : users)
    stored = stored || user->isStore();
  if (!stored)
    return;
  BlockVector created;
  insertPreexitBlocks(function_, created, false);
  BasicBlock *preexit = nullptr;
  for (BasicBlock *block : created)
    if (!preexit && block->terminator() && block->terminator()->isBranch())
      preexit = block;
  if (!preexit)
    return;
  Instruction *terminator = preexit->terminator();
  SourceLocation at = terminator->position();
  const Type *type = valueTypeOf(argument);
  IRBuilder builder = IRBuilder::before(terminator);
  Value *value = builder.load(type, argument, at);
  Value *raised =
      builder.binary(OpMax, type, getSplatConstantFromDouble(module_, type, low), value, at);
  Value *clamped =
      builder.binary(OpMin, type, getSplatConstantFromDouble(module_, type, high), raised, at);
  builder.store(clamped, argument, at);
}

PassRef createLegalizeEntryArgsPass(const PassArguments &arguments) {
  return PassRef(new LegalizeEntryArgsPass(arguments.engine));
}

} // namespace shadelint
