// Times the passes that must stay near-linear on long generated functions:
// constant propagation over a chain of foldable arithmetic (each fold makes
// the next one foldable) and over many loops whose bodies fold, and the
// undefined-variable check over many loops that write parts of a vector.
// Each case runs at n and 4n; a ratio near 4 means linear, near 16
// quadratic.
//
// usage: propagation-bench [chain-n [loops-n]]     (defaults 20000 2000)
#include "diagnostics/DiagnosticEngine.h"
#include "diagnostics/MiddleEndCatalogue.h"
#include "diagnostics/SourceManager.h"
#include "ir/BasicBlock.h"
#include "ir/Constant.h"
#include "ir/Function.h"
#include "ir/IRBuilder.h"
#include "ir/Module.h"
#include "passes/analysis/FindUndefinedVariableUsagePass.h"
#include "passes/optimize/ConstantPropagationPass.h"
#include "support/Allocator.h"
#include "support/ThreadSlots.h"
#include "target/Profile.h"
#include "target/TargetDescription.h"

#include "support/Scaling.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>

using namespace shadelint;

namespace {

using bench::Clock;
using bench::secondsSince;

struct Shader {
  explicit Shader(const TargetDescription *target)
      : module(Module::create(target, fragmentProfile(), 0, nullptr)),
        function(Function::create(module.get(), "main", FunctionEntry, nullptr, SourceLocation{})) {
  }
  Value *constant(double x) {
    ConstantValue value = ConstantValue::fromDouble(FloatKindFloat, x);
    return getFloatConstant(module.get(), &value, 1);
  }
  const Type *scalar() { return getVectorType(ElementFp32, 1); }
  BasicBlock *block() { return BasicBlock::create(function, nullptr, SourceLocation{}); }
  void fail(const char *what) {
    std::fprintf(stderr, "propagation-bench: %s\n", what);
    std::exit(1);
  }

  ModuleRef module;
  Function *function;
};

// x0 = 1 + 1, x(i) = x(i-1) * 1 + 1, every eighth value stored.
double foldChain(const TargetDescription *target, uint32_t n) {
  Shader shader(target);
  BasicBlock *body = shader.block();
  addEdge(shader.function->entryBlock(), body);
  addEdge(body, shader.function->exitBlock());
  IRBuilder builder = IRBuilder::atEnd(body);
  Value *slot = builder.insta(getPointerType(shader.scalar(), AddressSpaceLocal), {});
  Value *x = builder.binary(OpAdd, shader.scalar(), shader.constant(1), shader.constant(1), {});
  for (uint32_t i = 1; i < n; ++i) {
    Opcode opcode = i % 2 ? OpMul : OpAdd;
    x = builder.binary(opcode, shader.scalar(), x, shader.constant(1), {});
    if (i % 8 == 0)
      builder.store(x, slot, {});
  }
  builder.branch({});
  Clock::time_point start = Clock::now();
  ConstantPropagationPass().runOnFunction(*shader.function);
  double seconds = secondsSince(start);
  if (body->instructionCount() != (n - 1) / 8 + 2)
    shader.fail("the chain did not fold");
  return seconds;
}

// n loops one after the other; each body folds a few constants into a
// counter that a PHI of the header carries around.
void buildLoops(Shader &shader, uint32_t n, bool partialWrites) {
  BasicBlock *previous = shader.function->entryBlock();
  const Type *float4 = getVectorType(ElementFp32, 4);
  BasicBlock *first = shader.block();
  addEdge(previous, first);
  IRBuilder start = IRBuilder::atEnd(first);
  Value *vector = start.insta(getPointerType(float4, AddressSpaceLocal), {});
  vector->setName(shader.module->intern("v"));
  previous = first;
  for (uint32_t i = 0; i < n; ++i) {
    BasicBlock *header = shader.block();
    BasicBlock *body = shader.block();
    BasicBlock *after = shader.block();
    addEdge(previous, header);
    addEdge(header, body);
    addEdge(body, header);
    addEdge(header, after);
    IRBuilder::atEnd(previous).branch({});
    IRBuilder top = IRBuilder::atEnd(header);
    PhiInstruction *counter = top.phi(shader.scalar(), {shader.constant(0), nullptr}, {});
    Value *more = top.compare(CondLt, counter, shader.constant(8), {});
    top.condBranch(more, {});
    IRBuilder inside = IRBuilder::atEnd(body);
    Value *step = inside.binary(OpAdd, shader.scalar(), shader.constant(1), shader.constant(2), {});
    step = inside.binary(OpMul, shader.scalar(), step, shader.constant(0.5), {});
    counter->setOperandValue(1, inside.binary(OpAdd, shader.scalar(), counter, step, {}));
    if (partialWrites) {
      Value *old = inside.load(float4, vector, {});
      auto *shuffle = inside.shuffle(float4, {old, shader.constant(1)}, {});
      for (uint32_t j = 0; j < 4; ++j)
        shuffle->setSelection(j, {j == i % 4 ? 1u : 0u, j == i % 4 ? 0u : j});
      inside.store(shuffle, vector, {});
      Value *read = IRBuilder::atEnd(after).load(float4, vector, {});
      IRBuilder::atEnd(after).binary(OpAdd, float4, read, read, {});
    }
    inside.branch({});
    previous = after;
  }
  addEdge(previous, shader.function->exitBlock());
  IRBuilder::atEnd(previous).branch({});
}

double foldLoops(const TargetDescription *target, uint32_t n) {
  Shader shader(target);
  buildLoops(shader, n, false);
  Clock::time_point start = Clock::now();
  ConstantPropagationPass().runOnFunction(*shader.function);
  return secondsSince(start);
}

class NoRanges : public TokenRangeResolver {
public:
  SourceRange rangeAt(SourceManager &, SourceLocation location) override { return {location, 0}; }
};

class Discard : public DiagnosticConsumer {
public:
  void handle(int, uint32_t, const char *, const MessageRecord &) override {}
};

double checkLoops(const TargetDescription *target, uint32_t n) {
  Shader shader(target);
  buildLoops(shader, n, true);
  Discard consumer;
  NoRanges resolver;
  SourceManager sources;
  Language language = LanguageEnglish;
  DiagnosticEngine engine(&consumer, &language, &resolver, &sources);
  engine.registerCatalogue(createMiddleEndCatalogue());
  Clock::time_point start = Clock::now();
  // The data flow on the function as built: the pass's own form of a
  // program (its calls inlined, its dead code gone) would drop these reads,
  // which nothing uses.
  FindUndefinedVariableUsagePass(&engine).checkAsItStands(*shader.module);
  return secondsSince(start);
}

void report(const char *name, bench::Case run, const TargetDescription *target, uint32_t n) {
  bench::reportScaling(name, run, target, n, 3);
}

} // namespace

int main(int argc, char **argv) {
  uint32_t chainN = argc > 1 ? uint32_t(std::strtoul(argv[1], nullptr, 10)) : 20000;
  uint32_t loopsN = argc > 2 ? uint32_t(std::strtoul(argv[2], nullptr, 10)) : 2000;
  AllocatorContext context;
  AllocatorContextScope scope(context);
  setCurrentLanguage(LanguageEnglish);
  std::unique_ptr<TargetDescription> target = createTarget(0);
  report("constant propagation, foldable chain", foldChain, target.get(), chainN);
  report("constant propagation, loops", foldLoops, target.get(), loopsN);
  report("undefined-variable check, loops", checkLoops, target.get(), loopsN);
  return 0;
}
