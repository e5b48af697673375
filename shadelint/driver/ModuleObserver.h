#pragma once

namespace shadelint {

class DataLayout;
class Module;
class PassManager;
struct PipelineSettings;

// Lets a test-only tool choose the passes the back-end step runs over the
// generated module and see the module afterwards. The manager still runs
// them, so its checks and hooks apply as they do to the pipeline.
class ModuleObserver {
public:
  virtual ~ModuleObserver() = default;
  // Called as the front end starts and again as IR generation starts, so a
  // tool can time the steps before the passes.
  virtual void frontEndStarting() {}
  virtual void irGenerationStarting() {}
  // Fills, hooks and finalizes the manager in place of the pipeline, given
  // what the session's settings would build it from.
  virtual void schedulePasses(PassManager &manager, const PipelineSettings &settings,
                              const DataLayout &layout, bool phaseSplit) = 0;
  // Called once the manager ran, with its result; returns the back-end
  // step's result.
  virtual bool passesRan(Module &module, bool result) = 0;
};

} // namespace shadelint
