#pragma once

#include "passes/Pass.h"
#include "passes/analysis/DominatorTree.h"

#include <cstdint>
#include <map>
#include <unordered_map>
#include <vector>

namespace shadelint {

class AliasQuery;
class Instruction;
class Value;

// Global value numbering scoped by the dominator tree: an instruction that
// recomputes a value available on every path to it hands its users to the
// earlier one. An expression every path out of a branch or join block
// computes is first cloned at that block's end, so that the later copies
// become redundant. The replaced instructions stay for dead-code removal.
class RemoveRedundancyPass final : public FunctionPass {
public:
  RemoveRedundancyPass() : FunctionPass("remove redundancy") {}
  void getAnalysisNeeds(AnalysisNeeds &needs) const override;
  bool runOnFunction(Function &function) override;

  // A value number to the instruction that holds it.
  using NumberTable = std::map<uint32_t, Instruction *>;

  struct ExpressionKey {
    int32_t opcode = 0;
    uint32_t extra = 0;
    uint32_t type = 0;
    std::vector<uint32_t> operands;
    uint32_t hash = 0;
    friend bool operator==(const ExpressionKey &, const ExpressionKey &) = default;
  };

private:
  struct KeyHash {
    size_t operator()(const ExpressionKey &key) const { return key.hash; }
  };
  struct BlockRecord {
    NumberTable available;
    NumberTable anticipated;
  };

  uint32_t valueNumber(Value *value);
  uint32_t numberOperands(Instruction *instruction);
  uint32_t typeNumber(const Type *type);
  uint32_t requireNumber(const Value *value) const;
  void killMemory(Instruction *instruction, NumberTable &table) const;
  void purgeDependents(NumberTable &table) const;
  void numberBlock(BasicBlock *block);
  void computeAnticipated();
  void hoistAnticipated();
  BlockRecord &record(const BasicBlock *block);

  // All keyed by value id.
  std::unordered_map<uint32_t, uint32_t> numbers_;
  std::unordered_map<ExpressionKey, uint32_t, KeyHash> expressions_;
  std::unordered_map<uint32_t, BlockRecord> records_;
  // Types numbered in the order first met, so that hashes do not follow addresses.
  std::unordered_map<const Type *, uint32_t> typeNumbers_;
  uint32_t nextNumber_ = 1;
  Function *function_ = nullptr;
  DominatorTreeRef tree_;
  std::vector<BasicBlock *> order_;
  const AliasQuery *alias_ = nullptr;
};

} // namespace shadelint
