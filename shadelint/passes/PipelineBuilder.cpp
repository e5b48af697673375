/*
 * Turns a fixed table of rows into a finalized schedule. The settings first pick rows by their
 * condition, then each picked row's symbolic arguments are resolved into plain numbers, and the
 * registry's factory for the row's name makes a pass from them. Table order is carried through
 * selection to the manager, so it is the running order of the passes. A manager can be filled this
 * way once, because building ends by finalizing it.
 */
#include "passes/PipelineBuilder.h"

#include "passes/PassFault.h"
#include "passes/PassManager.h"
#include "support/FatalError.h"

namespace shadelint {

namespace {

constexpr RowArgument argEngine{ArgumentSource::Engine};
constexpr RowArgument argLayout{ArgumentSource::Layout};
constexpr RowArgument argInstrumentMode{ArgumentSource::InstrumentMode};
constexpr RowArgument argPositionInvariance{ArgumentSource::PositionInvariance};
constexpr RowArgument argFastMath{ArgumentSource::FastMath};
constexpr RowArgument argFastPrecision{ArgumentSource::FastPrecision};
constexpr RowArgument argLevelZero{ArgumentSource::LevelZero};
constexpr RowArgument argNumber(int32_t number) { return {ArgumentSource::Number, number}; }

// The count is stored because unused argument slots are zero-initialized and would otherwise read
// as Engine arguments.
template <typename... Arguments>
constexpr PipelineRow row(uint8_t number, RowCondition condition, const char *name, RowKind kind,
                          Arguments... arguments) {
  static_assert(sizeof...(Arguments) <= 4);
  return {number, condition, name, kind, {arguments...}, uint8_t(sizeof...(Arguments))};
}

// A row without arguments needs __VA_OPT__ to drop the comma after its kind.
constexpr PipelineRow kRows[] = {
#define PIPELINE_ROW(number, condition, name, kind, ...)                                           \
  row(number, RowCondition::condition, name, RowKind::kind __VA_OPT__(, ) __VA_ARGS__),
#include "passes/PipelineRows.def"
};

static_assert(std::size(kRows) == 88);

// The level conditions are cumulative: level 2 takes the Level1 and Level2 rows, while level 0
// takes neither but the LevelZero ones.
bool selects(RowCondition condition, const PipelineSettings &settings, bool phaseSplit) {
  switch (condition) {
  case RowCondition::Always:
    return true;
  case RowCondition::Instrumentation:
    return settings.instrumentation;
  case RowCondition::LevelZero:
    return settings.level == 0;
  case RowCondition::Level1:
    return settings.level >= 1;
  case RowCondition::Level2:
    return settings.level >= 2;
  case RowCondition::Level3:
    return settings.level >= 3;
  case RowCondition::Level3FastMath:
    return settings.level >= 3 && settings.fastMath;
  case RowCondition::Level3FastPrecision:
    return settings.level >= 3 && settings.fastPrecision;
  case RowCondition::PhaseSplit:
    return phaseSplit;
  }
  passFault("a pipeline row condition it does not know");
}

} // namespace

// Engine and layout arguments add no number, so positions shift: engine, number 5 and fast math
// switched on give {5, 1}, and the pass finds the flag at index 1.
std::vector<int32_t> rowNumbers(const PipelineRow &row, const PipelineSettings &settings) {
  std::vector<int32_t> numbers;
  for (uint8_t i = 0; i < row.argumentCount; ++i) {
    const RowArgument &argument = row.arguments[i];
    switch (argument.source) {
    case ArgumentSource::Engine:
    case ArgumentSource::Layout:
      break;
    case ArgumentSource::Number:
      numbers.push_back(argument.number);
      break;
    case ArgumentSource::InstrumentMode:
      numbers.push_back(settings.instrumentationVariant ? 1 : 2);
      break;
    case ArgumentSource::PositionInvariance:
      numbers.push_back(settings.positionInvariant);
      break;
    case ArgumentSource::FastMath:
      numbers.push_back(settings.fastMath);
      break;
    case ArgumentSource::FastPrecision:
      numbers.push_back(settings.fastPrecision);
      break;
    case ArgumentSource::LevelZero:
      numbers.push_back(settings.level == 0);
      break;
    }
  }
  return numbers;
}

std::span<const PipelineRow> pipelineRows() { return kRows; }

std::vector<SelectedRow> selectPipelineRows(const PipelineSettings &settings, bool phaseSplit) {
  if (settings.instrumentationVariant && !settings.instrumentation)
    passFault("the instrumentation variant asked for without instrumentation");
  std::vector<SelectedRow> selected;
  for (const PipelineRow &row : kRows)
    if (selects(row.condition, settings, phaseSplit))
      selected.push_back({&row, rowNumbers(row, settings)});
  return selected;
}

std::vector<PipelineEntry> buildPipeline(PassManager &manager, const DataLayout &layout,
                                         const PipelineSettings &settings, bool phaseSplit) {
  std::vector<SelectedRow> selected = selectPipelineRows(settings, phaseSplit);
  registerAnalyses(manager);
  std::vector<PipelineEntry> entries;
  for (SelectedRow &row : selected) {
    PassFactory factory = findPassFactory(row.row->name);
    if (!factory)
      passFault("a pipeline row whose pass no factory makes");
    PassRef pass = factory({settings.engine, &layout, row.numbers});
    // Read before the move gives the reference away. The entry's pointer owns nothing, so it is
    // good only as long as the manager or another reference holds the pass.
    const Pass *made = pass.get();
    manager.addPass(std::move(pass));
    entries.push_back({std::move(row), made});
  }
  // Analyses inserted here get no entry, so the manager's schedule can be longer than the returned
  // list.
  manager.finalize();
  return entries;
}

} // namespace shadelint
