#pragma once

#include "ir/AnalysisQueries.h"
#include "ir/Type.h"
#include "ir/Value.h"

#include <map>
#include <set>
#include <utility>

namespace shadelint::irtest {

// Answers the alias questions from a table of pairs (either order); other
// pairs get `otherwise`, and a pointer with itself must-aliases.
class FakeAlias final : public AliasQuery {
public:
  AliasResult alias(const Value *a, const Value *b) const override {
    asked.push_back({a, b});
    if (a == b)
      return AliasResult::MustAlias;
    auto found = answers.find({a, b});
    if (found == answers.end())
      found = answers.find({b, a});
    return found == answers.end() ? otherwise : found->second;
  }
  bool isUnwrittenPointer(const Value *pointer) const override {
    const PointerType *type = Type::asPointer(pointer->type());
    return type && type->addressSpace() == AddressSpaceConstant;
  }

  std::map<std::pair<const Value *, const Value *>, AliasResult> answers;
  AliasResult otherwise = AliasResult::NoAlias;
  mutable std::vector<std::pair<const Value *, const Value *>> asked;
};

// A block dominates itself and the blocks listed for it.
class FakeDominators final : public DominanceQuery {
public:
  bool dominates(const BasicBlock *a, const BasicBlock *b) const override {
    return a == b || pairs.count({a, b});
  }
  std::set<std::pair<const BasicBlock *, const BasicBlock *>> pairs;
};

} // namespace shadelint::irtest
