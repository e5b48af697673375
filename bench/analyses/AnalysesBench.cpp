// Times the control-flow analyses on generated entry functions of growing
// size: chains of nested diamonds whose branches test varying inputs, uniform
// inputs and the PHIs of earlier joins, so that divergence needs several
// sweeps to settle. The figures per block should stay flat as the size grows.
//
// usage: analyses-bench [blocks...]     (default 1000 4000 16000 64000)

#include "ir/BasicBlock.h"
#include "ir/Constant.h"
#include "ir/Function.h"
#include "ir/IRBuilder.h"
#include "ir/Instruction.h"
#include "ir/Module.h"
#include "ir/Storage.h"
#include "passes/PassManager.h"
#include "passes/PassRegistry.h"
#include "passes/analysis/ControlDependence.h"
#include "passes/analysis/DivergenceAnalysis.h"
#include "passes/analysis/DominanceFrontier.h"
#include "passes/analysis/DominatorTree.h"
#include "support/Allocator.h"
#include "target/Profile.h"
#include "target/TargetDescription.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

using namespace shadelint;

namespace {

constexpr int kDepth = 4;
// Every this many diamonds the chain of PHI-fed tests starts again from a
// varying input, which bounds the number of sweeps.
constexpr int kChain = 8;

class Generator {
public:
  Generator(Module &module, Function &function) : module_(module), function_(function) {
    const Type *scalar = getVectorType(ElementFp32, 1);
    auto *buffer = ConstantBuffer::create(&module, BufferDefault, 2, 0, false, false);
    uniform_ = ConstantVariable::create(buffer, getPointerType(scalar, AddressSpaceConstant, 0),
                                        "u", SourceLocation{});
    varying_ = Argument::create(&function, getPointerType(scalar, AddressSpaceLocal, 0), "v",
                                ArgumentIn, SourceLocation{});
    ConstantValue zero = ConstantValue::fromDouble(FloatKindFloat, 0.0);
    zero_ = getFloatConstant(&module, &zero, 1);
  }

  // Appends diamonds until the function holds about `blocks` blocks.
  void build(uint32_t blocks) {
    BasicBlock *last = function_.entryBlock();
    Value *previousJoin = nullptr;
    for (int i = 0; function_.blockCount() < blocks; ++i) {
      Value *source = i % kChain == 0 ? nullptr : previousJoin;
      auto [head, join, phi] = diamond(0, source);
      link(last, head);
      last = join;
      previousJoin = phi;
    }
    link(last, function_.exitBlock());
  }

private:
  struct Diamond {
    BasicBlock *head;
    BasicBlock *join;
    Value *phi;
  };

  static void link(BasicBlock *from, BasicBlock *to) { addEdge(from, to); }

  // Tests `source` (a varying input when null) at the top level and uniform
  // inputs below; each arm is a smaller diamond down to kDepth.
  Diamond diamond(int depth, Value *source) {
    const Type *scalar = getVectorType(ElementFp32, 1);
    BasicBlock *head = BasicBlock::create(&function_, nullptr, SourceLocation{});
    Value *tested = source;
    if (!tested) {
      auto *load = IRBuilder::atEnd(head).load(scalar, nullptr, SourceLocation{});
      load->setOperandValue(0, depth == 0 ? static_cast<Value *>(varying_) : uniform_);
      tested = load;
    }
    auto *compare = IRBuilder::atEnd(head).compare(CondLt, nullptr, nullptr, SourceLocation{});
    compare->setOperandValue(0, tested);
    compare->setOperandValue(1, zero_);
    IRBuilder::atEnd(head).condBranch(nullptr, SourceLocation{})->setOperandValue(0, compare);
    BasicBlock *ends[2];
    for (BasicBlock *&end : ends) {
      if (depth + 1 < kDepth) {
        Diamond arm = diamond(depth + 1, nullptr);
        link(head, arm.head);
        end = arm.join;
      } else {
        end = BasicBlock::create(&function_, nullptr, SourceLocation{});
        link(head, end);
        auto *load = IRBuilder::atEnd(end).load(scalar, nullptr, SourceLocation{});
        load->setOperandValue(0, uniform_);
      }
    }
    BasicBlock *join = BasicBlock::create(&function_, nullptr, SourceLocation{});
    link(ends[0], join);
    link(ends[1], join);
    auto *phi = IRBuilder::atEnd(join).phi(scalar, {}, SourceLocation{});
    phi->setOperandValue(0, zero_);
    phi->setOperandValue(1, zero_);
    return {head, join, phi};
  }

  Module &module_;
  Function &function_;
  ConstantVariable *uniform_;
  Argument *varying_;
  Value *zero_;
};

double millisecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
      .count();
}

class Requirer final : public ModulePass {
public:
  Requirer() : ModulePass("bench") {}
  void getAnalysisNeeds(AnalysisNeeds &needs) const override {
    needs.required = {AnalysisId::Divergence};
  }
  PassResult runOnModule(Module &) override { return PassResult::Unchanged; }
};

void measure(uint32_t size) {
  std::unique_ptr<TargetDescription> target = createTarget(0);
  ModuleRef module = Module::create(target.get(), fragmentProfile(), 0, nullptr);
  Function *function =
      Function::create(module.get(), "main", FunctionEntry, nullptr, SourceLocation{});
  Generator(*module, *function).build(size);
  uint32_t blocks = function->blockCount();

  // The best of a few runs: the machine may be busy with other work.
  double dominators = 1e30, frontiers = 1e30, control = 1e30;
  for (int round = 0; round < 3; ++round) {
    auto start = std::chrono::steady_clock::now();
    DominatorTreeRef tree(new DominatorTree(*function, false));
    dominators = std::min(dominators, millisecondsSince(start));
    start = std::chrono::steady_clock::now();
    DominanceFrontier frontier(tree, false);
    frontiers = std::min(frontiers, millisecondsSince(start));
    start = std::chrono::steady_clock::now();
    ControlDependenceRef dependence = computeControlDependence(*function);
    control = std::min(control, millisecondsSince(start));
  }

  PassManagerRef manager = PassManager::create(PassControlRef(new PassControl), nullptr);
  registerAnalyses(*manager);
  PassRef requirer(new Requirer);
  manager->addPass(requirer);
  // The generated graph carries only the instructions the analyses read.
  manager->setVerifyAtEnd(false);
  manager->finalize();
  auto start = std::chrono::steady_clock::now();
  manager->run(module);
  double analyses = millisecondsSince(start);
  DivergenceAnalysis *divergence = getDivergenceAnalysis(*requirer);
  double sweeps = 0;
  for (const PassRef &pass : manager->passes()) {
    if (pass.get() == divergence)
      sweeps = pass->elapsedMilliseconds();
  }
  uint32_t sweepCount = divergence->sweepCount();
  std::printf("%7u blocks  dominators %8.2f ms  frontiers %8.2f ms  control dependence %8.2f ms"
              "  divergence %2u sweeps %8.2f ms/sweep (%6.0f ns/block/sweep)  all %8.2f ms\n",
              blocks, dominators, frontiers, control, sweepCount, sweeps / sweepCount,
              sweeps / sweepCount / blocks * 1e6, analyses);
  requirer.reset();
  manager.reset();
}

} // namespace

int main(int argc, char **argv) {
  AllocatorContext context;
  AllocatorContextScope scope(context);
  std::vector<uint32_t> sizes = {1000, 4000, 16000, 64000};
  if (argc > 1) {
    sizes.clear();
    for (int i = 1; i < argc; ++i)
      sizes.push_back(uint32_t(std::strtoul(argv[i], nullptr, 10)));
  }
  for (uint32_t size : sizes)
    measure(size);
  return 0;
}
