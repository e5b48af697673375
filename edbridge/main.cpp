// The module object the editor obtains through the library's one export.
#include "main.h"
#include "Bindings.h"
#include "DebugOutput.h"
#include "MonoFunctionTable.h"

namespace kld {

namespace {
KLDSupportModule supportModule;
} // namespace

const char *KLDSupportModule::getPlatformName() { return "KLD"; }

void KLDSupportModule::initialise(PlatformSupportHost *host) {
  host_ = host;
  hostInterface = host;
  ResolveMonoFunctions();
  RegisterBindings();
}

void KLDSupportModule::shutdown() {}

} // namespace kld

IPlatformSupportModule *InitializeModule() { return &kld::supportModule; }

#if defined(EDBRIDGE_TEST_HOOKS)
// Test builds only: lets a host that loaded the library see its debugger
// output.
EDBRIDGE_EXPORT void edbridgeTestSetDebugOutputSink(kld::testhooks::DebugOutputSink sink) {
  kld::testhooks::setDebugOutputSink(sink);
}
#endif
