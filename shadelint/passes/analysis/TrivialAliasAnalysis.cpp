/*
 * Decides whether two pointers can meet by comparing, in turn, their identity, address space, base
 * storage and flattened index chains, and returns at the first test that settles it. Running the
 * pass only records the module, which the index comparison needs, so it must have run before a
 * query gets that far.
 */
#include "passes/analysis/TrivialAliasAnalysis.h"

#include "ir/AddressUtils.h"
#include "ir/Constant.h"
#include "ir/Type.h"
#include "ir/Value.h"
#include "passes/PassFactories.h"
#include "support/FatalError.h"

#include <algorithm>

namespace shadelint {

namespace {

const PointerType *pointerTypeOf(const Value *value) {
  return requireNonNull(Type::asPointer(requireNonNull(value)->type()));
}

} // namespace

PassResult TrivialAliasAnalysis::runOnModule(Module &module) {
  module_ = &module;
  return PassResult::Unchanged;
}

AliasResult TrivialAliasAnalysis::alias(const Value *a, const Value *b) const {
  const PointerType *typeA = pointerTypeOf(a);
  const PointerType *typeB = pointerTypeOf(b);
  if (a == b)
    return AliasResult::MustAlias;
  if (typeA->addressSpace() != typeB->addressSpace())
    return AliasResult::NoAlias;
  auto *pointerA = const_cast<Value *>(a);
  auto *pointerB = const_cast<Value *>(b);
  if (getPointerBase(pointerA) != getPointerBase(pointerB)) {
    // One pointer without the attribute is enough to keep different bases apart.
    bool bothMayAlias = typeA->attribute() != 0 && typeB->attribute() != 0;
    return bothMayAlias ? AliasResult::MayAlias : AliasResult::NoAlias;
  }
  ValueVector indicesA;
  ValueVector indicesB;
  Module *module = requireNonNull(module_);
  flattenGetElemPtrChain(module, pointerA, indicesA);
  flattenGetElemPtrChain(module, pointerB, indicesB);
  // For chains {0, i, 1} and {0, j, 2} the unknown pair clears this, yet 1 against 2 still proves
  // NoAlias, so the loop must not stop at the first unknown pair.
  bool provablyEqual = true;
  size_t common = std::min(indicesA.size(), indicesB.size());
  for (size_t i = 0; i < common; ++i) {
    const auto *constantA = dynCast<Constant>(indicesA[i]);
    const auto *constantB = dynCast<Constant>(indicesB[i]);
    if (constantA && constantB) {
      if (!constantComponentsEqual(constantA, constantB, 1))
        return AliasResult::NoAlias;
    } else if (indicesA[i] != indicesB[i]) {
      provablyEqual = false;
    }
  }
  // An equal prefix of different length, such as {0, 1} and {0, 1, 2}, addresses an aggregate and
  // a part of it, hence MayAlias.
  return provablyEqual && indicesA.size() == indicesB.size() ? AliasResult::MustAlias
                                                             : AliasResult::MayAlias;
}

bool TrivialAliasAnalysis::isUnwrittenPointer(const Value *pointer) const {
  return pointerTypeOf(pointer)->addressSpace() == AddressSpaceConstant;
}

PassRef createTrivialAliasAnalysis() { return PassRef(new TrivialAliasAnalysis()); }

} // namespace shadelint
