#pragma once

#include "passes/DenseNumbers.h"
#include "passes/Pass.h"
#include "passes/analysis/DominatorTree.h"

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
  PassResult runOnFunction(Function &function) override;

  struct ExpressionKey {
    int32_t opcode = 0;
    uint32_t extra = 0;
    uint32_t type = 0;
    std::vector<uint32_t> operands;
    uint32_t hash = 0;
    friend bool operator==(const ExpressionKey &, const ExpressionKey &) = default;
  };

private:
  // A value number and the instruction that holds it.
  using Entry = std::pair<uint32_t, Instruction *>;
  // Entries in number order.
  using EntryList = std::vector<Entry>;

  // Tables that share their unchanged parts: a block's available table is its
  // dominator's plus the block's own numbers, and its anticipated table its
  // successors' plus its own, so each block adds a few tree paths instead of
  // copying every number in scope. A table is the index of its root (a treap
  // whose priorities are hashed from the numbers, so that one set of numbers
  // has one shape), 0 the empty table. Nodes never change once made.
  class SharedTables {
  public:
    void clear() { nodes_.assign(1, Node{}); }
    Instruction *find(uint32_t table, uint32_t number) const;
    // The table with the number held by the instruction, added or replaced.
    uint32_t assign(uint32_t table, uint32_t number, Instruction *instruction);
    // The numbers of the first table that the second also holds, with the
    // first table's instructions.
    uint32_t intersect(uint32_t first, uint32_t second);
    bool equal(uint32_t first, uint32_t second) const;
    EntryList entries(uint32_t table) const;
    // Visits each number and its instruction in number order; the visitor
    // may add to the tables.
    template <typename Visitor> void forEach(uint32_t table, Visitor &&visit) const {
      std::vector<uint32_t> path;
      while (table || !path.empty()) {
        for (; table; table = nodes_[table].left)
          path.push_back(table);
        // Copies: a visit may move the nodes.
        Node node = nodes_[path.back()];
        path.pop_back();
        visit(node.number, node.instruction);
        table = node.right;
      }
    }
    uint32_t build(const EntryList &entries);

  private:
    struct Node {
      uint32_t number = 0;
      uint32_t left = 0;
      uint32_t right = 0;
      Instruction *instruction = nullptr;
    };
    static bool above(uint32_t a, uint32_t b);
    uint32_t add(const Node &node);
    // The numbers below and above the given one; true when the table holds it.
    bool split(uint32_t table, uint32_t number, uint32_t &left, uint32_t &right);
    // Every number of the first table is below every number of the second.
    uint32_t join(uint32_t first, uint32_t second);

    std::vector<Node> nodes_{Node{}};
  };

  struct KeyHash {
    size_t operator()(const ExpressionKey &key) const { return key.hash; }
  };
  struct BlockRecord {
    uint32_t available = 0;
    uint32_t anticipated = 0;
  };

  uint32_t valueNumber(Value *value);
  uint32_t numberOperands(Instruction *instruction);
  uint32_t typeNumber(const Type *type);
  const uint32_t *findNumber(const Value *value) const;
  void setNumber(const Value *value, uint32_t number);
  uint32_t requireNumber(const Value *value) const;
  // True when the store or call dropped entries.
  bool killMemory(Instruction *instruction, EntryList &table);
  void purgeDependents(EntryList &table);
  // The table without what the store or call may change.
  uint32_t killMemory(Instruction *instruction, uint32_t table);
  void numberBlock(BasicBlock *block);
  void computeAnticipated();
  void hoistAnticipated();
  BlockRecord &record(const BasicBlock *block);

  // Indexed by value id; a slot counts only when stamped with this run.
  struct NumberSlot {
    uint32_t run = 0;
    uint32_t number = 0;
  };
  IdTable<NumberSlot> numbers_;
  uint32_t run_ = 0;
  // Indexed by value number: the numbers still held during one purge.
  std::vector<uint32_t> held_;
  SharedTables shared_;
  uint32_t purge_ = 0;
  std::unordered_map<ExpressionKey, uint32_t, KeyHash> expressions_;
  // Keyed by block id.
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
