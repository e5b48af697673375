/*
 * Checks the table of pipeline rows, the selection of rows for given settings, the pass registry
 * and the builder that turns selected rows into scheduled passes. The selection tests choose
 * settings, call selectPipelineRows and compare the lengths, names or numbers of the rows that
 * come back. Expected names and row conditions are written out here, so the builder's table is
 * compared with an independent copy. The last tests run the registered factories and
 * buildPipeline, and match the passes they make with the rows by name and by address.
 */
#include "TestSupport.h"

#include "ir/TargetDataLayout.h"
#include "passes/PassManager.h"
#include "passes/PassRegistry.h"
#include "passes/PipelineBuilder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

using namespace shadelint;
using shadelint::testutil::fatalCodeOf;

namespace {

// Sets fast math explicitly, off unless asked for, while a default PipelineSettings has it on. The
// other settings keep their defaults, so a test that needs one sets it on the returned value.
PipelineSettings settingsAt(int32_t level, bool fastMath = false) {
  PipelineSettings settings;
  settings.level = level;
  settings.fastMath = fastMath;
  return settings;
}

// Names repeat between rows, so a list of names shows order and count but cannot tell, for
// example, row 3 from row 4. Tests that care about the row use its number.
std::vector<std::string> namesOf(const std::vector<SelectedRow> &rows) {
  std::vector<std::string> names;
  for (const SelectedRow &row : rows)
    names.push_back(row.row->name);
  return names;
}

// "52:1" for each selected row: the row and its numbers.
std::vector<std::string> describe(const std::vector<SelectedRow> &rows) {
  // A row without numbers gives just its own number, and one with several gives them all: row 9
  // with 1,1,0,0 becomes "9:1:1:0:0".
  std::vector<std::string> text;
  for (const SelectedRow &row : rows) {
    std::string line = std::to_string(row.row->number);
    for (int32_t number : row.numbers)
      line += ":" + std::to_string(number);
    text.push_back(line);
  }
  return text;
}

// The numbers a row gets, or "absent" when the settings leave it out.
std::string argumentsOfRow(const std::vector<SelectedRow> &rows, unsigned number) {
  // A selected row that has no numbers gives an empty string, which keeps it apart from "absent".
  for (const SelectedRow &row : rows) {
    if (row.row->number != number)
      continue;
    std::string text;
    // The text is empty only before the first value, so the comma goes between values: 32 and 8
    // become "32,8".
    for (int32_t value : row.numbers)
      text += (text.empty() ? "" : ",") + std::to_string(value);
    return text;
  }
  return "absent";
}

// The rows' numbers in running order: their numbers' order, but for "find
// undefined variable usage" (62), which runs second, on the program as IR
// generation gives it, at every level.
std::vector<unsigned> runningOrder() {
  // Row 62 is placed by hand and skipped in the loop, which gives 2 + 86 = 88 entries. As a
  // result, positions 2 to 61 hold the row of the same number, and from position 62 on the number
  // is the position plus one.
  std::vector<unsigned> order = {1, 62};
  for (unsigned number = 2; number <= 88; ++number)
    if (number != 62)
      order.push_back(number);
  return order;
}

// Pins the table's size and order, then spot-checks the row that is out of numeric order, one row
// with arguments and the last row.
TEST(PipelineRows, TheTableHoldsEveryRowInOrder) {
  std::span<const PipelineRow> rows = pipelineRows();
  // The size must hold before the loop and the fixed positions below index into the table, so a
  // mismatch ends the test here.
  ASSERT_EQ(rows.size(), 88u);
  std::vector<unsigned> order = runningOrder();
  for (size_t i = 0; i < rows.size(); ++i)
    EXPECT_EQ(rows[i].number, order[i]);
  EXPECT_STREQ(rows[1].name, "find undefined variable usage");
  EXPECT_EQ(rows[1].kind, RowKind::HookedModule);
  // Position 26 holds row 26, as the early place of row 62 and the shift it causes cancel out
  // there.
  EXPECT_STREQ(rows[26].name, "unwind loops");
  EXPECT_EQ(rows[26].condition, RowCondition::Level3);
  EXPECT_EQ(rows[26].kind, RowKind::Function);
  // Three arguments are declared, yet row 26 is expected to yield just the numbers "32,8" at level
  // 3. The engine argument in first place adds no number to a selected row.
  ASSERT_EQ(rows[26].argumentCount, 3);
  EXPECT_EQ(rows[26].arguments[0].source, ArgumentSource::Engine);
  EXPECT_EQ(rows[26].arguments[2].number, 8);
  EXPECT_EQ(rows[87].kind, RowKind::HookedModule);
}

// Counts alone are compared here, which shows how much each setting adds; the tests below check
// which rows they are.
TEST(PipelineRows, ListLengthsFollowTheSettings) {
  struct Case {
    const char *what;
    int32_t level;
    bool fastMath, fastPrecision, phaseSplit, instrumentation;
    size_t expected;
  };
  // The sums can be followed from case to case. Level 3 has 77 rows, fast math adds 3 for 80, and
  // fast precision, phase split and instrumentation add 1, 5 and 1 for 87. At level 0 phase split
  // and instrumentation still add their 5 and 1 to the 30, while the fast settings add nothing at
  // level 2.
  const Case cases[] = {
      {"level 0", 0, false, false, false, false, 30},
      {"level 1", 1, false, false, false, false, 46},
      {"level 2", 2, false, false, false, false, 53},
      {"level 3", 3, false, false, false, false, 77},
      {"level 4", 4, false, false, false, false, 77},
      {"default level 3 with fast math", 3, true, false, false, false, 80},
      {"everything on at level 3", 3, true, true, true, true, 87},
      {"fast settings below level 3 add nothing", 2, true, true, false, false, 53},
      {"phase split at level 0", 0, false, false, true, false, 35},
      {"instrumentation at level 0", 0, false, false, false, true, 31},
  };
  for (const Case &test : cases) {
    SCOPED_TRACE(test.what);
    PipelineSettings settings = settingsAt(test.level, test.fastMath);
    settings.fastPrecision = test.fastPrecision;
    settings.instrumentation = test.instrumentation;
    // Phase split is an argument of its own and not a member of the settings, so it is passed
    // beside them.
    EXPECT_EQ(selectPipelineRows(settings, test.phaseSplit).size(), test.expected);
  }
}

// Every row's pass name, row 1 first, written out here rather than read from
// the builder's table, so that a wrong or misplaced row shows.
const char *const kRowNames[88] = {"finalize unparse",
                                   "instrument values",
                                   "inline function calls",
                                   "inline function calls",
                                   "simplify control flow graph",
                                   "remove load stores",
                                   "convert to SSA",
                                   "remove dead code",
                                   "lower DIV/MOD instructions",
                                   "lower normalize",
                                   "coalesce shuffle combine",
                                   "remove dead code",
                                   "optimize matrix operations",
                                   "rewrite matrix ops",
                                   "remove dead code",
                                   "constant propagation",
                                   "legalize constant writes",
                                   "legalize samplers",
                                   "legalize entry args",
                                   "lower intrinsics",
                                   "simplify control flow graph",
                                   "split getelemptr",
                                   "propagate conditionality",
                                   "remove dead code",
                                   "loop invariant code motion",
                                   "unwind loops",
                                   "simplify control flow graph",
                                   "remove dead code",
                                   "split aggregate into scalars",
                                   "convert to SSA",
                                   "constant propagation",
                                   "coalesce shuffle combine",
                                   "remove dead code",
                                   "insert expression barriers",
                                   "simplify math expression trees",
                                   "cleanup expression barriers",
                                   "remove dead code",
                                   "demote precision (fp32 -> fp16)",
                                   "demote index computation",
                                   "straight line vectorizer",
                                   "demote vector operations to scalar",
                                   "reduce operation vector width",
                                   "coalesce shuffle combine",
                                   "optimize conversions",
                                   "remove redundancy",
                                   "convert to SSA",
                                   "optimize logical operations",
                                   "delete dead loops",
                                   "simplify control flow graph",
                                   "remove dead code",
                                   "merge getelemptr",
                                   "coalesce shuffle combine",
                                   "optimize common patterns",
                                   "convert dot products",
                                   "optimize conversions",
                                   "coalesce shuffle combine",
                                   "create literal buffer",
                                   "remove dead code",
                                   "optimize secondary program",
                                   "optimize face binding",
                                   "schedule inter block",
                                   "find undefined variable usage",
                                   "spill dynamic temp access",
                                   "lower SIN/COS instructions",
                                   "lower DIV/MOD instructions",
                                   "lower normalize",
                                   "legalize coefficient dynamic access",
                                   "constant propagation",
                                   "optimize conversions",
                                   "remove dead code",
                                   "select normalized packs",
                                   "optimize color write",
                                   "insert phase split",
                                   "convert to SSA",
                                   "simplify control flow graph",
                                   "optimize selective phase",
                                   "validate phase split",
                                   "legalize constant writes",
                                   "simplify control flow graph",
                                   "legalize texture loads",
                                   "optimize conversions",
                                   "legalize values",
                                   "convert cmovs",
                                   "legalize killc",
                                   "remove dead code",
                                   "lumo legalize derivatives",
                                   "lumo classify branches",
                                   "validate graph"};

// The names are looked up by row number and not by position: the second row of the table is number
// 62, so it is compared with kRowNames[61].
TEST(PipelineRows, EveryRowCarriesItsPassName) {
  std::span<const PipelineRow> rows = pipelineRows();
  ASSERT_EQ(rows.size(), std::size(kRowNames));
  for (size_t i = 0; i < rows.size(); ++i)
    EXPECT_STREQ(rows[i].name, kRowNames[rows[i].number - 1]) << "row " << rows[i].number;
}

// The names in order at each level: every row except those the settings leave
// out, by their conditions.
TEST(PipelineRows, EachLevelListsItsPassesInOrder) {
  // Rows by condition.
  const std::vector<unsigned> levelZero = {3}, instrumentation = {2};
  // These 7 rows start at level 2 and lift the count from 46 to 53. A row moved to another
  // condition in the builder has to move between these lists as well.
  const std::vector<unsigned> level2 = {9, 10, 11, 13, 14, 15, 39};
  // These 24 rows start at level 3 and lift the count from 53 to 77.
  const std::vector<unsigned> level3 = {23, 25, 26, 27, 28, 31, 32, 33, 37, 40, 41, 42,
                                        43, 44, 45, 46, 47, 48, 49, 50, 59, 60, 61, 72};
  // These four rows need level 3 as well as their flag. The cases that turn the flags on are
  // therefore all at level 3 or 4.
  const std::vector<unsigned> fastMath = {34, 35, 36}, fastPrecision = {38};
  // The phase split rows depend on the flag alone and not on the level.
  const std::vector<unsigned> phaseSplit = {73, 74, 75, 76, 77};
  // Concatenates the lists without sorting them. The order does not matter, because the result is
  // only searched for membership.
  auto join = [](std::initializer_list<std::vector<unsigned>> parts) {
    std::vector<unsigned> all;
    for (const std::vector<unsigned> &part : parts)
      all.insert(all.end(), part.begin(), part.end());
    return all;
  };
  struct Case {
    const char *what;
    int32_t level;
    bool fastMath, fastPrecision, phaseSplit, instrumentation;
    std::vector<unsigned> leftOut;
    size_t count;
  };
  // What level 3 leaves out with every flag off: 1 + 1 + 3 + 1 + 5 = 11 rows, so 88 - 11 = 77
  // remain. Levels 1 and 2 add their own missing rows to this list.
  const std::vector<unsigned> plainLevel3Out =
      join({levelZero, instrumentation, fastMath, fastPrecision, phaseSplit});
  const Case cases[] = {
      {"level 1", 1, false, false, false, false, join({plainLevel3Out, level2, level3}), 46},
      {"level 2", 2, false, false, false, false, join({plainLevel3Out, level3}), 53},
      {"level 3", 3, false, false, false, false, plainLevel3Out, 77},
      {"level 4", 4, false, false, false, false, plainLevel3Out, 77},
      {"the default level 3, fast math on", 3, true, false, false, false,
       join({levelZero, instrumentation, fastPrecision, phaseSplit}), 80},
      {"level 3 with all four", 3, true, true, true, true, levelZero, 87},
      {"level 4 with all four", 4, true, true, true, true, levelZero, 87},
  };
  for (const Case &test : cases) {
    SCOPED_TRACE(test.what);
    std::vector<std::string> expected;
    // Walks the running order and not the numeric one, so that row 62 comes second in the expected
    // names too.
    for (unsigned number : runningOrder())
      if (std::find(test.leftOut.begin(), test.leftOut.end(), number) == test.leftOut.end())
        expected.push_back(kRowNames[number - 1]);
    // Checks the lists above against the count written in the case before the builder is asked, so
    // a slip in the test's own data is told apart from a wrong selection.
    ASSERT_EQ(expected.size(), test.count);
    PipelineSettings settings = settingsAt(test.level, test.fastMath);
    settings.fastPrecision = test.fastPrecision;
    settings.instrumentation = test.instrumentation;
    EXPECT_EQ(namesOf(selectPipelineRows(settings, test.phaseSplit)), expected);
  }
  // The default settings are the default level 3 with fast math.
  EXPECT_EQ(selectPipelineRows(PipelineSettings(), false).size(), 80u);
}

// Compares rows together with their numbers, since equal names could hide an argument that changes
// at level 4. Both runs use the same flags, first all off and then all on.
TEST(PipelineRows, LevelFourBuildsWhatLevelThreeDoes) {
  for (bool flags : {false, true}) {
    PipelineSettings three = settingsAt(3, flags);
    // The variant flag is set only along with instrumentation, because selecting rows with the
    // variant alone is a fatal error.
    three.fastPrecision = three.instrumentation = three.instrumentationVariant = flags;
    three.positionInvariant = flags;
    PipelineSettings four = three;
    four.level = 4;
    EXPECT_EQ(describe(selectPipelineRows(four, flags)),
              describe(selectPipelineRows(three, flags)));
  }
}

// Level 0 is spelled out by name since it is no subset of level 1: it has row 3 for inlining,
// where the higher levels have row 4.
TEST(PipelineRows, LevelZeroListsExactlyThesePasses) {
  const std::vector<std::string> expected = {"finalize unparse",
                                             "find undefined variable usage",
                                             "inline function calls",
                                             "simplify control flow graph",
                                             "remove load stores",
                                             "convert to SSA",
                                             "remove dead code",
                                             "remove dead code",
                                             "constant propagation",
                                             "legalize constant writes",
                                             "legalize samplers",
                                             "legalize entry args",
                                             "lower intrinsics",
                                             "convert to SSA",
                                             "coalesce shuffle combine",
                                             "spill dynamic temp access",
                                             "lower SIN/COS instructions",
                                             "lower DIV/MOD instructions",
                                             "lower normalize",
                                             "legalize coefficient dynamic access",
                                             "legalize constant writes",
                                             "legalize texture loads",
                                             "optimize conversions",
                                             "legalize values",
                                             "convert cmovs",
                                             "legalize killc",
                                             "remove dead code",
                                             "lumo legalize derivatives",
                                             "lumo classify branches",
                                             "validate graph"};
  // Fast math changes nothing at level 0.
  EXPECT_EQ(namesOf(selectPipelineRows(settingsAt(0, true), false)), expected);

  // Row 2 follows rows 1 and 62 in running order, so the instrumentation pass must show up as the
  // third name, at index 2.
  PipelineSettings instrumented = settingsAt(0);
  instrumented.instrumentation = true;
  std::vector<std::string> names = namesOf(selectPipelineRows(instrumented, false));
  ASSERT_GE(names.size(), 3u);
  EXPECT_EQ(names[2], "instrument values");
}

// Each case gives a row's expected numbers at levels 0 to 3, with fast math off. "absent" also
// pins the level at which the row starts to be listed.
TEST(PipelineRows, ArgumentsFollowTheLevelAndTheSettings) {
  struct Case {
    unsigned row;
    // Indexed by level, so the loop below must stay under 4. Level 4 is covered by the comparison
    // with level 3.
    const char *atLevel[4];
  };
  const Case cases[] = {
      // The inlining variants: only what must be inlined at level 0.
      {3, {"0", "absent", "absent", "absent"}},
      {4, {"absent", "1", "1", "1"}},
      {11, {"absent", "absent", "0", "0"}},
      {32, {"absent", "absent", "absent", "0"}},
      {43, {"absent", "absent", "absent", "0"}},
      {52, {"1", "0", "0", "0"}},
      {56, {"absent", "0", "0", "0"}},
      {9, {"absent", "absent", "1,1,0,0", "1,1,0,0"}},
      {26, {"absent", "absent", "absent", "32,8"}},
      {88, {"1", "1", "1", "1"}},
  };
  for (int32_t level = 0; level < 4; ++level) {
    // The rows are selected once for a level, then each case looks up its own row in that one
    // list.
    std::vector<SelectedRow> rows = selectPipelineRows(settingsAt(level), false);
    for (const Case &test : cases)
      EXPECT_EQ(argumentsOfRow(rows, test.row), test.atLevel[level])
          << "row " << test.row << " at level " << level;
  }
}

// Follows single settings to the numbers of the rows that use them, where the test above varies
// the level alone.
TEST(PipelineRows, SettingsReachTheirRows) {
  for (int32_t level = 0; level < 4; ++level) {
    PipelineSettings settings = settingsAt(level, true);
    settings.fastPrecision = true;
    // Lowering SIN/COS sees fast precision at every level.
    EXPECT_EQ(argumentsOfRow(selectPipelineRows(settings, false), 64), "1") << level;
  }
  // Fast math reaches the passes that regroup or round otherwise without it.
  for (bool fastMath : {false, true}) {
    // Level 3 is needed here because row 59 is not listed below it, and row 14 not below level 2.
    std::vector<SelectedRow> rows = selectPipelineRows(settingsAt(3, fastMath), false);
    std::string flag = fastMath ? "1" : "0";
    for (unsigned row : {14u, 54u, 59u, 71u})
      EXPECT_EQ(argumentsOfRow(rows, row), flag) << "row " << row;
    // Row 53 carries two numbers and only the second follows fast math: "1,0" without it and "1,1"
    // with it.
    EXPECT_EQ(argumentsOfRow(rows, 53), "1," + flag);
  }
  // Row 35 is listed only with fast math at level 3 or above, so the position invariant flag can
  // be seen just under such settings.
  PipelineSettings settings = settingsAt(3, true);
  settings.positionInvariant = true;
  settings.instrumentation = true;
  EXPECT_EQ(argumentsOfRow(selectPipelineRows(settings, false), 35), "1");
  // Row 2 gets 2 for plain instrumentation and 1 once the variant flag is set.
  EXPECT_EQ(argumentsOfRow(selectPipelineRows(settings, false), 2), "2");
  settings.instrumentationVariant = true;
  EXPECT_EQ(argumentsOfRow(selectPipelineRows(settings, false), 2), "1");
}

// The five rows 73 to 77 must stand together directly before row 78, at every level from 0 to 4.
TEST(PipelineRows, PhaseSplitRowsComeBeforeTheSecondConstantWriteLegalization) {
  const std::vector<std::string> phaseRows = {"insert phase split", "convert to SSA",
                                              "simplify control flow graph",
                                              "optimize selective phase", "validate phase split"};
  for (int32_t level = 0; level <= 4; ++level) {
    SCOPED_TRACE(level);
    std::vector<std::string> names = namesOf(selectPipelineRows(settingsAt(level), true));
    // The name occurs twice, as rows 17 and 78. The inner search finds the first and the outer one
    // starts just after it, so the result is row 78.
    auto second = std::find(std::find(names.begin(), names.end(), "legalize constant writes") + 1,
                            names.end(), "legalize constant writes");
    ASSERT_NE(second, names.end());
    // Makes sure that stepping back five places stays inside the list.
    ASSERT_GE(second - names.begin(), 5);
    EXPECT_EQ(std::vector<std::string>(second - 5, second), phaseRows);
    // Row 72 is listed from level 3 on, so only there is it the neighbour before the phase split
    // rows.
    if (level >= 3) {
      EXPECT_EQ(*(second - 6), "optimize color write");
    }
  }
}

// Both ways into the selection must refuse these settings: choosing the rows directly and building
// a pipeline from them.
TEST(PipelineRows, TheVariantFlagWithoutInstrumentationIsAnInternalError) {
  PipelineSettings settings;
  settings.instrumentationVariant = true;
  EXPECT_EQ(fatalCodeOf([&] { (void)selectPipelineRows(settings, false); }), FatalInternal);

  // The manager is made outside the lambda, so its state can still be examined after the fatal
  // error.
  Ref<PassManager> manager = PassManager::create(PassControlRef(new PassControl), nullptr);
  TargetDataLayout layout;
  EXPECT_EQ(fatalCodeOf([&] { (void)buildPipeline(*manager, layout, settings, false); }),
            FatalInternal);
  // The settings must be refused before the manager is touched: it has no passes and is not
  // finalized, so nothing half built is left behind.
  EXPECT_TRUE(manager->passes().empty());
  EXPECT_FALSE(manager->finalized());
}

// Registry rows must name passes the pipeline lists, and every factory must
// make a pass of its own name.
TEST(PassRegistry, EveryBuiltPassIsAPipelineRowOfItsName) {
  TargetDataLayout layout;
  for (const PassRegistryEntry &entry : registeredPasses()) {
    SCOPED_TRACE(entry.name);
    // Pass names repeat, so the first row in running order stands for the name. For "remove dead
    // code" that is row 8.
    const PipelineRow *first = nullptr;
    for (const PipelineRow &row : pipelineRows())
      if (!first && std::string(row.name) == entry.name)
        first = &row;
    ASSERT_NE(first, nullptr);
    // The default settings with instrumentation and phase split list 86 of the 88 rows. Rows 3 and
    // 38 stay out, as they need level 0 and fast precision.
    PipelineSettings settings;
    settings.instrumentation = true;
    // Stays empty when the first row of that name is not selected or has no numbers, and the
    // factory is then called with an empty list.
    std::vector<int32_t> numbers;
    // Rows are matched by address, which relies on a selected row pointing into the table that
    // pipelineRows returns.
    for (const SelectedRow &row : selectPipelineRows(settings, true))
      if (row.row == first)
        numbers = row.numbers;
    // The engine pointer is null here, so factories must manage to make their pass without one.
    PassRef pass = entry.factory({nullptr, &layout, numbers});
    ASSERT_TRUE(pass);
    EXPECT_STREQ(pass->name(), entry.name);
    EXPECT_EQ(findPassFactory(entry.name), entry.factory);
  }
  // An unknown name gives null and no fatal error, and the same holds for the analyses below.
  EXPECT_EQ(findPassFactory("no such pass"), nullptr);
  for (const AnalysisRegistryEntry &entry : registeredAnalyses()) {
    SCOPED_TRACE(entry.name);
    PassRef analysis = entry.factory();
    ASSERT_TRUE(analysis);
    EXPECT_STREQ(analysis->name(), entry.name);
    // Compares addresses: the lookup must return the registry's own entry and not one equal to it.
    EXPECT_EQ(findAnalysis(entry.name), &entry);
  }
  EXPECT_EQ(findAnalysis("no such analysis"), nullptr);
}

// Every selected row becomes its pass, in row order.
TEST(PipelineBuilder, AddsAPassForEveryBuiltRowAndFinalizes) {
  Ref<PassManager> manager = PassManager::create(PassControlRef(new PassControl), nullptr);
  TargetDataLayout layout;
  PipelineSettings settings;
  // The default settings are level 3 with fast math, hence the 80 entries expected below.
  std::vector<PipelineEntry> entries = buildPipeline(*manager, layout, settings, false);
  EXPECT_TRUE(manager->finalized());
  ASSERT_EQ(entries.size(), 80u);
  // Passes are kept by address because names repeat in the pipeline. The manager stays alive to
  // the end of the test, so the pointers can be compared with its list.
  std::vector<const Pass *> built;
  for (const PipelineEntry &entry : entries) {
    ASSERT_NE(entry.pass, nullptr) << entry.selected.row->name;
    EXPECT_STREQ(entry.pass->name(), entry.selected.row->name);
    built.push_back(entry.pass);
  }
  // The schedule holds the built passes in order, with analyses between them.
  // Everything else the manager holds is an analysis that finalize inserted.
  std::vector<const Pass *> scheduled;
  for (const PassRef &pass : manager->passes()) {
    if (std::find(built.begin(), built.end(), pass.get()) != built.end())
      scheduled.push_back(pass.get());
    else
      EXPECT_TRUE(pass->isAnalysis()) << pass->name();
  }
  // Equality covers order as well as content: a pass that is missing, doubled or moved in the
  // schedule fails here.
  EXPECT_EQ(scheduled, built);
}

} // namespace
