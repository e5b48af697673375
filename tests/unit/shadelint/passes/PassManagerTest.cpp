/*
 * Runs a pass manager over a two-function module with probe passes that write each call they get
 * into a journal, and compares that journal with the expected walk. The usual path is to turn
 * Steps into passes, add them, finalize, which fixes the schedule and inserts required analyses,
 * and then run. The tests share the manager, control, module and journal of the fixture. Misuse
 * and broken IR end in a fatal error, which is read as a code through fatalCodeOf and as a message
 * from the captured stderr.
 */
#include "PassProbe.h"
#include "TestSupport.h"

#include "ir/BrokenInvariant.h"
#include "ir/Storage.h"
#include "support/TimeStamp.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

using namespace shadelint;
using namespace shadelint::passtest;
using shadelint::testutil::fatalCodeOf;

namespace {

using Labels = std::vector<std::string>;

constexpr AnalysisId Dominance = AnalysisId::Dominance;
using DominanceProbe = ProbeAnalysis<Dominance>;
constexpr AnalysisId Loop = AnalysisId::Loop;
constexpr AnalysisId CallGraph = AnalysisId::CallGraph;

// Probe labels are the pass name, '#' and a number counted per name from 1, so kDom + "2" is the
// second dominance analysis created. The tests tell a reused analysis from a recomputed one by
// this number.
const std::string kDom = "dominance analysis#";
const std::string kLoop = "loop analysis#";

// Waits until the monotonic clock has moved, so a pass that calls it takes a
// measurable time.
void letClockAdvance() {
  // Spins until the tick count differs from the one at the start. Without the wait a short probe
  // could begin and end on the same tick, and the checks for a time above 0.0 would fail.
  TimeStamp start, now;
  start.capture();
  do
    now.capture();
  while (now.ticks() == start.ticks());
}

// The functions of a module with their blocks, in walk order.
using Shape = std::vector<std::pair<std::string, Labels>>;

// The fixture's module.
const Shape kModule = {{"main", {"entry", "body", "exit"}}, {"helper", {"entry", "exit"}}};

// What a function ('F') or block ('B') pass labelled `label` records over a
// module of that shape when every call succeeds.
Labels walk(char kind, const std::string &label, const Shape &shape = kModule) {
  // Over the default shape a function pass gives 4 events: beginModule, main, helper, endModule. A
  // block pass gives 11: one at each end, 5 for main (begin, three blocks, end) and 4 for helper.
  Labels events{label + " beginModule"};
  for (const auto &[function, blocks] : shape) {
    if (kind == 'F') {
      events.push_back(label + " function " + function);
      continue;
    }
    events.push_back(label + " beginFunction " + function);
    for (const std::string &block : blocks)
      events.push_back(label + " block " + block);
    events.push_back(label + " endFunction " + function);
  }
  events.push_back(label + " endModule");
  return events;
}

// Labels is a plain std::vector, so argument-dependent lookup does not search this namespace for
// the operator; it is found by ordinary lookup from code inside the namespace.
Labels operator+(Labels first, const Labels &second) {
  first.insert(first.end(), second.begin(), second.end());
  return first;
}

// One pass of a list under test: its kind ('M' module, 'H' hooked, 'F'
// function, 'B' block), its name and, unless the kind's default, its needs.
struct Step {
  char kind;
  const char *name;
  std::optional<AnalysisNeeds> needs;
};

// Adds to the shared fixture a way to build probes from Steps and to run the manager with its
// standard output captured.
class PassManagerTest : public PassManagerFixture {
protected:
  // The needs of the step replace those in `setup`, even when the step has none, so needs set on a
  // ProbeSetup before the call are lost. A kind other than 'M', 'H' or 'F' makes a block probe.
  PassRef make(const Step &step, ProbeSetup setup = {}) {
    setup.needs = step.needs;
    switch (step.kind) {
    case 'M':
      return makeProbe<ModuleProbe>(step.name, journal, std::move(setup));
    case 'H':
      return makeProbe<HookProbe>(step.name, journal, std::move(setup));
    case 'F':
      return makeProbe<FunctionProbe>(step.name, journal, std::move(setup));
    default:
      return makeProbe<BlockProbe>(step.name, journal, std::move(setup));
    }
  }
  void addAll(const std::vector<Step> &steps) {
    for (const Step &step : steps)
      manager->addPass(make(step));
  }
  // Returns the printed text and leaves the value of run() in `result`, so a test can check both
  // after one call.
  std::string captureRun() {
    testing::internal::CaptureStdout();
    result = manager->run(module);
    return testing::internal::GetCapturedStdout();
  }

  bool result = false;
};

TEST_F(PassManagerTest, AnEmptyListRunsToTrue) {
  manager->finalize();
  EXPECT_TRUE(manager->finalized());
  EXPECT_EQ(manager->passCount(), 0);
  EXPECT_EQ(captureRun(), "");
  EXPECT_TRUE(result);

  // The option is set after finalize and after a first run, and still takes effect: it is read
  // when the manager runs. With no passes, only the heading is printed.
  control->setListPasses(true);
  EXPECT_EQ(captureRun(), "\nPass List:\n");
  EXPECT_TRUE(result);
}

// `schedule` and `maps` run in parallel: maps[i] lists the labels of the analyses that schedule[i]
// can reach, so a case needs one map for each scheduled entry, inserted analyses included.
struct ScheduleCase {
  const char *title;
  std::vector<Step> steps;
  Labels schedule;
  // Each scheduled entry's analysis map.
  std::vector<Labels> maps;
};

// GoogleTest finds this by argument-dependent lookup when it prints a parameter; without it a
// failing case would be shown as raw bytes.
void PrintTo(const ScheduleCase &c, std::ostream *os) { *os << c.title; }

class Scheduling : public PassManagerTest, public testing::WithParamInterface<ScheduleCase> {};

TEST_P(Scheduling, InsertsWhatIsRequiredAndNotValid) {
  const ScheduleCase &c = GetParam();
  registerProbeAnalyses(*manager);
  addAll(c.steps);
  manager->finalize();
  EXPECT_EQ(schedule(), c.schedule);
  EXPECT_EQ(manager->passCount(), static_cast<int32_t>(c.schedule.size()));
  // An ASSERT, because the loop below indexes the passes by the size of the maps and would read
  // past the end if there were fewer passes.
  ASSERT_EQ(manager->passes().size(), c.maps.size());
  for (size_t i = 0; i < c.maps.size(); ++i)
    EXPECT_EQ(mapOf(manager->passes()[i].get()), c.maps[i]) << "entry " << c.schedule[i];
}

// The arguments of needing() are what is required, what is preserved, and whether everything is
// preserved. In the last case the loop analysis needs dominance, so both come before 'a'; 'a'
// preserves only dominance, so 'b' gets loop analysis 2, which reuses dominance analysis 1. A map
// holds what is valid when its pass starts, asked for or not: 'm' requires nothing and still has
// both analyses, and only the pass after it starts afresh.
INSTANTIATE_TEST_SUITE_P(
    PassManager, Scheduling,
    testing::Values(ScheduleCase{"one analysis serves every pass while it stays valid",
                                 {{'B', "a", needing({Dominance}, {}, true)},
                                  {'B', "b", needing({Dominance}, {}, true)},
                                  {'F', "c", needing({Dominance})}},
                                 {kDom + "1", "a#1", "b#1", "c#1"},
                                 {{}, {kDom + "1"}, {kDom + "1"}, {kDom + "1"}}},
                    ScheduleCase{"an analysis's own requirement is scheduled in front of it",
                                 {{'F', "p", needing({Loop})}},
                                 {kDom + "1", kLoop + "1", "p#1"},
                                 {{}, {kDom + "1"}, {kDom + "1", kLoop + "1"}}},
                    ScheduleCase{"requirements are scheduled in id order",
                                 {{'F', "p", needing({CallGraph, Loop, Dominance})}},
                                 {kDom + "1", kLoop + "1", "call graph analysis#1", "p#1"},
                                 {{},
                                  {kDom + "1"},
                                  {kDom + "1", kLoop + "1"},
                                  {kDom + "1", kLoop + "1", "call graph analysis#1"}}},
                    ScheduleCase{"a module pass with default needs drops every analysis",
                                 {{'B', "a", needing({Loop}, {}, true)},
                                  {'M', "m", std::nullopt},
                                  {'F', "b", needing({Dominance})}},
                                 {kDom + "1", kLoop + "1", "a#1", "m#1", kDom + "2", "b#1"},
                                 {{},
                                  {kDom + "1"},
                                  {kDom + "1", kLoop + "1"},
                                  {kDom + "1", kLoop + "1"},
                                  {},
                                  {kDom + "2"}}},
                    ScheduleCase{"a function pass with default needs drops every analysis",
                                 {{'F', "a", needing({Dominance}, {Dominance})},
                                  {'F', "f", std::nullopt},
                                  {'F', "b", needing({Dominance})}},
                                 {kDom + "1", "a#1", "f#1", kDom + "2", "b#1"},
                                 {{}, {kDom + "1"}, {kDom + "1"}, {}, {kDom + "2"}}},
                    ScheduleCase{"block and hooked passes with default needs keep them all",
                                 {{'F', "a", needing({Dominance}, {Dominance})},
                                  {'B', "blk", std::nullopt},
                                  {'H', "hk", std::nullopt},
                                  {'F', "b", needing({Dominance})}},
                                 {kDom + "1", "a#1", "blk#1", "hk#1", "b#1"},
                                 {{}, {kDom + "1"}, {kDom + "1"}, {kDom + "1"}, {kDom + "1"}}},
                    ScheduleCase{
                        "what is preserved stays, what is only required goes",
                        {{'F', "a", needing({Loop}, {Dominance})}, {'F', "b", needing({Loop})}},
                        {kDom + "1", kLoop + "1", "a#1", kLoop + "2", "b#1"},
                        {{},
                         {kDom + "1"},
                         {kDom + "1", kLoop + "1"},
                         {kDom + "1"},
                         {kDom + "1", kLoop + "2"}}}),
    [](const testing::TestParamInfo<ScheduleCase> &info) {
      // GoogleTest accepts only letters, digits and underscores in a parameter's name, so spaces
      // and punctuation are dropped. Names must also be unique, so two titles may not differ in
      // punctuation alone. The cast is there because std::isalnum is undefined for negative char
      // values.
      std::string name;
      for (const char *c = info.param.title; *c; ++c)
        if (std::isalnum(static_cast<unsigned char>(*c)))
          name += *c;
      return name;
    });

TEST_F(PassManagerTest, AnAnalysisOutlivesItsDropWhileAMapHoldsIt) {
  registerProbeAnalyses(*manager);
  addAll({{'F', "a", needing({Dominance})}, {'F', "b", needing({Dominance})}});
  manager->finalize();
  const Pass *first = scheduled("a#1");
  ASSERT_NE(first, nullptr);
  const Pass *dominance = first->getAnalysis<DominanceProbe>();
  EXPECT_EQ(journal.label(dominance), kDom + "1");
  // 'a' preserves nothing, so the first dominance analysis is no longer valid after it and 'b' is
  // given a second one.
  EXPECT_NE(scheduled("b#1")->getAnalysis<DominanceProbe>(), dominance);
  // The schedule and a's map hold the first dominance analysis.
  EXPECT_EQ(dominance->refCount(), 2);
  // The map of 'a' has no loop analysis, and asking for one is a fatal error, not a null result.
  EXPECT_EQ(fatalCodeOf([&] { (void)first->getAnalysis<ProbeAnalysis<Loop>>(); }), FatalInternal);

  EXPECT_TRUE(manager->run(module));
  // `first` and `dominance` are plain pointers that own nothing, so they dangle once the manager
  // has let go of the passes.
  manager.reset();
  EXPECT_EQ(journal.live(), 0u);
}

TEST_F(PassManagerTest, ReleasingTheManagerReleasesEveryPassAndAnalysis) {
  registerProbeAnalyses(*manager);
  addAll({{'F', "p", needing({Loop, CallGraph})}, {'B', "q", needing({Loop}, {}, true)}});
  manager->finalize();
  // The seven are the dominance, loop and call graph analyses for p, then p, then a new dominance
  // and loop analysis for q, then q.
  EXPECT_EQ(journal.live(), 7u); // p dropped both: q gets new ones
  manager.reset();
  EXPECT_EQ(journal.live(), 0u);
}

TEST_F(PassManagerTest, AnAnalysisRegisteredTwiceKeepsItsFirstFactory) {
  // The unary plus turns the lambda into a plain function pointer. Such a lambda cannot capture,
  // so the factory reaches the journal through a global.
  manager->registerAnalysis(
      Dominance, +[] { return makeProbe<FunctionProbe>("first factory", *gAnalysisJournal); });
  manager->registerAnalysis(
      Dominance, +[] { return makeProbe<FunctionProbe>("second factory", *gAnalysisJournal); });
  addAll({{'F', "p", needing({Dominance})}});
  manager->finalize();
  EXPECT_EQ(schedule(), (Labels{"first factory#1", "p#1"}));
}

// Each body performs one misuse. For "finalize twice" the first call has to succeed and the second
// is the fatal one; in the factory cases the error comes from finalize, when requirements are
// resolved, and not from addPass.
TEST_F(PassManagerTest, MisuseIsAnInternalError) {
  const std::vector<std::pair<const char *, std::function<void()>>> cases = {
      {"null pass", [&] { manager->addPass(PassRef()); }},
      {"run before finalize", [&] { manager->run(module); }},
      {"finalize twice",
       [&] {
         manager->finalize();
         manager->finalize();
       }},
      {"required analysis without a factory",
       [&] {
         manager->addPass(make({'F', "p", needing({Dominance})}));
         manager->finalize();
       }},
      {"analysis factory's own requirement without a factory",
       [&] {
         manager->registerAnalysis(Loop, createProbeAnalysis<AnalysisId::Loop>);
         manager->addPass(make({'F', "p", needing({Loop})}));
         manager->finalize();
       }},
      {"null pass control", [&] { PassManager::create(PassControlRef(), nullptr); }},
  };
  for (const auto &[title, body] : cases) {
    SCOPED_TRACE(title);
    // Each case needs a new manager, since the previous one was stopped partway. The bodies
    // capture the fixture by reference, so they see the one made here.
    manager = PassManager::create(control, nullptr);
    EXPECT_EQ(fatalCodeOf(body), FatalInternal);
  }
}

TEST_F(PassManagerTest, EachKindWalksTheModuleInListOrder) {
  addAll({{'M', "m", std::nullopt},
          {'H', "h", std::nullopt},
          {'F', "f", std::nullopt},
          {'B', "b", std::nullopt}});
  manager->finalize();
  EXPECT_TRUE(manager->run(module));
  // One pass finishes its whole walk before the next one starts: the calls of 'f' and 'b' are not
  // interleaved function by function.
  EXPECT_EQ(journal.events,
            (Labels{"m#1 module", "h#1 hook"} + walk('F', "f#1") + walk('B', "b#1")));
}

TEST_F(PassManagerTest, TheFirstFalseEndsThePassAndTheRun) {
  // The pass records the walk up to the call that fails, and nothing after.
  struct Case {
    char kind;
    const char *failAt;
  };
  const Case cases[] = {
      {'M', "module"},      {'H', "hook"},        {'F', "beginModule"},   {'F', "function"},
      {'F', "endModule"},   {'B', "beginModule"}, {'B', "beginFunction"}, {'B', "block"},
      {'B', "endFunction"}, {'B', "endModule"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(1, c.kind) + " failing at " + c.failAt);
    // Clearing the instances starts the numbering again, so the failing probe is "x#1" in every
    // case.
    journal.instances.clear();
    journal.events.clear();
    manager = PassManager::create(control, nullptr);
    ProbeSetup failing;
    failing.failAt = c.failAt;
    // The test keeps its own reference to the failing pass so that it can read its time after the
    // run.
    PassRef failer = make({c.kind, "x", std::nullopt}, failing);
    manager->addPass(failer);
    addAll({{'M', "later", std::nullopt}});
    manager->finalize();
    EXPECT_FALSE(manager->run(module));
    // A module or hooked pass makes one call, so this single event is the whole record. For the
    // walking kinds it serves below as the prefix to look for.
    Labels expected{std::string("x#1 ") + c.failAt};
    if (c.kind == 'F' || c.kind == 'B') {
      Labels full = walk(c.kind, "x#1");
      // Finds the first event that starts with the failing call, then keeps the walk up to and
      // including it. For a block pass failing at "block" that leaves three events: beginModule,
      // beginFunction main and block entry. The prefix is needed because the events also carry the
      // function or block name.
      auto failing = std::find_if(full.begin(), full.end(), [&](const std::string &event) {
        return event.rfind(expected.front(), 0) == 0;
      });
      ASSERT_NE(failing, full.end());
      expected.assign(full.begin(), failing + 1);
    }
    EXPECT_EQ(journal.events, expected);
    // No earlier run gave this pass a time, so after a failure it still reads 0.0.
    EXPECT_EQ(failer->elapsedMilliseconds(), 0.0);
  }
}

TEST_F(PassManagerTest, APassThatFailsKeepsItsLastTime) {
  // Takes a measurable time, and fails once `fail` is set.
  struct Gate final : ModulePass {
    explicit Gate(const bool &fail) : ModulePass("gate"), fail_(fail) {}
    PassResult runOnModule(Module &) override {
      letClockAdvance();
      return succeededIf(!fail_);
    }
    // Held by reference, so that setting the test's `fail` between the two runs changes the answer
    // of the same pass object.
    const bool &fail_;
  };
  bool fail = false;
  ProbeSetup slow;
  slow.onFunction = [](Function &) { letClockAdvance(); };
  PassRef timed = make({'F', "timed", std::nullopt}, slow);
  PassRef gate(new Gate(fail));
  manager->addPass(timed);
  manager->addPass(gate);
  addAll({{'M', "later", std::nullopt}});
  manager->finalize();

  EXPECT_TRUE(manager->run(module));
  const double gateTime = gate->elapsedMilliseconds();
  EXPECT_GT(timed->elapsedMilliseconds(), 0.0);
  EXPECT_GT(gateTime, 0.0);

  // The second run repeats 'timed', fails in the gate and never reaches 'later'. The gate writes
  // nothing to the journal, so the last event belongs to 'timed'. The gate waits for the clock
  // before failing, yet its time must stay exactly that of the first run.
  fail = true;
  journal.events.clear();
  EXPECT_FALSE(manager->run(module));
  EXPECT_EQ(gate->elapsedMilliseconds(), gateTime);
  EXPECT_EQ(journal.events.back(), "timed#1 endModule");
}

TEST_F(PassManagerTest, ADisabledIdSkipsEveryPassOfThatName) {
  std::vector<PassRef> deadCode;
  for (int i = 0; i < 11; ++i) {
    deadCode.push_back(make({'M', "remove dead code", std::nullopt}));
    ProbeSetup slow;
    slow.onFunction = [](Function &) { letClockAdvance(); };
    manager->addPass(deadCode.back());
    manager->addPass(make({'F', "constant propagation", std::nullopt}, slow));
  }
  manager->finalize();
  // Added after finalize, so the disabled ids are looked up when the manager runs and not when it
  // builds the schedule. The literal also pins the id that belongs to the name "remove dead code".
  control->addDisabledId(0xB7E6F507u);
  EXPECT_TRUE(manager->run(module));

  for (const std::string &event : journal.events)
    EXPECT_EQ(event.find("remove dead code"), std::string::npos) << event;
  // Only the 11 "constant propagation" passes leave events, 4 each: beginModule, two functions and
  // endModule.
  EXPECT_EQ(journal.events.size(), 11u * 4);
  for (const PassRef &pass : deadCode)
    EXPECT_EQ(pass->elapsedMilliseconds(), 0.0);
  // The disabled passes stay in the manager's list, so the timed ones are picked out by id.
  for (const PassRef &pass : manager->passes()) {
    if (pass->id() == passId("constant propagation")) {
      EXPECT_GT(pass->elapsedMilliseconds(), 0.0);
    }
  }
}

// Skipping an analysis would leave its users reading a result never computed
// for this module.
TEST_F(PassManagerTest, ADisabledIdNeverSkipsAnAnalysis) {
  registerProbeAnalyses(*manager);
  addAll({{'F', "p", needing({Dominance})}});
  manager->finalize();
  // The same kind of entry that skips an ordinary pass by name is used here on an inserted
  // analysis, which must still run, and run ahead of its user.
  control->addDisabledId(passId("dominance analysis"));
  EXPECT_TRUE(manager->run(module));
  EXPECT_EQ(journal.events.front(), kDom + "1 beginModule");
  EXPECT_EQ(journal.label(scheduled("p#1")->getAnalysis<DominanceProbe>()), kDom + "1");
  EXPECT_GT(std::count(journal.events.begin(), journal.events.end(), "p#1 beginModule"), 0);
}

TEST_F(PassManagerTest, WhatAPassAppendsBehindItIsVisitedInTheSameWalk) {
  ProbeSetup addsBlock;
  // The name test keeps the hook from adding a block at every visit: the new block is visited by
  // this same hook, and without the test each "late" would add another.
  addsBlock.onBlock = [&](BasicBlock &block) {
    if (std::string(nameOf(block)) == "body")
      BasicBlock::create(block.parent(), "late", SourceLocation{});
  };
  ProbeSetup addsFunction;
  // Guarded by name for the same reason as the block hook: the added function is itself visited in
  // this walk.
  addsFunction.onFunction = [&](Function &function) {
    if (std::string(nameOf(function)) == "helper")
      Function::create(module.get(), "late", FunctionCalled, nullptr, SourceLocation{});
  };
  manager->addPass(make({'B', "b", std::nullopt}, addsBlock));
  manager->addPass(make({'F', "f", std::nullopt}, addsFunction));
  manager->finalize();
  // The new block and function stay unlinked: the walk is under test here.
  manager->setVerifyEachPass(false);
  manager->setVerifyAtEnd(false);
  EXPECT_TRUE(manager->run(module));
  Shape lateBlock = {{"main", {"entry", "body", "late", "exit"}}, {"helper", {"entry", "exit"}}};
  // The function pass runs second, so its expected shape starts from the module with the extra
  // block. The new function has no blocks, and a function pass records it by name all the same.
  Shape lateFunction = lateBlock;
  lateFunction.push_back({"late", {}});
  EXPECT_EQ(journal.events, walk('B', "b#1", lateBlock) + walk('F', "f#1", lateFunction));
}

TEST_F(PassManagerTest, RunHoldsTheModuleOnlyWhileItRuns) {
  int32_t seenCount = 0;
  struct Counts final : ModulePass {
    explicit Counts(int32_t &seen) : ModulePass("counts"), seen_(seen) {}
    PassResult runOnModule(Module &module) override {
      seen_ = module.refCount();
      return PassResult::Changed;
    }
    int32_t &seen_;
  };
  manager->addPass(PassRef(new Counts(seenCount)));
  manager->finalize();
  // Read after the pass is added and just before the run, so a higher count seen inside the pass
  // comes from the run itself, and an equal count afterwards shows that the run gave its reference
  // back.
  int32_t before = module->refCount();
  EXPECT_TRUE(manager->run(module));
  EXPECT_GT(seenCount, before);
  EXPECT_EQ(module->refCount(), before);
}

TEST_F(PassManagerTest, APassAddedAfterFinalizeRunsWithAnEmptyMap) {
  addAll({{'M', "m", std::nullopt}});
  manager->finalize();
  addAll({{'F', "late", needing({Dominance})}});
  // The late pass runs but does not add to passCount, which stays as finalize left it. No
  // dominance factory is registered here, and that is no error, because requirements are resolved
  // only in finalize.
  EXPECT_EQ(manager->passCount(), 1);
  EXPECT_TRUE(manager->run(module));
  EXPECT_TRUE(scheduled("late#1")->analyses().empty());
  EXPECT_EQ(journal.events.back(), "late#1 endModule");
}

} // namespace

namespace {

// A pass that leaves the body block of "main" without its terminator.
ProbeSetup breaksTheBody() {
  ProbeSetup setup;
  // The block name alone singles out "main", since "helper" has only "entry" and "exit". The test
  // for a last instruction covers a block that is already empty.
  setup.onBlock = [](BasicBlock &block) {
    if (nameOf(block) == "body" && block.lastInstruction())
      block.eraseInstruction(block.lastInstruction());
  };
  return setup;
}

TEST_F(PassManagerTest, ABrokenGraphAfterAPassIsAnInternalErrorNamingThePass) {
  manager->addPass(make({'M', "fine", std::nullopt}));
  manager->addPass(make({'B', "breaks", std::nullopt}, breaksTheBody()));
  manager->addPass(make({'M', "later", std::nullopt}));
  manager->setVerifyEachPass(true); // on in every build here, not only in debug ones
  manager->finalize();
  EXPECT_TRUE(manager->verifyEachPass());
  testing::internal::CaptureStderr();
  int code = fatalCodeOf([&] { manager->run(module); });
  std::string printed = testing::internal::GetCapturedStderr();
  EXPECT_EQ(code, FatalInternal);
  // The body is reached through the entry block, whose own terminator is still in place, so the
  // expected text can be built after the graph is broken.
  EXPECT_EQ(printed, "IR of function 'main' broken after pass 'breaks': a block does not end in "
                     "a terminator: " +
                         irtest::printed(function->entryBlock()->successor(0), 0, true) +
                         " 'body'\n");
  // The check comes after the pass as a whole: 'breaks' damages one block and still completes its
  // walk, and then 'later' does not start.
  EXPECT_EQ(journal.events.back(), "breaks#1 endModule");
}

// As release builds run: the passes after the one that broke the graph run,
// and the check after the last one still reports it.
TEST_F(PassManagerTest, WithoutACheckAfterEachPassTheLastOneChecks) {
  manager->addPass(make({'B', "breaks", std::nullopt}, breaksTheBody()));
  manager->addPass(make({'M', "later", std::nullopt}));
  // Set explicitly, because a check after each pass would stop the run at 'breaks' and 'later'
  // would never be reached.
  manager->setVerifyEachPass(false);
  manager->finalize();
  testing::internal::CaptureStderr();
  int code = fatalCodeOf([&] { manager->run(module); });
  std::string printed = testing::internal::GetCapturedStderr();
  EXPECT_EQ(code, FatalInternal);
  EXPECT_EQ(printed, "IR of function 'main' broken by the passes (checked after the last, "
                     "'later'): a block does not end in a terminator: " +
                         irtest::printed(function->entryBlock()->successor(0), 0, true) +
                         " 'body'\n");
  EXPECT_EQ(journal.events.back(), "later#1 module");
}

TEST_F(PassManagerTest, ASoundGraphPassesTheLastCheck) {
  manager->addPass(make({'M', "fine", std::nullopt}));
  // With this off, only the check after the last pass is left to accept the graph.
  manager->setVerifyEachPass(false);
  manager->finalize();
  EXPECT_TRUE(manager->run(module));
}

TEST_F(PassManagerTest, APassThatReportsNoChangeButChangesIsAnInternalErrorNamingIt) {
  ProbeSetup lies = breaksTheBody();
  // This pass is at fault twice, with a broken block and an untrue report. The message expected
  // below is the one about the report, which takes precedence over the broken graph.
  lies.reports = PassResult::Unchanged;
  manager->addPass(make({'M', "fine", std::nullopt}));
  manager->addPass(make({'B', "lies", std::nullopt}, lies));
  manager->setVerifyEachPass(true);
  manager->finalize();
  testing::internal::CaptureStderr();
  int code = fatalCodeOf([&] { manager->run(module); });
  EXPECT_EQ(code, FatalInternal);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "pass 'lies' reported no change but changed the IR\n");
}

// The dump shows more than the module's printed form (a buffer's flags, the
// names of struct members), and a pass that reports no change leaves that
// alone too.
TEST_F(PassManagerTest, AChangeThatOnlyTheDumpsFactsShowIsAChange) {
  ConstantBuffer *buffer = ConstantBuffer::create(module.get(), 0, 0, 0, true, true);
  const Type *member = fp32(1);
  const char *name = module->intern("a");
  // A struct type built with this null name has the same member type as the first one and differs
  // from it only in the missing name.
  const char *noName = nullptr;
  Temp *temp =
      Temp::create(module.get(), ptr(getStructType(1, &member, &name)), "t", SourceLocation{});
  struct Edit {
    const char *what;
    std::function<void()> edit;
  };
  // Both edits act on the same module in turn, and the first is not undone. Each one therefore has
  // to change something that the one before it left alone, or the second run would find no
  // difference.
  const Edit edits[] = {
      {"a buffer's strip flag", [&] { buffer->setStrip(false); }},
      {"a member's name", [&] { temp->setType(ptr(getStructType(1, &member, &noName))); }},
  };
  for (const Edit &edit : edits) {
    SCOPED_TRACE(edit.what);
    manager = PassManager::create(control, nullptr);
    ProbeSetup quiet;
    quiet.reports = PassResult::Unchanged;
    // Editing only at "main" makes the change happen once in each run, in the middle of the walk
    // rather than before or after it.
    quiet.onFunction = [&](Function &function) {
      if (nameOf(function) == "main")
        edit.edit();
    };
    manager->addPass(make({'F', "quiet", std::nullopt}, quiet));
    manager->setVerifyEachPass(true);
    manager->finalize();
    testing::internal::CaptureStderr();
    EXPECT_EQ(fatalCodeOf([&] { manager->run(module); }), FatalInternal);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "pass 'quiet' reported no change but changed the IR\n");
  }
}

// A rule of the IR broken inside a pass, where the IR's own operations find
// it, names the pass along with the rule and the value.
TEST_F(PassManagerTest, ARuleBrokenInsideAPassNamesThePass) {
  ProbeSetup breaks;
  breaks.onBlock = [](BasicBlock &block) {
    if (nameOf(block) == "body")
      brokenInvariant("a rule of the test", &block);
  };
  manager->addPass(make({'B', "breaks", std::nullopt}, breaks));
  manager->finalize();
  testing::internal::CaptureStderr();
  EXPECT_EQ(fatalCodeOf([&] { manager->run(module); }), FatalInternal);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "IR rule broken in pass 'breaks': a rule of the test: " +
                irtest::printed(function->entryBlock()->successor(0), 0, true) + " 'body'\n");
  // Outside a pass, the rule alone.
  testing::internal::CaptureStderr();
  // This call follows a run that was cut short in the middle of 'breaks', so it also shows that
  // the pass's name does not linger once the run has ended.
  EXPECT_EQ(fatalCodeOf([&] { brokenInvariant("a rule of the test"); }), FatalInternal);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "IR rule broken: a rule of the test\n");
}

// The hook breaks the graph behind the manager's back before 'idle' runs:
// 'idle' changes nothing and says so, so the checked IR is not checked
// again, and the next pass that reports a change is the one named.
TEST_F(PassManagerTest, APassThatChangesNothingIsNotCheckedAgain) {
  ProbeSetup idle;
  idle.reports = PassResult::Unchanged;
  manager->addPass(make({'M', "fine", std::nullopt}));
  manager->addPass(make({'M', "idle", std::nullopt}, idle));
  manager->addPass(make({'M', "changes", std::nullopt}));
  manager->setVerifyEachPass(true);
  manager->finalize();
  // The hook's edit must not be charged to 'idle': the expected message is about a broken graph
  // after 'changes', not about a pass that misreported itself. The name test limits the edit to
  // the moment before 'idle', after the graph left by 'fine' has been checked.
  manager->setBeforePassHook([&](const Pass &pass, Module &) {
    BasicBlock *body = function->entryBlock()->successor(0);
    if (std::string(pass.name()) == "idle" && body->lastInstruction())
      body->eraseInstruction(body->lastInstruction());
  });
  testing::internal::CaptureStderr();
  int code = fatalCodeOf([&] { manager->run(module); });
  std::string printed = testing::internal::GetCapturedStderr();
  EXPECT_EQ(code, FatalInternal);
  EXPECT_EQ(printed.rfind("IR of function 'main' broken after pass 'changes': ", 0), 0u) << printed;
}

// A walk's calls combine: one call that changed something makes the run
// one that changed the module, though the last call changed nothing.
TEST_F(PassManagerTest, OneChangingCallMakesTheWholeRunChanged) {
  // "main" is walked first and reports a change; "helper" follows and reports none. If the last
  // answer won, the run would count as unchanged and the error would be the one for an untrue
  // report instead of the broken graph expected here.
  struct ChangesMainOnly final : FunctionPass {
    ChangesMainOnly() : FunctionPass("changes main only") {}
    PassResult runOnFunction(Function &function) override {
      if (nameOf(function) != "main")
        return PassResult::Unchanged;
      BasicBlock *body = function.entryBlock()->successor(0);
      body->eraseInstruction(body->lastInstruction());
      return PassResult::Changed;
    }
  };
  manager->addPass(PassRef(new ChangesMainOnly));
  manager->setVerifyEachPass(true);
  manager->finalize();
  testing::internal::CaptureStderr();
  EXPECT_EQ(fatalCodeOf([&] { manager->run(module); }), FatalInternal);
  std::string printed = testing::internal::GetCapturedStderr();
  EXPECT_EQ(printed.rfind("IR of function 'main' broken after pass 'changes main only': ", 0), 0u)
      << printed;
}

TEST_F(PassManagerTest, TheAfterPassHookSeesEveryPassThatRanAndTheRunGoesOn) {
  ProbeSetup fails;
  fails.failAt = "module";
  // The repeated name gives two separate probes, "a#1" and "a#2", and the hook must be called for
  // each of them.
  for (const char *name : {"a", "skipped", "a", "b"})
    manager->addPass(make({'M', name, std::nullopt}));
  manager->addPass(make({'M', "stops", std::nullopt}, fails));
  manager->addPass(make({'M', "never", std::nullopt}));
  manager->finalize();
  control->addDisabledId(passId("skipped"));
  Labels seen;
  manager->setAfterPassHook([&](const Pass &pass, Module &ran) {
    EXPECT_EQ(&ran, module.get());
    seen.push_back(journal.label(&pass));
  });
  EXPECT_FALSE(manager->run(module));
  // The hook is not called for a disabled pass, nor for 'stops', which ran but failed, nor for
  // 'never', which the failure keeps from starting.
  EXPECT_EQ(seen, (Labels{"a#1", "a#2", "b#1"}));
}

TEST_F(PassManagerTest, TheTypedGetterRefusesAnAnalysisOfAnotherClass) {
  // A loop analysis whose factory makes dominance probes.
  manager->registerAnalysis(Loop, createProbeAnalysis<Dominance>);
  // finalize succeeds without a dominance factory because the probe that is really made is a
  // dominance one, which has no requirement of its own.
  addAll({{'F', "p", needing({Loop})}});
  manager->finalize();
  const Pass *pass = scheduled("p#1");
  ASSERT_NE(pass, nullptr);
  // The lookup by id finds the pass registered under Loop, whatever its class. Only the typed
  // getter compares the class, and it ends in a fatal error rather than handing out a wrongly
  // typed pointer.
  EXPECT_NE(pass->analysisPass(Loop), nullptr);
  EXPECT_EQ(fatalCodeOf([&] { (void)pass->getAnalysis<ProbeAnalysis<Loop>>(); }), FatalInternal);
}

} // namespace
