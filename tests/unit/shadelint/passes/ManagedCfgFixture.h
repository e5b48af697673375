#pragma once

#include "CfgFixture.h"

#include "ir/Annotation.h"
#include "ir/GraphCheck.h"
#include "passes/PassControl.h"
#include "passes/PassManager.h"
#include "passes/PassRegistry.h"

#include <string>
#include <vector>

namespace shadelint::passtest {

// Hand-built graphs run through a manager with every analysis registered,
// so that each pass finds the analyses it requires as in the pipeline.
class ManagedCfgFixture : public CfgFixture {
protected:
  void TearDown() override {
    passes.clear();
    manager.reset();
    CfgFixture::TearDown();
  }

  // Runs the registry's passes of those names, each made with `arguments`,
  // then checks every function's graph unless told the graph breaks a rule
  // on purpose.
  bool runPasses(std::initializer_list<const char *> names, const PassArguments &arguments = {},
                 bool verify = true) {
    manager = PassManager::create(PassControlRef(new PassControl), arguments.engine);
    registerAnalyses(*manager);
    for (const char *name : names) {
      PassFactory factory = findPassFactory(name);
      EXPECT_NE(factory, nullptr) << name;
      if (!factory)
        return false;
      passes.push_back(factory(arguments));
      manager->addPass(passes.back());
    }
    manager->setVerifyEachPass(verify);
    manager->setVerifyAtEnd(verify);
    manager->finalize();
    bool succeeded = manager->run(module);
    if (!verify)
      return succeeded;
    for (Function *each : module->functions()) {
      const Value *culprit = nullptr;
      const char *problem = checkFunctionGraph(each, &culprit);
      EXPECT_EQ(problem, nullptr) << problem << ": " << (culprit ? irtest::printed(culprit) : "");
    }
    return succeeded;
  }

  // An input argument of the entry function bound to one varying.
  Argument *boundVarying(const Type *type, int32_t semantic, const char *name) {
    Argument *argument = Argument::create(function, getPointerType(type, AddressSpaceLocal, 0),
                                          name, ArgumentIn, SourceLocation{});
    BindingAnnotation *bindings = BindingAnnotation::create(argument, BindingVarying);
    VaryingBinding::create(bindings, semantic, 0, 0, SourceLocation{}, false, false, name,
                           SourceLocation{});
    return argument;
  }
  // A sampler of that dimension, loaded at the end of `at`.
  Value *samplerIn(BasicBlock *at, SamplerDimension dimension) {
    Sampler *sampler = Sampler::create(
        module.get(), getPointerType(getSamplerType(dimension), AddressSpaceConstant, 0), "s",
        SourceLocation{});
    return load(at, sampler);
  }
  Argument *output(const Type *type, const char *name = "r") {
    return Argument::create(function, getPointerType(type, AddressSpaceLocal, 0), name, ArgumentOut,
                            SourceLocation{});
  }
  // The opcodes of the block, in order.
  static std::string opcodes(const BasicBlock *block) {
    std::string text;
    for (const Instruction *instruction : block->instructions())
      text += (text.empty() ? "" : " ") + std::string(opcodeName(instruction->opcode()));
    return text;
  }

  static constexpr int32_t kTexcoord = 7;
  static constexpr int32_t kFragColor = 11;

  PassManagerRef manager;
  std::vector<PassRef> passes;
};

} // namespace shadelint::passtest
