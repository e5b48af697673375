#include "passes/analysis/CheckedForm.h"

#include "ir/AddressUtils.h"
#include "ir/Annotation.h"
#include "ir/BasicBlock.h"
#include "ir/BrokenInvariant.h"
#include "ir/Constant.h"
#include "ir/Function.h"
#include "ir/GraphCheck.h"
#include "ir/IRBuilder.h"
#include "ir/Inliner.h"
#include "ir/Instruction.h"
#include "ir/Module.h"
#include "passes/PassControl.h"
#include "passes/PassManager.h"
#include "passes/PassRegistry.h"
#include "passes/analysis/TrivialAliasAnalysis.h"
#include "passes/ssa/ConvertToSsaPass.h"

#include <algorithm>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace shadelint {

namespace {

// What the copy goes through once its calls are inlined: the first steps
// of the levels' pipelines ("simplify control flow graph", "remove load
// stores", "convert to SSA", "remove dead code"), so that each variable's
// value is followed through its PHIs and what nothing reads is gone. SSA
// construction takes the copy's own slots only: the module's statics stay
// loads and stores, which the check follows as well, and a static written
// by many inlined helpers costs no PHIs. "remove dead code" itself is a
// module pass that also trims the module's storage and bindings: the copy
// has a function-level one of its own.
//
// The levels' "split aggregate into scalars" gave each part of a
// local struct or array that is only ever addressed part by part a slot and
// a name of its own ("s.k", "w[2]"), which the messages then show: the copy
// has a split of its locals (the module's storage is shared), and SSA
// construction again for the parts, when there are any.
constexpr char kDeadCode[] = "remove dead code in the checked form";
constexpr char kSplitLocals[] = "split the checked form's local aggregates";
constexpr const char *kSteps[] = {
    "remove load stores", "convert to SSA", "simplify control flow graph", kDeadCode, kSplitLocals,
    "convert to SSA",     kDeadCode,
};

// Deletes what cannot reach a result in one function: instructions without
// side effects that nothing uses, and the stores to a local slot that
// nothing reads (no load, call or other user), with the slot. Deletes no
// block.
class CheckedFormDeadCode final : public FunctionPass {
public:
  CheckedFormDeadCode() : FunctionPass(kDeadCode) {}
  void getAnalysisNeeds(AnalysisNeeds &needs) const override { needs.keepAll = true; }
  PassResult runOnFunction(Function &function) override {
    erased_.clear();
    worklist_.clear();
    storage_.clear();
    met_.clear();
    unread_.clear();
    // Each slot's and temporary's readers (loads, calls, anything but a
    // store into it) and stores in the function, counted once.
    for (BasicBlock *block : function.blocks())
      for (Instruction *instruction : block->instructions()) {
        worklist_.push_back(instruction);
        if (instruction->isInsta())
          storageOf(instruction);
        forEachAccess(instruction, [&](Value *base, bool store) {
          Storage &entry = storageOf(base);
          if (store)
            entry.stores.push_back(instruction);
          else
            ++entry.readers;
        });
      }
    for (const Value *base : met_)
      if (!storage_[base].readers)
        unread_.push_back(base);
    while (!worklist_.empty() || !unread_.empty()) {
      if (!unread_.empty()) {
        const Value *base = unread_.back();
        unread_.pop_back();
        for (Instruction *store : storage_[base].stores)
          if (!erased_.count(store))
            erase(store);
        continue;
      }
      Instruction *instruction = worklist_.back();
      worklist_.pop_back();
      // Nothing is made while the pass runs, so an erased address stays
      // unused.
      if (erased_.count(instruction) || instruction->firstUse() || instruction->hasSideEffects() ||
          instruction->isTerminator() || instruction->isKill() || instruction->isCondKill())
        continue;
      erase(instruction);
    }
    return PassResult::Changed;
  }

private:
  struct Storage {
    uint32_t readers = 0;
    std::vector<Instruction *> stores;
  };

  // The slots and temporaries the instruction reads or stores into, through
  // its pointer operands (an address is no access of its own).
  template <typename Visit> static void forEachAccess(Instruction *instruction, Visit visit) {
    if (instruction->isGetElemPtr())
      return;
    for (uint32_t i = 0; i < instruction->operandCount(); ++i) {
      Value *operand = instruction->operand(i);
      if (!operand || !operand->type()->isPointer())
        continue;
      Value *base = getPointerBase(operand);
      if (base->isInsta() || base->isTemp())
        visit(base, instruction->isStore() && i == 1);
    }
  }

  Storage &storageOf(const Value *base) {
    auto [entry, added] = storage_.try_emplace(base);
    if (added)
      met_.push_back(base);
    return entry->second;
  }

  // Queues the instructions the erased one read, which may now be unused,
  // and the storage it read, which may now be unread.
  void erase(Instruction *instruction) {
    forEachAccess(instruction, [&](Value *base, bool store) {
      auto found = storage_.find(base);
      if (!store && found != storage_.end() && --found->second.readers == 0)
        unread_.push_back(base);
    });
    for (uint32_t i = 0; i < instruction->operandCount(); ++i)
      if (auto *read = dynCast<Instruction>(instruction->operand(i)))
        worklist_.push_back(read);
    erased_.insert(instruction);
    instruction->dropOperands();
    instruction->parent()->eraseInstruction(instruction);
  }

  std::unordered_set<const Instruction *> erased_;
  std::vector<Instruction *> worklist_;
  // By slot or temporary: what reads and stores into it in the function;
  // walked in the order the function meets them.
  std::unordered_map<const Value *, Storage> storage_;
  std::vector<const Value *> met_;
  // Storage no longer read, whose stores go.
  std::vector<const Value *> unread_;
};

// Gives each local struct or array whose every use is an address with a
// constant part index a slot per part, as "split aggregate into scalars"
// does for a function's locals, parts of parts included.
class CheckedFormSplitLocals final : public FunctionPass {
public:
  // Told of each part made, with the storage it was made from.
  using PartNotice = std::function<void(Instruction *, Instruction *)>;
  explicit CheckedFormSplitLocals(PartNotice notice)
      : FunctionPass(kSplitLocals), notice_(std::move(notice)) {}
  void getAnalysisNeeds(AnalysisNeeds &needs) const override { needs.keepAll = true; }
  // Whether the last run split anything.
  bool splitAny() const { return splitAny_; }

  PassResult runOnFunction(Function &function) override {
    splitAny_ = false;
    std::vector<InstaInstruction *> locals;
    for (BasicBlock *block : function.blocks())
      for (Instruction *instruction : block->instructions())
        if (auto *local = dynCast<InstaInstruction>(instruction))
          locals.push_back(local);
    for (InstaInstruction *local : locals) {
      std::vector<Instruction *> pending{local};
      while (!pending.empty()) {
        Instruction *next = pending.back();
        pending.pop_back();
        std::vector<Instruction *> parts = splitOnce(next);
        pending.insert(pending.end(), parts.rbegin(), parts.rend());
      }
    }
    return PassResult::Changed;
  }

private:
  // The part a used address names, when its leading index is 0 and its part
  // index a constant within the aggregate.
  static bool partIndex(GetElemPtrInstruction *address, uint32_t count, uint32_t *index) {
    int64_t leading = 0;
    int64_t part = 0;
    if (address->operandCount() < 3 || !constantIndexValue(address->operand(1), &leading) ||
        leading != 0 || !constantIndexValue(address->operand(2), &part) || part < 0 ||
        part >= int64_t(count))
      return false;
    *index = uint32_t(part);
    return true;
  }

  // The parts made, in index order; none when the storage stays whole.
  std::vector<Instruction *> splitOnce(Instruction *storage) {
    const PointerType *pointer = Type::asPointer(storage->type());
    if (!storage->firstUse() || storage->firstAnnotation() || !pointer || pointer->attribute())
      return {};
    const CompositeType *aggregate = Type::asComposite(pointer->pointee());
    if (!aggregate)
      return {};
    std::vector<GetElemPtrInstruction *> addresses;
    for (Use *use = storage->firstUse(); use; use = use->next()) {
      auto *address = dynCast<GetElemPtrInstruction>(use->user());
      if (!address || &address->operandUse(0) != use)
        return {};
      uint32_t index = 0;
      if (address->firstUse() && !partIndex(address, aggregate->elementCount(), &index))
        return {};
      addresses.push_back(address);
    }
    std::map<uint32_t, Instruction *> parts;
    for (GetElemPtrInstruction *address : addresses) {
      uint32_t index = 0;
      if (!address->firstUse() || !partIndex(address, aggregate->elementCount(), &index))
        continue;
      Instruction *&part = parts[index];
      if (!part) {
        part = makePart(storage, pointer, aggregate, index);
        notice_(part, storage);
        splitAny_ = true;
      }
      if (address->operandCount() == 3) {
        address->replaceAllUsesWith(part);
        continue;
      }
      std::vector<Value *> indices{address->operand(1)};
      for (uint32_t i = 3; i < address->operandCount(); ++i)
        indices.push_back(address->operand(i));
      GetElemPtrInstruction *shorter = IRBuilder::before(address).getElemPtr(
          address->type(), part, OperandList(indices), address->position());
      address->replaceAllUsesWith(shorter);
    }
    std::vector<Instruction *> made;
    for (const auto &[index, part] : parts)
      made.push_back(part);
    return made;
  }

  static Instruction *makePart(Instruction *storage, const PointerType *pointer,
                               const CompositeType *aggregate, uint32_t index) {
    const char *name = nullptr;
    if (storage->name()) {
      // A character at a time: GCC 12 warns of an overlap that is not there
      // when a concatenation is appended.
      std::string text = storage->name();
      if (const StructType *structure = Type::asStruct(aggregate)) {
        text.push_back('.');
        if (const char *member = structure->memberName(index))
          text.append(member);
      } else {
        text.push_back('[');
        text.append(std::to_string(index));
        text.push_back(']');
      }
      name = storage->getModule()->intern(text.c_str());
    }
    const Type *type = getPointerType(aggregate->elementType(index), pointer->addressSpace(),
                                      pointer->attribute());
    InstaInstruction *part = IRBuilder::before(storage).insta(type, storage->position());
    part->setName(name);
    return part;
  }

  PartNotice notice_;
  bool splitAny_ = false;
};

uint32_t bodySize(const Function &function) {
  uint32_t size = 0;
  for (const BasicBlock *block : function.blocks())
    size += block->instructionCount();
  return size;
}

uint32_t nextValueId() { return ValueIdContext::current()->counter(); }

} // namespace

CheckedForm::CheckedForm(Module &module, Function &entry) : module_(module), entry_(entry) {
  // The copy: the entry's arguments, with their bindings, and a body that
  // calls the entry, inlined first of all.
  copy_ = Function::create(&module, entry.name(), FunctionEntry, entry.diagnosticOverrides(),
                           entry.position());
  BasicBlock *body = BasicBlock::create(copy_, "body", entry.position());
  addEdge(copy_->entryBlock(), body);
  std::vector<Value *> operands;
  for (Argument *argument : entry.arguments()) {
    const PointerType *pointer = Type::asPointer(argument->type());
    if (argument->isOut() && !argument->isIn() && !argument->isThis() && pointer &&
        Type::asComposite(pointer->pointee()) && bindingListOf(argument)) {
      operands.push_back(splitOutput(argument, body));
      continue;
    }
    Argument *copy = argument->isThis()
                         ? Argument::createThis(copy_, argument->type(), argument->position())
                         : Argument::create(copy_, argument->type(), argument->name(),
                                            argument->flags(), argument->position());
    std::vector<const Annotation *> annotations;
    for (const Annotation *annotation = argument->firstAnnotation(); annotation;
         annotation = annotation->next())
      annotations.push_back(annotation);
    for (const Annotation *annotation : annotations)
      annotation->cloneOnto(copy);
    operands.push_back(copy);
  }
  IRBuilder(InsertPoint::atEnd(body)).call(&entry, OperandList(operands), entry.position());
  Instruction *ret = IRBuilder(InsertPoint::atEnd(body)).ret(nullptr, entry.position());
  addEdge(body, copy_->exitBlock());
  inlineCalls();
  copyOutputsOut(ret->parent());
  prepare();
#ifndef NDEBUG
  // Debug builds hold the form to the rules the pass manager holds the
  // pipeline's functions to.
  verifyFunctionGraph(copy_);
#endif
}

// An output struct or array is one output per leaf, as "legalize entry
// args" makes it for every level: the program writes a local of the
// output's name, whose leaves are copied out at each return where the
// program stores them (a leaf it never stores is never written).
Value *CheckedForm::splitOutput(Argument *argument, BasicBlock *body) {
  InstaInstruction *local =
      IRBuilder(InsertPoint::atEnd(body)).insta(argument->type(), argument->position());
  local->setName(argument->name());
  BindingAnnotation *list = bindingListOf(argument);
  auto *cursor = static_cast<BindingEntry *>(list->first());
  std::vector<uint32_t> path;
  splitLeaves(argument, local, Type::asPointer(argument->type())->pointee(), cursor, path);
  return local;
}

void CheckedForm::splitLeaves(Argument *argument, InstaInstruction *local, const Type *type,
                              BindingEntry *&cursor, std::vector<uint32_t> &path) {
  BindingAnnotation *list = bindingListOf(argument);
  if (!cursor)
    brokenInvariant("an entry argument has fewer bindings than leaves", argument);
  const CompositeType *composite = Type::asComposite(type);
  const ArrayType *array = Type::asArray(type);
  // An array of vectors bound as one attribute stays whole (and is no
  // output).
  bool wholeArray = array && array->element()->isVector() && cursor->flag() &&
                    list->bindingKind() == BindingAttribute;
  if (composite && !wholeArray) {
    for (uint32_t i = 0; i < composite->elementCount(); ++i) {
      path.push_back(i);
      splitLeaves(argument, local, composite->elementType(i), cursor, path);
      path.pop_back();
    }
    return;
  }
  Argument *leaf = Argument::create(copy_, getPointerType(type, AddressSpaceLocal), cursor->name(),
                                    argument->flags(), argument->position());
  BindingAnnotation *leafList = BindingAnnotation::create(leaf, list->bindingKind());
  for (uint64_t n = countTypeLeaves(type); n > 0; --n) {
    if (!cursor)
      brokenInvariant("an entry argument has fewer bindings than leaves", argument);
    cursor->cloneInto(leafList);
    cursor = static_cast<BindingEntry *>(cursor->next());
  }
  if (!wholeArray)
    leaves_.push_back({leaf, local, path, type});
}

// Whether the program stores the leaf (or through a run-time index, maybe
// it), as "legalize entry args" asks before copying it out.
bool CheckedForm::isLeafStored(const OutputLeaf &leaf) {
  InstructionVector users;
  collectPointerUsers(leaf.local, users, false);
  for (Instruction *user : users) {
    auto *store = dynCast<StoreInstruction>(user);
    if (!store)
      continue;
    ValueVector indices;
    if (flattenGetElemPtrChain(&module_, store->pointer(), indices) != leaf.local ||
        indices.size() - 1 != leaf.path.size())
      continue;
    bool same = true;
    bool variable = false;
    for (size_t i = 0; i < leaf.path.size(); ++i) {
      int64_t stored = 0;
      if (!constantIndexValue(indices[i + 1], &stored))
        variable = true;
      else
        same = same && stored == int64_t(leaf.path[i]);
    }
    if (same || variable)
      return true;
  }
  return false;
}

// Each stored leaf is copied out before every return of the entry's body:
// the blocks that lead into `after`, the block of the copy's own return.
void CheckedForm::copyOutputsOut(BasicBlock *after) {
  for (const OutputLeaf &leaf : leaves_) {
    if (!isLeafStored(leaf))
      continue;
    for (uint32_t i = 0; i < after->predecessorCount(); ++i) {
      Instruction *terminator = after->predecessor(i)->terminator();
      if (!terminator)
        continue;
      SourceLocation at = terminator->position();
      IRBuilder builder = IRBuilder::before(terminator);
      std::vector<Value *> indices{indexConstant(&module_, 0)};
      for (uint32_t index : leaf.path)
        indices.push_back(indexConstant(&module_, index));
      Value *from = builder.getElemPtr(getPointerType(leaf.type, AddressSpaceLocal), leaf.local,
                                       OperandList(indices), at);
      builder.store(builder.load(leaf.type, from, at), leaf.argument, at);
    }
  }
}

CheckedForm::~CheckedForm() {
  Function *copy = copy_;
  module_.eraseFunctions({&copy, 1});
}

// Callers first: each call's body is copied as its function has it, and
// the calls the copy brings in are inlined in turn.
void CheckedForm::inlineCalls() {
  PassRef aliasPass(new TrivialAliasAnalysis);
  auto &alias = static_cast<TrivialAliasAnalysis &>(*aliasPass);
  alias.runOnModule(module_);
  std::unordered_map<const Function *, uint32_t> sizes;
  uint32_t size = 0;
  std::deque<Instruction *> calls;
  for (BasicBlock *block : copy_->blocks())
    for (Instruction *instruction : block->instructions())
      if (instruction->isCall())
        calls.push_back(instruction);
  InstructionVector added;
  while (!calls.empty()) {
    auto *call = static_cast<CallInstruction *>(calls.front());
    calls.pop_front();
    Function *callee = call->getCalledFunction();
    if (!callee)
      continue;
    auto known = sizes.try_emplace(callee, 0);
    if (known.second)
      known.first->second = bodySize(*callee);
    if (size + known.first->second > kInlineBudget) {
      complete_ = false;
      continue;
    }
    size += known.first->second;
    Site site;
    site.parent = sites_.empty() ? kNoSite : siteOf(call);
    site.call = call->position();
    site.callee = callee;
    site.first = nextValueId();
    added.clear();
    if (!inlineCall(call, alias, &added))
      brokenInvariant("a call the checked form could not inline", call);
    site.end = nextValueId();
    sites_.push_back(site);
    calls.insert(calls.end(), added.begin(), added.end());
  }
}

// The shared steps, run on the copy alone.
void CheckedForm::prepare() {
  Ref<PassManager> manager = PassManager::create(PassControlRef(new PassControl), nullptr);
  registerAnalyses(*manager);
  CheckedFormSplitLocals *split = nullptr;
  for (const char *name : kSteps) {
    if (name == std::string_view(kDeadCode)) {
      manager->addPass(PassRef(new CheckedFormDeadCode));
      continue;
    }
    if (name == std::string_view(kSplitLocals)) {
      split = new CheckedFormSplitLocals([this](Instruction *part, Instruction *whole) {
        partHomes_[part->id()] = homeOf(whole);
      });
      manager->addPass(PassRef(split));
      continue;
    }
    PassFactory factory = findPassFactory(name);
    if (!factory)
      brokenInvariant("a step of the checked form that no factory makes");
    PassRef step = factory(PassArguments{});
    if (step->name() == std::string_view("convert to SSA")) {
      auto &ssa = static_cast<ConvertToSsaPass &>(*step);
      ssa.setPhiNotice([this](PhiInstruction *phi, Value *location) {
        phiHomes_[phi->id()] = homeOf(getPointerBase(location));
      });
      ssa.setLocalsOnly(true);
    }
    manager->addPass(step);
  }
  manager->finalize();
  Function &copy = *copy_;
  bool splitRan = false;
  for (const PassRef &step : manager->passes()) {
    // What follows the split is there for the parts it makes.
    if (splitRan && !split->splitAny())
      break;
    splitRan |= step.get() == split;
    switch (step->kind()) {
    case PassKind::Module:
      // Only analyses, which read the module.
      if (!step->isAnalysis())
        brokenInvariant("a module pass among the steps of the checked form");
      static_cast<ModulePass &>(*step).runOnModule(module_);
      break;
    case PassKind::Function: {
      auto &pass = static_cast<FunctionPass &>(*step);
      pass.beginModule(module_);
      pass.runOnFunction(copy);
      pass.endModule(module_);
      break;
    }
    case PassKind::Block: {
      auto &pass = static_cast<BlockPass &>(*step);
      pass.beginModule(module_);
      pass.beginFunction(copy);
      for (BasicBlock *block = copy.blocks().first(); block; block = block->next())
        pass.runOnBlock(*block);
      pass.endFunction(copy);
      pass.endModule(module_);
      break;
    }
    }
  }
}

uint32_t CheckedForm::siteOf(const Value *value) const {
  uint32_t id = value->id();
  auto after = std::upper_bound(sites_.begin(), sites_.end(), id,
                                [](uint32_t each, const Site &site) { return each < site.first; });
  if (after == sites_.begin())
    return kNoSite;
  const Site &site = *(after - 1);
  return id < site.end ? uint32_t(after - 1 - sites_.begin()) : kNoSite;
}

// The site whose function names the variable: the one that made a slot,
// the entry's own body for the copy's arguments; none for what every
// function sees.
uint32_t CheckedForm::homeOf(const Value *variable) const {
  if (variable->isArgument())
    return sites_.empty() ? kNoSite : 0;
  if (variable->isInstruction()) {
    auto part = partHomes_.find(variable->id());
    if (part != partHomes_.end())
      return part->second;
    // Made for the entry's own body before its inlining.
    if (!sites_.empty() && variable->id() < sites_.front().first)
      return 0;
    return siteOf(variable);
  }
  return kNoSite;
}

CheckedForm::Place CheckedForm::place(const Value *source, const Instruction *reader) const {
  if (const auto *load = dynCast<LoadInstruction>(source)) {
    uint32_t home = homeOf(getPointerBase(load->pointer()));
    uint32_t site = siteOf(load);
    if (!descends(site, home))
      return at(load);
    if (reader && siteOf(reader) == home)
      return at(reader);
    return callBelow(home, site);
  }
  if (source && source->isPhi() && reader) {
    auto found = phiHomes_.find(source->id());
    uint32_t site = siteOf(reader);
    if (found != phiHomes_.end() && descends(site, found->second))
      return callBelow(found->second, site);
  }
  return at(reader ? static_cast<const Value *>(reader) : source);
}

// Whether `site` lies in a helper called, directly or not, from `home`.
bool CheckedForm::descends(uint32_t site, uint32_t home) const {
  if (home == kNoSite || site == kNoSite || site == home)
    return false;
  while (site != kNoSite && site != home)
    site = sites_[site].parent;
  return site == home;
}

CheckedForm::Place CheckedForm::callBelow(uint32_t home, uint32_t site) const {
  uint32_t below = site;
  while (sites_[below].parent != home)
    below = sites_[below].parent;
  return {sites_[below].call, sites_[home].callee};
}

// A value's own position, in the function whose body it was copied from
// (the entry's for what the inlining did not copy).
CheckedForm::Place CheckedForm::at(const Value *value) const {
  if (!value)
    return {};
  uint32_t site = siteOf(value);
  const Function *function = site != kNoSite  ? sites_[site].callee
                             : sites_.empty() ? nullptr
                                              : sites_.front().callee;
  return {value->position(), function};
}

} // namespace shadelint
