#pragma once

// The iapdialog library the purchase calls forward to.

#include "LibraryLoader.h"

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

} // namespace kld
