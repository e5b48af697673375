#pragma once

#include "passes/PassRegistry.h"

#include <cstdint>
#include <span>
#include <vector>

namespace shadelint {

class DataLayout;
class DiagnosticEngine;
class PassManager;

// The session's settings the pipeline is chosen by, as pragmas left them.
struct PipelineSettings {
  // 0 to 4; 4 builds what 3 does.
  int32_t level = 3;
  bool fastMath = true;
  bool fastPrecision = false;
  bool positionInvariant = false;
  bool instrumentation = false;
  // Meaningful only with instrumentation.
  bool instrumentationVariant = false;
  DiagnosticEngine *engine = nullptr;
};

// When a pipeline row adds its pass.
enum class RowCondition : uint8_t {
  Always,
  Instrumentation,
  LevelZero,
  Level1,
  Level2,
  Level3,
  Level3FastMath,
  Level3FastPrecision,
  PhaseSplit,
};

enum class RowKind : uint8_t {
  Module,
  HookedModule,
  // A module pass with a hook per call.
  CallHookModule,
  Function,
  Block,
};

// Where one argument of a row comes from.
enum class ArgumentSource : uint8_t {
  Engine,
  Layout,
  Number,
  // 1 with the instrumentation variant, else 2.
  InstrumentMode,
  PositionInvariance,
  FastMath,
  FastPrecision,
  // 1 at level 0, else 0.
  LevelZero,
};

struct RowArgument {
  ArgumentSource source;
  int32_t number = 0;
};

struct PipelineRow {
  uint8_t number;
  RowCondition condition;
  const char *name;
  RowKind kind;
  RowArgument arguments[4];
  uint8_t argumentCount;
};

// The 88 rows, in running order.
std::span<const PipelineRow> pipelineRows();

struct SelectedRow {
  const PipelineRow *row;
  // The row's numbers as the settings give them, in order.
  std::vector<int32_t> numbers;
};

// The numbers the settings give a row, in order.
std::vector<int32_t> rowNumbers(const PipelineRow &row, const PipelineSettings &settings);

// The rows the settings select, in order. Internal error 1 for the
// instrumentation variant without instrumentation.
std::vector<SelectedRow> selectPipelineRows(const PipelineSettings &settings, bool phaseSplit);

// One selected row and the pass made for it; null when no pass of that name
// is built.
struct PipelineEntry {
  SelectedRow selected;
  const Pass *pass;
};

// Registers the analyses, adds the pass of every selected row, and finalizes
// the manager. Internal error 1 for the instrumentation variant without
// instrumentation, before anything is added, and for a row whose pass is not
// in the registry.
std::vector<PipelineEntry> buildPipeline(PassManager &manager, const DataLayout &layout,
                                         const PipelineSettings &settings, bool phaseSplit);

} // namespace shadelint
