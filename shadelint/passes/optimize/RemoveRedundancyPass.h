#pragma once

#include "passes/Pass.h"
#include "passes/analysis/DominatorTree.h"

#include <algorithm>
#include <cstdint>
#include <unordered_map>
#include <utility>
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

  // A value number to the instruction that holds it, as a sorted flat array:
  // every block starts from a copy of another block's table, and copying one
  // allocation beats copying a node per entry. Numbers met out of order wait
  // in a short side array until the next whole-table operation.
  class NumberTable {
  public:
    using Entry = std::pair<uint32_t, Instruction *>;

    Instruction *find(uint32_t number) const;
    bool contains(uint32_t number) const { return find(number) != nullptr; }
    // Adds the pair unless the number is held; returns the holder.
    Instruction *insert(uint32_t number, Instruction *instruction);
    void assign(uint32_t number, Instruction *instruction);
    // In number order.
    const std::vector<Entry> &entries() const;
    size_t size() const { return entries().size(); }
    template <typename Predicate> bool eraseIf(Predicate predicate) {
      merge();
      return std::erase_if(sorted_, predicate) != 0;
    }
    // Keeps the numbers the other table also holds, with this table's instructions.
    void intersect(const NumberTable &other);
    friend bool operator==(const NumberTable &a, const NumberTable &b) {
      return a.entries() == b.entries();
    }

  private:
    Instruction *&slot(uint32_t number);
    void merge() const;

    mutable std::vector<Entry> sorted_;
    mutable std::vector<Entry> recent_;
  };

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
  const uint32_t *findNumber(const Value *value) const;
  void setNumber(const Value *value, uint32_t number);
  uint32_t requireNumber(const Value *value) const;
  void killMemory(Instruction *instruction, NumberTable &table);
  void purgeDependents(NumberTable &table);
  void numberBlock(BasicBlock *block);
  void computeAnticipated();
  void hoistAnticipated();
  BlockRecord &record(const BasicBlock *block);

  // Indexed by value id; a slot counts only when stamped with this run.
  struct NumberSlot {
    uint32_t run = 0;
    uint32_t number = 0;
  };
  std::vector<NumberSlot> numbers_;
  uint32_t run_ = 0;
  // Indexed by value number: the numbers still held during one purge.
  std::vector<uint32_t> held_;
  uint32_t purge_ = 0;
  // Keyed by value id.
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
