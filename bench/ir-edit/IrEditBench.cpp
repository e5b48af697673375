// Times the IR edits that must stay near-linear: erasing n instructions that
// all read one shared constant (each erase unlinks one use of a long list),
// and the graph check of one block of n instructions that all read the first
// (the in-block order test), and of a join block with n predecessors (edges
// counted at both ends). Each case runs at n and 4n; a ratio near 4
// means linear, near 16 quadratic.
//
// usage: ir-edit-bench [erase-n [check-n]]     (defaults 10000 16000)
#include "ir/BasicBlock.h"
#include "ir/Constant.h"
#include "ir/Function.h"
#include "ir/GraphCheck.h"
#include "ir/IRBuilder.h"
#include "ir/Instruction.h"
#include "ir/Module.h"
#include "support/Allocator.h"
#include "target/Profile.h"
#include "target/TargetDescription.h"

#include "support/Scaling.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

using namespace shadelint;

namespace {

using bench::Clock;
using bench::secondsSince;

// A module with one function whose body block, between entry and exit, is
// handed to `fill` and then closed with a RET.
struct Shader {
  explicit Shader(const TargetDescription *target)
      : module(Module::create(target, fragmentProfile(), 0, nullptr)),
        function(Function::create(module.get(), "main", FunctionEntry, nullptr, SourceLocation{})),
        body(BasicBlock::create(function, "body", SourceLocation{})) {
    addEdge(function->entryBlock(), body);
    addEdge(body, function->exitBlock());
  }
  Value *constant() {
    ConstantValue one = ConstantValue::fromDouble(FloatKindFloat, 1.0);
    return getFloatConstant(module.get(), &one, 1);
  }
  UnaryInstruction *negate(Value *operand) {
    auto *neg = IRBuilder::atEnd(body).unary(OpNeg, getVectorType(ElementFp32, 1), nullptr, {});
    neg->setOperandValue(0, operand);
    return neg;
  }

  ModuleRef module;
  Function *function;
  BasicBlock *body;
};

double eraseSharedReaders(const TargetDescription *target, uint32_t n) {
  Shader shader(target);
  Value *shared = shader.constant();
  std::vector<Instruction *> readers;
  for (uint32_t i = 0; i < n; ++i)
    readers.push_back(shader.negate(shared));
  // In creation order: each one's use sits at the far end of the list.
  Clock::time_point start = Clock::now();
  for (Instruction *reader : readers)
    shader.body->eraseInstruction(reader);
  double seconds = secondsSince(start);
  if (shared->firstUse())
    std::abort();
  return seconds;
}

// The graph check's time on a function it must find sound.
double timeGraphCheck(Function *function) {
  Clock::time_point start = Clock::now();
  const char *problem = checkFunctionGraph(function);
  double seconds = secondsSince(start);
  if (problem) {
    std::fprintf(stderr, "ir-edit-bench: the graph check failed: %s\n", problem);
    std::exit(1);
  }
  return seconds;
}

double checkOneLongBlock(const TargetDescription *target, uint32_t n) {
  Shader shader(target);
  Value *first = shader.negate(shader.constant());
  for (uint32_t i = 1; i < n; ++i)
    shader.negate(first);
  IRBuilder::atEnd(shader.body).ret(nullptr, SourceLocation{});
  return timeGraphCheck(shader.function);
}

// A join block with n predecessors, each a block of one BR: every edge is
// counted at both of its ends.
double checkWideJoin(const TargetDescription *target, uint32_t n) {
  Shader shader(target);
  BasicBlock *join = BasicBlock::create(shader.function, "join", SourceLocation{});
  IRBuilder::atEnd(shader.body).ret(nullptr, SourceLocation{});
  IRBuilder::atEnd(join).ret(nullptr, SourceLocation{});
  addEdge(join, shader.function->exitBlock());
  for (uint32_t i = 0; i < n; ++i) {
    BasicBlock *arm = BasicBlock::create(shader.function, "arm", SourceLocation{});
    IRBuilder::atEnd(arm).branch(SourceLocation{});
    addEdge(arm, join);
  }
  return timeGraphCheck(shader.function);
}

void report(const char *name, bench::Case run, const TargetDescription *target, uint32_t n) {
  bench::reportScaling(name, run, target, n, 5);
}

} // namespace

int main(int argc, char **argv) {
  uint32_t eraseN = argc > 1 ? uint32_t(std::strtoul(argv[1], nullptr, 10)) : 10000;
  uint32_t checkN = argc > 2 ? uint32_t(std::strtoul(argv[2], nullptr, 10)) : 16000;
  AllocatorContext context;
  AllocatorContextScope scope(context);
  std::unique_ptr<TargetDescription> target = createTarget(0);
  report("erase readers of one constant", eraseSharedReaders, target.get(), eraseN);
  report("graph check of one long block", checkOneLongBlock, target.get(), checkN);
  report("graph check of a join of n blocks", checkWideJoin, target.get(), checkN);
  return 0;
}
