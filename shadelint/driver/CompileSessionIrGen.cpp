/*
 * Lowers the parsed AST through a CompileDriver that lives for this one call, and returns the
 * module only if the engine holds no errors.
 */
#include "driver/CompileSession.h"

#include "diagnostics/DiagnosticEngine.h"
#include "diagnostics/LanguageMode.h"
#include "irgen/CompileDriver.h"
#include "target/Profile.h"

namespace shadelint {

ModuleRef CompileSession::generateIr(const ProfileDescriptor *profile, const char *entryName,
                                     const DataLayout &) {
  if (!profile || !astContext_)
    internalError(FatalInternal);
  // The session drives no instrumentation: mode 0 and the flag clear.
  std::unique_ptr<CompileDriver> driver =
      CompileDriver::create(engine_, 0, sourceManager_, *astContext_, false, &target_, *profile,
                            languageMode_.mode, entryName, {});
  driver->setBufferPragmas(bufferPragmas_);
  ModuleRef module = driver->run();
  driver.reset();
  // The count is the engine's, not this run's: an error reported before lowering also discards a
  // module that was built.
  if (!module || engine_.errorCount() != 0)
    return ModuleRef();
  return module;
}

} // namespace shadelint
