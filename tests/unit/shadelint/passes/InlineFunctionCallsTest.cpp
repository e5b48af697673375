#include "CfgFixture.h"

#include "ir/Module.h"
#include "passes/PassControl.h"
#include "passes/PassManager.h"
#include "passes/PassRegistry.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace shadelint::passtest {

namespace {

// IR generation lowers only the functions an entry calls, so a function that
// no entry reaches can only be built by hand.
class InlineFunctionCallsTest : public CfgFixture, public ::testing::WithParamInterface<int32_t> {
protected:
  void TearDown() override {
    manager.reset();
    CfgFixture::TearDown();
  }
  // entry -> body -> exit, the body ending in RET as IR generation closes it.
  void closeBody(Function *of) {
    BasicBlock *body = BasicBlock::create(of, nullptr, SourceLocation{});
    addEdge(of->entryBlock(), body);
    addEdge(body, of->exitBlock());
    IRBuilder::atEnd(body).ret(nullptr, SourceLocation{});
  }
  std::vector<std::string> functionNames() const {
    std::vector<std::string> names;
    for (const Function *each : module->functions())
      names.push_back(each->name());
    return names;
  }

  Ref<PassManager> manager;
};

TEST_P(InlineFunctionCallsTest, FunctionNoEntryReachesIsDeleted) {
  closeBody(function);
  closeBody(Function::create(module.get(), "orphan", FunctionCalled, nullptr, SourceLocation{}));
  ASSERT_EQ(functionNames(), (std::vector<std::string>{"main", "orphan"}));

  manager = PassManager::create(PassControlRef(new PassControl), nullptr);
  registerAnalyses(*manager);
  manager->setVerifyEachPass(true);
  manager->addPass(
      findPassFactory("inline function calls")(PassArguments{nullptr, nullptr, {GetParam()}}));
  manager->finalize();
  ASSERT_TRUE(manager->run(module));
  EXPECT_EQ(functionNames(), (std::vector<std::string>{"main"}));
}

// Both variants: every call (1) and only the calls that must be inlined (0).
INSTANTIATE_TEST_SUITE_P(Variants, InlineFunctionCallsTest, ::testing::Values(1, 0));

} // namespace

} // namespace shadelint::passtest
