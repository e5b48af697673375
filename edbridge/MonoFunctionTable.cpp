/*
 * Keeps the editor's host and the Mono functions obtained from it. The host must be stored before
 * ResolveMonoFunctions runs, since each table entry is filled through LookupMonoFunction.
 */
#include "MonoFunctionTable.h"
#include "DebugOutput.h"

#include <string>

namespace kld {

MonoFunctionTable gMonoFunctions;
PlatformSupportHost *hostInterface = nullptr;

MonoFunction LookupMonoFunction(const char *name) {
  return hostInterface ? hostInterface->findFunction(name) : nullptr;
}

void ResolveMonoFunctions() {
  bool missing = false;
  for (const MonoFunctionName &function : kMonoFunctionNames) {
    MonoFunction address = LookupMonoFunction(function.name);
    // Stored even when null, so resolving again with another host leaves no address from the
    // previous one.
    gMonoFunctions.*function.entry = address;
    if (!address) {
      debugOutput(("KLD/mono: function " + std::string(function.name) + " not found\n").c_str());
      missing = true;
    }
  }
  if (missing)
    debugOutput("Unable to load Mono functions!\n");
}

} // namespace kld
