#include "passes/analysis/MatrixOpsAnalysis.h"

#include "ir/BasicBlock.h"
#include "ir/Instruction.h"
#include "passes/PassFactories.h"
#include "passes/PassFault.h"
#include "passes/matrix/MatrixPattern.h"
#include "support/FatalError.h"

#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <unordered_map>
#include <utility>
#include <vector>

namespace shadelint {

namespace {

using MatcherFactory = std::unique_ptr<MatrixPattern> (*)(Instruction *);
constexpr MatcherFactory kMatcherFactories[] = {
    createMatrixProductPattern,
    createVectorMatrixPattern,
    createMatrixVectorPattern,
};

uint64_t bucketKey(MatrixTrigger trigger, uint32_t key) { return uint64_t(trigger) << 32 | key; }

// Hands each instruction of a block only to the matchers whose next step it
// may be: a long block starts a matcher at every DOT and most SHUFs, and
// most of them never move again.
class MatcherDispatch {
public:
  // Offers the instruction to the factories, feeds it to the matchers it
  // concerns and moves the completed ones, in creation order, to `done`.
  void offer(Instruction *instruction, std::vector<std::unique_ptr<MatrixPattern>> &done);

private:
  struct Entry {
    uint32_t serial;
    uint32_t registration;
  };
  struct Active {
    std::unique_ptr<MatrixPattern> pattern;
    uint32_t registration = 0;
  };

  void take(std::vector<Entry> &entries);
  void takeBucket(MatrixTrigger trigger, uint32_t key);
  void enlist(uint32_t serial);

  std::vector<Active> matchers_; // indexed by serial: creation order
  std::unordered_map<uint64_t, std::vector<Entry>> buckets_;
  std::vector<Entry> anyInstruction_;
  std::vector<Entry> anyNonShuffle_;
  std::vector<uint32_t> candidates_;
  std::vector<MatrixTriggerKey> keys_;
};

void MatcherDispatch::take(std::vector<Entry> &entries) {
  for (const Entry &entry : entries) {
    const Active &active = matchers_[entry.serial];
    if (active.pattern && active.registration == entry.registration)
      candidates_.push_back(entry.serial);
  }
  entries.clear();
}

void MatcherDispatch::takeBucket(MatrixTrigger trigger, uint32_t key) {
  auto found = buckets_.find(bucketKey(trigger, key));
  if (found != buckets_.end()) {
    take(found->second);
    buckets_.erase(found);
  }
}

void MatcherDispatch::enlist(uint32_t serial) {
  Active &active = matchers_[serial];
  ++active.registration;
  keys_.clear();
  active.pattern->triggers(keys_);
  if (keys_.empty()) {
    // Nothing can move it again: it would end with the block unfinished.
    active.pattern.reset();
    return;
  }
  for (const MatrixTriggerKey &key : keys_) {
    Entry entry{serial, active.registration};
    if (key.trigger == MatrixTrigger::AnyInstruction)
      anyInstruction_.push_back(entry);
    else if (key.trigger == MatrixTrigger::AnyNonShuffle)
      anyNonShuffle_.push_back(entry);
    else
      buckets_[bucketKey(key.trigger, key.key)].push_back(entry);
  }
}

void MatcherDispatch::offer(Instruction *instruction,
                            std::vector<std::unique_ptr<MatrixPattern>> &done) {
  candidates_.clear();
  take(anyInstruction_);
  if (ShuffleInstruction *shuffle = asShuffle(instruction)) {
    if (shuffle->operandCount() != 0 && shuffle->operand(0))
      takeBucket(MatrixTrigger::ShuffleOperand0, shuffle->operand(0)->id());
    uint32_t column = 0;
    if (matrixColumnKeyOf(*shuffle, column))
      takeBucket(MatrixTrigger::ShuffleColumn, column);
  } else {
    take(anyNonShuffle_);
    if (instruction->isBinary() && instruction->operand(1)) {
      uint32_t operand = instruction->operand(1)->id();
      switch (instruction->opcode()) {
      case OpDot2:
      case OpDot3:
      case OpDot4:
        takeBucket(MatrixTrigger::DotOperand1, operand);
        break;
      case OpMul:
        takeBucket(MatrixTrigger::MulOperand1, operand);
        break;
      case OpAdd:
        takeBucket(MatrixTrigger::AddOperand1, operand);
        break;
      default:
        break;
      }
    }
  }
  // Fixed point clamps every dot product of a matrix product, so its
  // products are never regrouped: none starts a matcher.
  if (vectorElement(instruction->type()) != ElementFx10)
    for (MatcherFactory factory : kMatcherFactories) {
      if (std::unique_ptr<MatrixPattern> pattern = factory(instruction)) {
        candidates_.push_back(uint32_t(matchers_.size()));
        matchers_.push_back({std::move(pattern), 0});
      }
    }

  // A matcher may stand under two keys that this instruction meets.
  std::sort(candidates_.begin(), candidates_.end());
  candidates_.erase(std::unique(candidates_.begin(), candidates_.end()), candidates_.end());
  for (uint32_t serial : candidates_) {
    MatrixPattern &pattern = *matchers_[serial].pattern;
    pattern.feed(instruction);
    if (pattern.complete())
      done.push_back(std::move(matchers_[serial].pattern));
    else
      enlist(serial);
  }
}

// The Transpose that a factor's vectors come from when each of them is a
// SHUF picking component k of the same n source vectors, together with n.
Ref<MatrixNode> transposeSource(const MatrixValue &value, Instruction *point,
                                SourceLocation position, uint32_t &count) {
  ShuffleInstruction *first = asShuffle(value.component(0));
  if (!first)
    return nullptr;
  uint32_t n = first->operandCount();
  Ref<MatrixValue> source = createMatrixValue();
  for (uint32_t k = 0; k < value.size(); ++k) {
    ShuffleInstruction *shuffle = asShuffle(value.component(k));
    if (!shuffle || shuffle->operandCount() != n)
      return nullptr;
    for (uint32_t u = 0; u < n; ++u) {
      if (shuffle->selection(u) != ShuffleSelection{u, k})
        return nullptr;
      if (k != 0 && shuffle->operand(u) != source->component(u))
        return nullptr;
    }
    if (k == 0)
      for (uint32_t u = 0; u < n; ++u)
        source->append(shuffle->operand(u));
  }
  Ref<MatrixLoadNode> load = createMatrixLoad(source, position);
  load->setWidth(value.size());
  Ref<MatrixTransposeNode> transpose = createMatrixTranspose(0, point, position);
  transpose->setOperand(0, load.get(), value.size());
  transpose->setWidth(source->size());
  count = n;
  return transpose;
}

// The Store of a completed matcher's product, over a Multiply of its
// factors.
Ref<MatrixStoreNode> buildGraph(const MatrixPattern &pattern) {
  SourceLocation position = pattern.start()->position();
  Instruction *point = pattern.last()->next();
  bool matrixVector = pattern.kind() == MatrixPatternKind::MatrixVector;
  Ref<MatrixMultiplyNode> multiply = createMatrixMultiply(0, point, position);
  for (uint32_t i = 0; i < 2; ++i) {
    const MatrixSlot &slot = pattern.slot(i);
    if (slot.value->size() >= 2) {
      uint32_t count = 0;
      if (Ref<MatrixNode> transpose = transposeSource(*slot.value, point, position, count)) {
        if (slot.width == 0 || count != slot.width)
          passFault("a matrix pattern slot whose width does not match its components");
        multiply->setOperand(i, transpose.get(), count);
        continue;
      }
    }
    if (slot.width == 0)
      passFault("a matrix pattern slot of width 0");
    Ref<MatrixLoadNode> load = createMatrixLoad(slot.value, position);
    load->setWidth(slot.width);
    if (matrixVector && i == 1) {
      Ref<MatrixTransposeNode> transpose = createMatrixTranspose(0, point, SourceLocation{});
      transpose->setOperand(0, load.get(), slot.width);
      transpose->setWidth(1);
      multiply->setOperand(1, transpose.get(), 1);
    } else {
      multiply->setOperand(i, load.get(), slot.width);
    }
  }
  Ref<MatrixNode> top = multiply;
  if (matrixVector) {
    multiply->setWidth(1);
    Ref<MatrixTransposeNode> transpose = createMatrixTranspose(0, point, SourceLocation{});
    transpose->setOperand(0, multiply.get(), 1);
    transpose->setWidth(pattern.resultWidth());
    top = transpose;
  } else {
    multiply->setWidth(pattern.resultWidth());
  }
  Ref<MatrixValue> result(&pattern.result());
  return createMatrixStore(result, top.get(), position);
}

// The Load nodes of every tree, roots in order, each tree depth first with
// operands in slot order; a node shared by two trees is walked once.
std::vector<Ref<MatrixNode>> collectLoads(const MatrixGraph &graph) {
  std::vector<Ref<MatrixNode>> loads;
  std::vector<MatrixNode *> stack;
  std::map<uint32_t, bool> seen;
  for (const Ref<MatrixStoreNode> &root : graph.roots()) {
    stack.push_back(root.get());
    while (!stack.empty()) {
      MatrixNode *node = stack.back();
      stack.pop_back();
      if (!node || !seen.emplace(node->identity(), true).second)
        continue;
      if (node->isLoad())
        loads.push_back(node);
      for (uint32_t i = node->operandCount(); i-- > 0;)
        stack.push_back(node->operand(i));
    }
  }
  return loads;
}

using LoadKey = std::pair<uint32_t, std::vector<uint32_t>>;

LoadKey loadKeyOf(const MatrixValue &value, uint32_t width) {
  LoadKey key{width, {}};
  for (uint32_t i = 0; i < value.size(); ++i)
    key.second.push_back(value.component(i)->id());
  return key;
}

// Whether one node would take the stored tree in two slots: a product of a
// stored matrix with itself keeps reading the stored vectors instead.
bool wouldTakeTwice(const std::vector<Ref<MatrixNode>> &loads, const MatrixNode &tree) {
  std::map<uint32_t, bool> users;
  for (const Ref<MatrixNode> &load : loads)
    for (uint32_t i = 0; i < load->userCount(); ++i) {
      MatrixNode *user = load->user(i);
      if (user->hasUser(&tree) || tree.hasUser(user) ||
          !users.emplace(user->identity(), true).second)
        return true;
    }
  return false;
}

// One step of store-to-load forwarding; true when a root went.
bool forwardOnce(MatrixGraph &graph) {
  std::vector<Ref<MatrixNode>> loads = collectLoads(graph);
  std::map<LoadKey, std::vector<Ref<MatrixNode>>> byValue;
  for (const Ref<MatrixNode> &load : loads) {
    if (load->width() == 0)
      passFault("a matrix load node of width 0");
    byValue[loadKeyOf(*load->value(), load->width())].push_back(load);
  }
  // Removed together at the end, since a long block has many roots.
  std::set<uint32_t> forwarded;
  for (const Ref<MatrixStoreNode> &store : graph.roots()) {
    auto found = byValue.find(loadKeyOf(*store->value(), store->operandWidth(0)));
    if (found == byValue.end())
      continue;
    MatrixNode *tree = store->operand(0);
    if (wouldTakeTwice(found->second, *tree))
      continue;
    for (const Ref<MatrixNode> &load : found->second)
      load->replaceInUsers(tree);
    forwarded.insert(store->identity());
  }
  graph.removeRootsIf(
      [&](const MatrixStoreNode &root) { return forwarded.count(root.identity()) != 0; });
  return !forwarded.empty();
}

} // namespace

void MatrixOpsAnalysis::getAnalysisNeeds(AnalysisNeeds &needs) const { needs.keepAll = true; }

PassResult MatrixOpsAnalysis::beginModule(Module &) {
  graphs_.clear();
  return PassResult::Unchanged;
}

PassResult MatrixOpsAnalysis::runOnBlock(BasicBlock &block) {
  Ref<MatrixGraph> graph = createMatrixGraph();
  graphs_[block.id()] = graph;
  MatcherDispatch dispatch;
  std::vector<std::unique_ptr<MatrixPattern>> done;
  for (Instruction *instruction : block.instructions()) {
    dispatch.offer(instruction, done);
    for (const std::unique_ptr<MatrixPattern> &pattern : done)
      graph->appendRoot(buildGraph(*pattern));
    done.clear();
  }
  return PassResult::Unchanged;
}

PassResult MatrixOpsAnalysis::endModule(Module &) {
  for (auto &[id, graph] : graphs_)
    while (forwardOnce(*graph)) {
    }
  return PassResult::Unchanged;
}

Ref<MatrixGraph> MatrixOpsAnalysis::graphFor(const BasicBlock &block) const {
  auto found = graphs_.find(block.id());
  if (found == graphs_.end())
    passFault("a block the matrix analysis has no graph for", &block);
  return found->second;
}

PassRef createMatrixOpsAnalysis() { return PassRef(new MatrixOpsAnalysis); }

} // namespace shadelint
