#pragma once

#include "PlatformSupportModule.h"

#include <cstddef>
#include <iterator>

namespace kld {

// One entry per Mono embedding function the editor may hand over, named like
// the function; null while unresolved or when the editor lacks it.
struct MonoFunctionTable {
#define MONO_FUNCTION(name) MonoFunction name = nullptr;
#include "MonoFunctions.def"
};

struct MonoFunctionName {
  const char *name;
  MonoFunction MonoFunctionTable::*entry;
};

inline constexpr MonoFunctionName kMonoFunctionNames[] = {
#define MONO_FUNCTION(name) {#name, &MonoFunctionTable::name},
#include "MonoFunctions.def"
};
inline constexpr std::size_t kMonoFunctionCount = std::size(kMonoFunctionNames);

// The resolved functions, filled by ResolveMonoFunctions.
extern MonoFunctionTable gMonoFunctions;
// The editor's host, null until the module is initialised.
extern PlatformSupportHost *hostInterface;

// What the kept host's findFunction gives for `name`, or null. Also the
// resolver that iapdialog receives.
MonoFunction LookupMonoFunction(const char *name);

// Asks the host for every name in order; each one it lacks is written to the
// debugger output, and a closing line when any was missing.
void ResolveMonoFunctions();

// Calls a resolved function with its real signature.
template <typename Signature, typename... Args>
auto callMonoFunction(MonoFunction function, Args... args) {
  return reinterpret_cast<Signature *>(function)(args...);
}

} // namespace kld
