// The plug-in's exports: the functions the engine finds by name.
#include "plugin/CompilerCgKLD.h"
#include "plugin/PluginState.h"
#include "selfcheck/TestRunner.h"

#include <cstring>

#ifdef _WIN32
#include <windows.h>
// Gives the engine its entry points. Initialise checks and fills the engine's record and keeps its
// address, InvokeCompiler passes a request on to invokeCompiler, and RunPluginUnitTests runs the
// self-checks; the other exports do nothing.
#define KLD_EXPORT extern "C" __declspec(dllexport)
#else
#define KLD_EXPORT extern "C" __attribute__((visibility("default")))
#endif

using namespace kld;

namespace {

void copyBounded(char (&field)[256], const char *text) {
  // strncpy adds no terminator when the text has 255 characters or more, so the last byte is set
  // separately.
  std::strncpy(field, text, sizeof field - 1);
  field[sizeof field - 1] = '\0';
}

} // namespace

KLD_EXPORT void Initialise(ShaderPluginRecord *record, HostContextBlock block) {
  hostContext = block;
  // Versions 0 and 1 are accepted. Otherwise pluginRecord keeps its earlier value, though
  // hostContext is already replaced.
  if (record->interfaceVersion > 1 || record->interfaceVersion < 0) {
    record->status = -1;
    return;
  }
  record->pluginVersion = 1;
  copyBounded(record->platformName, "kld");
  copyBounded(record->platformDefine, "SHADER_API_HXT4");
  record->capabilityFlags = 0x2000;
  pluginRecord = record;
  record->status = 1;
}

KLD_EXPORT void InvokeCompiler(ShaderCompileRequest *data) { invokeCompiler(*data); }

KLD_EXPORT void InvokeComputeCompiler(void *) {}

KLD_EXPORT void ReleaseShader() {}

KLD_EXPORT int32_t RunPluginUnitTests() {
  // Nothing thrown leaves an export: a run that could not finish failed.
  try {
    return runAllUnitTests();
  } catch (...) {
    return 1;
  }
}

KLD_EXPORT void Shutdown() {}

#ifdef _WIN32
BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }
#endif
