#pragma once

#include "passes/Pass.h"

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace shadelint {

class DataLayout;
class DiagnosticEngine;
class PassManager;

// What a pass factory is given: the engine it reports through, the target's
// layout and the pipeline row's numeric arguments in order (flags and
// limits, whose meaning the pass defines).
struct PassArguments {
  DiagnosticEngine *engine = nullptr;
  const DataLayout *layout = nullptr;
  std::vector<int32_t> numbers;

  // Number i as a flag; `absent` when the row gives fewer.
  bool flag(size_t i, bool absent) const { return i < numbers.size() ? numbers[i] != 0 : absent; }
};

using PassFactory = PassRef (*)(const PassArguments &);

struct PassRegistryEntry {
  const char *name;
  PassFactory factory;
};

struct AnalysisRegistryEntry {
  AnalysisId id;
  const char *name;
  AnalysisFactory factory;
};

// Every built pass, one entry per name.
std::span<const PassRegistryEntry> registeredPasses();
// Every built analysis, in AnalysisId order.
std::span<const AnalysisRegistryEntry> registeredAnalyses();

// The factory of the pass of that name; null when none is built.
PassFactory findPassFactory(std::string_view name);
// The analysis of that name; null when none is built.
const AnalysisRegistryEntry *findAnalysis(std::string_view name);

// Registers every built analysis with the manager.
void registerAnalyses(PassManager &manager);

} // namespace shadelint
