#pragma once

// The editor's side for the module's unit tests: a host that hands out a
// distinct address per Mono function name (some names withheld), a
// mono_add_internal_call that records what is registered, and a sink for the
// module's debugger output.

#include "DebugOutput.h"
#include "MonoFunctionTable.h"
#include "PlatformSupportModule.h"

#include <set>
#include <string>
#include <utility>
#include <vector>

namespace edbtest {

struct Registration {
  std::string managedName;
  const void *function;
};

// What the fake mono_add_internal_call received, in order.
inline std::vector<Registration> &registrations() {
  static std::vector<Registration> calls;
  return calls;
}

inline void fakeAddInternalCall(const char *name, const void *function) {
  registrations().push_back({name, function});
}

// The debugger output lines while a DebugOutputCapture lives.
inline std::vector<std::string> &debugLines() {
  static std::vector<std::string> lines;
  return lines;
}

class DebugOutputCapture {
public:
  DebugOutputCapture() {
    debugLines().clear();
    kld::testhooks::setDebugOutputSink([](const char *text) { debugLines().push_back(text); });
  }
  ~DebugOutputCapture() { kld::testhooks::setDebugOutputSink(nullptr); }
};

class FakeHost : public PlatformSupportHost {
public:
  explicit FakeHost(std::set<std::string> withheld = {}) : withheld_(std::move(withheld)) {}
  virtual ~FakeHost() = default;

  MonoFunction findFunction(const char *name) override {
    if (withheld_.count(name))
      return nullptr;
    if (std::string(name) == "mono_add_internal_call")
      return reinterpret_cast<MonoFunction>(&fakeAddInternalCall);
    return addressOf(name);
  }
  void setCallback(void (*callback)()) override { callbacks.push_back(callback); }

  // A distinct address per known name, never called.
  MonoFunction addressOf(const std::string &name) const {
    for (std::size_t i = 0; i < kld::kMonoFunctionCount; ++i)
      if (name == kld::kMonoFunctionNames[i].name)
        return reinterpret_cast<MonoFunction>(&addresses_[i]);
    return nullptr;
  }

  std::vector<void (*)()> callbacks;

private:
  std::set<std::string> withheld_;
  char addresses_[kld::kMonoFunctionCount] = {};
};

// Every name of the table.
inline std::set<std::string> allMonoFunctionNames() {
  std::set<std::string> names;
  for (const kld::MonoFunctionName &function : kld::kMonoFunctionNames)
    names.insert(function.name);
  return names;
}

} // namespace edbtest
