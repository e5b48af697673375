/*
 * Works out, for a non-vertex program with a single function, what the program does to each
 * component of its colour output 0, and records the answer in a ColorWriteInfo for that argument.
 * runOnModule picks the argument; annotate collects its loads and stores, gives up on uses it
 * cannot judge, and merges the classes of the stores. classifyComponent traces one stored
 * component back through shuffles and PHIs, and classifyLoad classes the loads it ends at. A class
 * is untouched, computed, or ComponentFragColor plus the source component.
 */
#include "passes/target/OptimizeColorWritePass.h"

#include "ir/AddressUtils.h"
#include "ir/Annotation.h"
#include "ir/Function.h"
#include "ir/Module.h"
#include "passes/PassFactories.h"
#include "passes/PassFault.h"
#include "passes/analysis/DominanceAnalysis.h"
#include "passes/target/TargetAnnotations.h"
#include "support/FatalError.h"
#include "target/Profile.h"

#include <algorithm>
#include <unordered_set>
#include <utility>
#include <vector>

namespace shadelint {

namespace {

constexpr uint32_t kColorWriteTraceLimit = 1024;

const BindingEntry *firstBindingOf(const Value *value) {
  BindingAnnotation *bindings = bindingListOf(value);
  return bindings && bindings->first() ? static_cast<const BindingEntry *>(bindings->first())
                                       : nullptr;
}

bool isColorOutput(const BindingEntry *entry) {
  return entry && entry->isFragmentOutput() && entry->semantic() == FragmentOutputSemanticColor;
}

bool isWrittenByStore(Value *pointer) {
  InstructionVector users;
  collectPointerUsers(pointer, users, false);
  for (Instruction *user : users)
    if (user->isStore())
      return true;
  return false;
}

uint32_t classifyLoad(LoadInstruction *load, uint32_t component) {
  Value *base = getPointerBase(load->pointer());
  if (const BindingEntry *entry = firstBindingOf(base)) {
    if (entry->isVarying() && entry->semantic() == VaryingSemanticFragColor) {
      if (component > 3)
        passFault("a fragment colour component above 3", load);
      // The source component is kept in the class, so component 2 gives ComponentFragColor + 2;
      // annotate compares it with the output component later.
      return OptimizeColorWritePass::ComponentFragColor + component;
    }
    return isColorOutput(entry) ? OptimizeColorWritePass::ComponentUntouched
                                : OptimizeColorWritePass::ComponentComputed;
  }
  // A local never written reads as whatever the output already held.
  if (base->isInsta() && !isWrittenByStore(base))
    return OptimizeColorWritePass::ComponentUntouched;
  return OptimizeColorWritePass::ComponentComputed;
}

} // namespace

void OptimizeColorWritePass::getAnalysisNeeds(AnalysisNeeds &needs) const {
  needs.keepAll = true;
  needs.required = {AnalysisId::Dominance};
}

PassResult OptimizeColorWritePass::runOnModule(Module &module) {
  if (!module.profile() || module.profile()->kind == ProfileVertex)
    return PassResult::Unchanged;
  Function *entry = module.entryFunction();
  if (!entry || module.functions().count() != 1)
    return PassResult::Unchanged;
  for (Argument *argument : entry->arguments()) {
    BindingAnnotation *bindings = bindingListOf(argument);
    const BindingEntry *first = firstBindingOf(argument);
    if (bindings && bindings->bindingKind() == BindingFragmentOutput && isColorOutput(first) &&
        first->index() == 0) {
      annotate(*entry, argument);
      break;
    }
  }
  return PassResult::Changed;
}

void OptimizeColorWritePass::annotate(Function &entry, Argument *color) {
  InstructionVector users;
  collectPointerUsers(color, users, false);
  std::vector<Instruction *> loads, stores;
  for (Instruction *user : users) {
    // Any other kind of user may read or write the output in a way not tracked here, so the
    // function returns before a ColorWriteInfo exists.
    if (user->isLoad())
      loads.push_back(user);
    else if (user->isStore())
      stores.push_back(user);
    else
      return;
  }
  // A read after a write would see the program's own colour, not the
  // frame buffer's.
  DominatorTreeRef dominators = getDominanceAnalysis(*this)->getDominatorTree(entry);
  for (Instruction *load : loads)
    for (Instruction *store : stores)
      if (!dominators->instructionDominates(load, store))
        return;

  const VectorType *vector = Type::asVector(firstBindingOf(color)->leafType());
  // A scalar output gets one word, a vector at most four.
  uint32_t count = vector ? std::min(vector->count(), 4u) : 1;
  ColorWriteInfo *info = ColorWriteInfo::create(color);
  for (uint32_t k = 0; k < count; ++k) {
    // With no store at all the component stays untouched.
    uint32_t componentClass = ComponentUntouched;
    for (size_t s = 0; s < stores.size(); ++s) {
      // Stores must agree: untouched in one and computed in another give computed, and once
      // computed the class cannot change back.
      uint32_t stored =
          classifyComponent(static_cast<StoreInstruction *>(stores[s])->storedValue(), k);
      if (s == 0)
        componentClass = stored;
      else if (stored != componentClass)
        componentClass = ComponentComputed;
    }
    // Just a copy in place keeps ComponentFragColor: for k = 1, a class of ComponentFragColor + 1
    // gives ComponentFragColor, while ComponentFragColor + 2 is a swizzle and gives computed. The
    // test relies on the other two classes being numbered below ComponentFragColor.
    uint32_t word = componentClass;
    if (componentClass >= ComponentFragColor)
      word = componentClass - ComponentFragColor == k ? ComponentFragColor : ComponentComputed;
    info->setWord(k, word);
  }
}

uint32_t OptimizeColorWritePass::classifyComponent(Value *value, uint32_t component) {
  // Every PHI is opened once; meeting one again counts as computed. The
  // answer is the class every source shares, so the walk order is free.
  std::unordered_set<uint32_t> openedPhis;
  std::vector<std::pair<Value *, uint32_t>> pending{{value, component}};
  bool any = false;
  uint32_t common = ComponentComputed;
  while (!pending.empty()) {
    auto [current, k] = pending.back();
    pending.pop_back();
    while (current && current->isShuffle()) {
      // A shuffle can select another component, so k follows the trace. A trace that returns its
      // own start has made no progress; leaving the loop there lets the shuffle count as computed.
      ComponentSource source = traceComponentSource(current, k, false, kColorWriteTraceLimit);
      if (source.value == current)
        break;
      current = source.value;
      k = source.component;
    }
    uint32_t found = ComponentComputed;
    if (PhiInstruction *phi = asPhiInstruction(current)) {
      if (openedPhis.insert(phi->id()).second) {
        // The PHI itself gets no class; its inputs are queued for the same component instead.
        for (uint32_t i = 0; i < phi->operandCount(); ++i)
          pending.emplace_back(phi->operand(i), k);
        continue;
      }
    } else if (LoadInstruction *load = dynCast<LoadInstruction>(current)) {
      found = classifyLoad(load, k);
    }
    // The flag tells the first source from later ones: common starts as computed and would
    // otherwise clash with an untouched first source.
    if (any && found != common)
      return ComponentComputed;
    any = true;
    common = found;
  }
  return common;
}

PassRef createOptimizeColorWritePass(const PassArguments &) {
  return PassRef(new OptimizeColorWritePass);
}

} // namespace shadelint
