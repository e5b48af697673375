/*
 * Pins down the contract of the pass base classes: ids derived from names, how step results
 * combine, which slots have defaults, and when a pass is destroyed. Most tests build probe passes
 * with makeProbe and query them directly, with no manager, so what they see is the state of a pass
 * that was never scheduled. Probes write to a Journal by reference, in the destructor too, so each
 * test declares its journal before the passes that use it.
 */
#include "PassProbe.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <type_traits>

using namespace shadelint;
using namespace shadelint::passtest;
using shadelint::testutil::fatalCodeOf;

namespace {

// Only the hook left to write: the slot every hooked pass must fill.
class HookOnly : public HookedModulePass {
public:
  HookOnly() : HookedModulePass("hook only") {}
};
class NothingOverridden : public ModulePass {
public:
  NothingOverridden() : ModulePass("nothing") {}
};

// Checked at compile time, since an abstract class cannot be instantiated in a test. HookProbe
// overrides the hook and not runOnModule, yet is concrete, so HookedModulePass itself must
// implement runOnModule.
static_assert(std::is_abstract_v<HookOnly>);
static_assert(std::is_abstract_v<NothingOverridden>);
static_assert(!std::is_abstract_v<HookProbe>);

// Only the walk's own slot: the others keep their defaults.
class BareFunctionPass final : public FunctionPass {
public:
  BareFunctionPass() : FunctionPass("bare function") {}
  PassResult runOnFunction(Function &) override { return PassResult::Unchanged; }
};
class BareBlockPass final : public BlockPass {
public:
  BareBlockPass() : BlockPass("bare block") {}
  PassResult runOnBlock(BasicBlock &) override { return PassResult::Unchanged; }
};

// The names are 16, 15, 14 and 21 characters long, so the checksum is tried with and without a
// padded last word.
TEST(PassId, IsFletcher32OfTheNameFromAllOnes) {
  struct Case {
    const char *name;
    uint32_t id;
  };
  // Odd lengths end in a word whose high byte is 0.
  const Case cases[] = {
      {"remove dead code", 0xB7E6F507u},
      {"lower normalize", 0x21A2B966u},
      {"convert to SSA", 0xC60B7C93u},
      {"inline function calls", 0x0A71E457u},
  };
  Journal journal;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(passId(c.name), c.id);
    // The probe is a temporary that dies at the end of this statement and erases its label from
    // the journal.
    EXPECT_EQ(makeProbe<ModuleProbe>(c.name, journal)->id(), c.id);
  }
}

TEST(PassId, IsSharedByEveryPassOfOneName) {
  Journal journal;
  std::vector<PassRef> passes;
  for (int i = 0; i < 11; ++i)
    passes.push_back(makeProbe<ModuleProbe>("remove dead code", journal));
  passes.push_back(makeProbe<FunctionProbe>("remove dead code", journal));
  passes.push_back(makeProbe<BlockProbe>("remove dead code", journal));
  // Labels are keyed by pass address, so 11 module probes plus one function and one block probe
  // count as 13 separate live objects despite their common name.
  EXPECT_EQ(journal.live(), 13u);
  for (const PassRef &pass : passes)
    EXPECT_EQ(pass->id(), 0xB7E6F507u);
  EXPECT_NE(passes[0].get(), passes[1].get());
  EXPECT_NE(makeProbe<ModuleProbe>("remove dead cod", journal)->id(), 0xB7E6F507u);
}

TEST(PassResultTest, StepsCombineFailureFirstThenChange) {
  constexpr PassResult F = PassResult::Failed, U = PassResult::Unchanged, C = PassResult::Changed;
  struct Case {
    PassResult a, b, combined;
  };
  // Each mixed pair appears in both orders, so the operator must be symmetric: Failed wins over
  // Changed, and Changed wins over Unchanged, on either side.
  for (const Case &c : {Case{U, U, U}, Case{U, C, C}, Case{C, U, C}, Case{C, C, C}, Case{F, C, F},
                        Case{U, F, F}, Case{C, F, F}, Case{F, U, F}}) {
    EXPECT_EQ(c.a | c.b, c.combined) << int(c.a) << " | " << int(c.b);
    PassResult step = c.a;
    step |= c.b;
    EXPECT_EQ(step, c.combined);
  }
  // The two helpers agree on true and differ on false: nothing changed is still a success, while
  // not succeeding is a failure.
  EXPECT_EQ(changedIf(true), C);
  EXPECT_EQ(changedIf(false), U);
  EXPECT_EQ(succeededIf(true), C);
  EXPECT_EQ(succeededIf(false), F);
}

TEST(PassFramework, KindAndDefaultNeedsFollowTheKindClass) {
  struct Case {
    PassRef pass;
    PassKind kind;
    bool keepAll;
  };
  Journal journal;
  const Case cases[] = {
      {makeProbe<ModuleProbe>("module", journal), PassKind::Module, false},
      {makeProbe<HookProbe>("hooked", journal), PassKind::Module, true},
      {makeProbe<FunctionProbe>("function", journal), PassKind::Function, false},
      {makeProbe<BlockProbe>("block", journal), PassKind::Block, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.pass->name());
    EXPECT_EQ(c.pass->kind(), c.kind);
    AnalysisNeeds needs;
    // No probe here sets its own needs, so the call falls through to the kind class and shows that
    // class's defaults.
    c.pass->getAnalysisNeeds(needs);
    EXPECT_EQ(needs.keepAll, c.keepAll);
    EXPECT_TRUE(needs.required.empty());
    EXPECT_TRUE(needs.preserved.empty());
    EXPECT_TRUE(c.pass->analyses().empty());
    EXPECT_EQ(c.pass->elapsedMilliseconds(), 0.0);
  }
}

class PassDefaults : public irtest::IrFixture {};

TEST_F(PassDefaults, WalkSlotsGoOnAndChangeNothingUnlessOverridden) {
  BasicBlock *block = function->entryBlock();
  Ref<BareFunctionPass> functionPass(new BareFunctionPass);
  EXPECT_EQ(functionPass->beginModule(*module), PassResult::Unchanged);
  EXPECT_EQ(functionPass->endModule(*module), PassResult::Unchanged);
  Ref<BareBlockPass> blockPass(new BareBlockPass);
  EXPECT_EQ(blockPass->beginModule(*module), PassResult::Unchanged);
  EXPECT_EQ(blockPass->beginFunction(*function), PassResult::Unchanged);
  EXPECT_EQ(blockPass->runOnBlock(*block), PassResult::Unchanged);
  EXPECT_EQ(blockPass->endFunction(*function), PassResult::Unchanged);
  EXPECT_EQ(blockPass->endModule(*module), PassResult::Unchanged);
}

TEST(PassFramework, LastReleaseDestroysThePass) {
  Journal journal;
  PassRef first = makeProbe<ModuleProbe>("counted", journal);
  EXPECT_EQ(first->refCount(), 1);
  {
    PassRef second = first;
    EXPECT_EQ(first->refCount(), 2);
  }
  EXPECT_EQ(first->refCount(), 1);
  first.reset();
  EXPECT_FALSE(first);
  // The probe's destructor removes its label, so zero live labels proves that the object is gone
  // and not just that the reference was cleared.
  EXPECT_EQ(journal.live(), 0u);
}

TEST(PassFramework, AnAnalysisOutsideTheMapIsAnInternalError) {
  Journal journal;
  PassRef pass = makeProbe<FunctionProbe>("asks", journal);
  // The pass was never scheduled, so its analysis map is empty and the lookup must end in a fatal
  // error instead of returning a null analysis.
  EXPECT_EQ(fatalCodeOf([&] { (void)pass->getAnalysis<ProbeAnalysis<AnalysisId::Dominance>>(); }),
            FatalInternal);
  EXPECT_EQ(fatalCodeOf([&] { (void)pass->getAnalysis<ProbeAnalysis<AnalysisId::Derivative>>(); }),
            FatalInternal);
}

} // namespace
