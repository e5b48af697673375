#pragma once

namespace shadelint {

class Module;

// Takes the module that IR generation made in place of the pass pipeline;
// test-only tools install one to run passes of their choice and print the IR.
class ModuleObserver {
public:
  virtual ~ModuleObserver() = default;
  // The back-end step's result.
  virtual bool moduleGenerated(Module &module) = 0;
};

} // namespace shadelint
