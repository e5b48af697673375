#pragma once

#include "ir/IrReader.h"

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
  // Whether the tool reads the module from the input itself, in which case
  // the front end and IR generation do not run and readModule gives the
  // module (null when the input is not one, the back-end step then fails).
  virtual bool readsModule() const { return false; }
  virtual ModuleRef readModule(const char *, const IrReadSettings &) { return ModuleRef(); }
  // Fills, hooks and finalizes the manager in place of the pipeline, given
  // what the session's settings would build it from.
  virtual void schedulePasses(PassManager &manager, const PipelineSettings &settings,
                              const DataLayout &layout, bool phaseSplit) = 0;
  // Called once the manager ran, with its result; returns the back-end
  // step's result.
  virtual bool passesRan(Module &module, bool result) = 0;
};

} // namespace shadelint
