#pragma once

// The iapdialog library the purchase calls forward to.

#include "LibraryLoader.h"

#include <cstdint>
#include <cstdio>

namespace kld {

// The library loaded by the last NewNative, null when none (or after
// ReleaseNative).
extern LoadedLibrary *iapLibraryHandle;

// iapdialog's export `name` with its signature, or null after printing
// "GetProcAddress failed".
template <typename Signature> Signature *resolveIapExport(const char *name) {
  LibraryFunction function = findExport(iapLibraryHandle, name);
  if (!function)
    std::printf("GetProcAddress failed\n");
  return reinterpret_cast<Signature *>(function);
}

// Whether a forwarded call prints "### <export>: <result>".
enum class StatusLine { Print, None };

// Calls iapdialog's export `name` with `arguments` and answers its result, or
// `unreachable` when no iapdialog is loaded or it lacks the export.
template <typename Signature, typename... Args>
std::int32_t forwardToIapdialog(const char *name, StatusLine status, std::int32_t unreachable,
                                Args... arguments) {
  if (!iapLibraryHandle)
    return unreachable;
  auto *function = resolveIapExport<Signature>(name);
  if (!function)
    return unreachable;
  std::int32_t result = function(arguments...);
  if (status == StatusLine::Print)
    std::printf("### %s: %d\n", name, result);
  return result;
}

} // namespace kld
