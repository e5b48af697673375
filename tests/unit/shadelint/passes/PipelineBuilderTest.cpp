#include "TestSupport.h"

#include "ir/TargetDataLayout.h"
#include "passes/PassManager.h"
#include "passes/PassRegistry.h"
#include "passes/PipelineBuilder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

using namespace shadelint;
using shadelint::testutil::fatalCodeOf;

namespace {

PipelineSettings settingsAt(int32_t level, bool fastMath = false) {
  PipelineSettings settings;
  settings.level = level;
  settings.fastMath = fastMath;
  return settings;
}

std::vector<std::string> namesOf(const std::vector<SelectedRow> &rows) {
  std::vector<std::string> names;
  for (const SelectedRow &row : rows)
    names.push_back(row.row->name);
  return names;
}

// "52:1" for each selected row: the row and its numbers.
std::vector<std::string> describe(const std::vector<SelectedRow> &rows) {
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
  for (const SelectedRow &row : rows) {
    if (row.row->number != number)
      continue;
    std::string text;
    for (int32_t value : row.numbers)
      text += (text.empty() ? "" : ",") + std::to_string(value);
    return text;
  }
  return "absent";
}

TEST(PipelineRows, TheTableHoldsEveryRowInOrder) {
  std::span<const PipelineRow> rows = pipelineRows();
  ASSERT_EQ(rows.size(), 88u);
  for (size_t i = 0; i < rows.size(); ++i)
    EXPECT_EQ(rows[i].number, i + 1);
  EXPECT_STREQ(rows[25].name, "unwind loops");
  EXPECT_EQ(rows[25].condition, RowCondition::Level3);
  EXPECT_EQ(rows[25].kind, RowKind::Function);
  ASSERT_EQ(rows[25].argumentCount, 3);
  EXPECT_EQ(rows[25].arguments[0].source, ArgumentSource::Engine);
  EXPECT_EQ(rows[25].arguments[2].number, 8);
  EXPECT_EQ(rows[87].kind, RowKind::HookedModule);
}

TEST(PipelineRows, ListLengthsFollowTheSettings) {
  struct Case {
    const char *what;
    int32_t level;
    bool fastMath, fastPrecision, phaseSplit, instrumentation;
    size_t expected;
  };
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
    EXPECT_EQ(selectPipelineRows(settings, test.phaseSplit).size(), test.expected);
  }
}

TEST(PipelineRows, LevelFourBuildsWhatLevelThreeDoes) {
  for (bool flags : {false, true}) {
    PipelineSettings three = settingsAt(3, flags);
    three.fastPrecision = three.instrumentation = three.instrumentationVariant = flags;
    three.positionInvariant = flags;
    PipelineSettings four = three;
    four.level = 4;
    EXPECT_EQ(describe(selectPipelineRows(four, flags)),
              describe(selectPipelineRows(three, flags)));
  }
}

TEST(PipelineRows, LevelZeroListsExactlyThesePasses) {
  const std::vector<std::string> expected = {"finalize unparse",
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
                                             "find undefined variable usage",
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

  PipelineSettings instrumented = settingsAt(0);
  instrumented.instrumentation = true;
  std::vector<std::string> names = namesOf(selectPipelineRows(instrumented, false));
  ASSERT_GE(names.size(), 2u);
  EXPECT_EQ(names[1], "instrument values");
}

TEST(PipelineRows, ArgumentsFollowTheLevelAndTheSettings) {
  struct Case {
    unsigned row;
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
    std::vector<SelectedRow> rows = selectPipelineRows(settingsAt(level), false);
    for (const Case &test : cases)
      EXPECT_EQ(argumentsOfRow(rows, test.row), test.atLevel[level])
          << "row " << test.row << " at level " << level;
  }
}

TEST(PipelineRows, SettingsReachTheirRows) {
  for (int32_t level = 0; level < 4; ++level) {
    PipelineSettings settings = settingsAt(level, true);
    settings.fastPrecision = true;
    // Lowering SIN/COS sees fast precision at every level.
    EXPECT_EQ(argumentsOfRow(selectPipelineRows(settings, false), 64), "1") << level;
  }
  PipelineSettings settings = settingsAt(3, true);
  settings.positionInvariant = true;
  settings.instrumentation = true;
  EXPECT_EQ(argumentsOfRow(selectPipelineRows(settings, false), 35), "1");
  EXPECT_EQ(argumentsOfRow(selectPipelineRows(settings, false), 2), "2");
  settings.instrumentationVariant = true;
  EXPECT_EQ(argumentsOfRow(selectPipelineRows(settings, false), 2), "1");
}

TEST(PipelineRows, PhaseSplitRowsComeBeforeTheSecondConstantWriteLegalization) {
  const std::vector<std::string> phaseRows = {"insert phase split", "convert to SSA",
                                              "simplify control flow graph",
                                              "optimize selective phase", "validate phase split"};
  for (int32_t level = 0; level <= 4; ++level) {
    SCOPED_TRACE(level);
    std::vector<std::string> names = namesOf(selectPipelineRows(settingsAt(level), true));
    auto second = std::find(std::find(names.begin(), names.end(), "legalize constant writes") + 1,
                            names.end(), "legalize constant writes");
    ASSERT_NE(second, names.end());
    ASSERT_GE(second - names.begin(), 5);
    EXPECT_EQ(std::vector<std::string>(second - 5, second), phaseRows);
    if (level >= 3) {
      EXPECT_EQ(*(second - 6), "optimize color write");
    }
  }
}

TEST(PipelineRows, TheVariantFlagWithoutInstrumentationIsAnInternalError) {
  PipelineSettings settings;
  settings.instrumentationVariant = true;
  EXPECT_EQ(fatalCodeOf([&] { (void)selectPipelineRows(settings, false); }), FatalInternal);

  Ref<PassManager> manager = PassManager::create(PassControlRef(new PassControl), nullptr);
  TargetDataLayout layout;
  EXPECT_EQ(fatalCodeOf([&] { (void)buildPipeline(*manager, layout, settings, false); }),
            FatalInternal);
  EXPECT_TRUE(manager->passes().empty());
  EXPECT_FALSE(manager->finalized());
}

// Registry rows must name passes the pipeline lists, and every factory must
// make a pass of its own name.
TEST(PassRegistry, EveryBuiltPassIsAPipelineRowOfItsName) {
  TargetDataLayout layout;
  for (const PassRegistryEntry &entry : registeredPasses()) {
    SCOPED_TRACE(entry.name);
    const PipelineRow *first = nullptr;
    for (const PipelineRow &row : pipelineRows())
      if (!first && std::string(row.name) == entry.name)
        first = &row;
    ASSERT_NE(first, nullptr);
    PipelineSettings settings;
    settings.instrumentation = true;
    std::vector<int32_t> numbers;
    for (const SelectedRow &row : selectPipelineRows(settings, true))
      if (row.row == first)
        numbers = row.numbers;
    PassRef pass = entry.factory({nullptr, &layout, numbers});
    ASSERT_TRUE(pass);
    EXPECT_STREQ(pass->name(), entry.name);
    EXPECT_EQ(findPassFactory(entry.name), entry.factory);
  }
  EXPECT_EQ(findPassFactory("no such pass"), nullptr);
  for (const AnalysisRegistryEntry &entry : registeredAnalyses()) {
    SCOPED_TRACE(entry.name);
    PassRef analysis = entry.factory();
    ASSERT_TRUE(analysis);
    EXPECT_STREQ(analysis->name(), entry.name);
    EXPECT_EQ(findAnalysis(entry.name), &entry);
  }
  EXPECT_EQ(findAnalysis("no such analysis"), nullptr);
}

// Built rows become passes in row order; unbuilt rows are skipped.
TEST(PipelineBuilder, AddsAPassForEveryBuiltRowAndFinalizes) {
  Ref<PassManager> manager = PassManager::create(PassControlRef(new PassControl), nullptr);
  TargetDataLayout layout;
  PipelineSettings settings;
  std::vector<PipelineEntry> entries = buildPipeline(*manager, layout, settings, false);
  EXPECT_TRUE(manager->finalized());
  ASSERT_EQ(entries.size(), 80u);
  std::vector<const Pass *> built;
  for (const PipelineEntry &entry : entries) {
    EXPECT_EQ(entry.pass != nullptr, findPassFactory(entry.selected.row->name) != nullptr)
        << entry.selected.row->name;
    if (entry.pass) {
      EXPECT_STREQ(entry.pass->name(), entry.selected.row->name);
      built.push_back(entry.pass);
    }
  }
  // The schedule holds the built passes in order, with analyses between them.
  std::vector<const Pass *> scheduled;
  for (const PassRef &pass : manager->passes())
    if (std::find(built.begin(), built.end(), pass.get()) != built.end())
      scheduled.push_back(pass.get());
  EXPECT_EQ(scheduled, built);
}

} // namespace
