/*
 * Turns a shader whose front end has finished into a module and runs passes over it. The module
 * comes from generateIr or, when an observer says it reads its own, from that observer. The
 * session's disabled ids and verbosity go to the pass controls before the pass manager is created,
 * and then either the pipeline or the observer's schedule runs. The result is false when there is
 * no module; otherwise it is the manager's, which an observer may replace.
 */
#include "driver/CompileSession.h"

#include "diagnostics/CoreMessages.h"
#include "diagnostics/DiagnosticEngine.h"
#include "diagnostics/LanguageMode.h"
#include "driver/ModuleObserver.h"
#include "ir/IrReader.h"
#include "ir/Module.h"
#include "ir/TargetDataLayout.h"
#include "passes/PassManager.h"
#include "passes/PipelineBuilder.h"
#include "support/FatalError.h"

// The back-end step works on the IR alone: the AST's headers stay out of
// this file.

namespace shadelint {

namespace {

bool isAscii(const char *text) {
  // The cast matters where plain char is signed: byte 0xC3 would read as -61 there and pass as
  // ASCII.
  for (const char *p = text; *p; ++p)
    if (static_cast<unsigned char>(*p) >= 128)
      return false;
  return true;
}

} // namespace

bool CompileSession::runBackEnd(const ProfileDescriptor *profile, PassControlRef passControl,
                                TransformControlRef transformControl,
                                FeatureControlRef featureControl, const char *entryName,
                                const char *) {
  if (!frontEndDone_)
    internalError(FatalInternal);
  if (!isAscii(entryName)) {
    engine_.report(msg::core::NonAsciiEntryFunctionName).addString(entryName);
    return false;
  }
  // Must come before pipelineSettings() copies the flag. A name outside the set leaves the flag as
  // it was.
  if (positionInvariantNames_.count(entryName) != 0)
    positionInvariant_ = true;

  TargetDataLayout layout;
  if (moduleObserver_)
    moduleObserver_->irGenerationStarting();
  ModuleRef module;
  if (moduleObserver_ && moduleObserver_->readsModule()) {
    IrReadSettings settings{&target_, profile, languageMode_.mode, &sourceManager_,
                            engine_.overrides()};
    module = moduleObserver_->readModule(inputName_, settings);
  } else {
    module = generateIr(profile, entryName, layout);
    if (!module)
      return false;
    releaseAstContext();
  }
  if (!module)
    return false;

  // Verbosity 1 or 2 makes only the pass control verbose; the transform control needs 3.
  passControl->setVerbose(settings_.verbosity > 0);
  transformControl->setVerbose(settings_.verbosity > 2);
  for (uint32_t id : disabledFeatureIds_) {
    passControl->addDisabledId(id);
    transformControl->addDisabledId(id);
    featureControl->addDisabledFeature(id);
  }
  Ref<PassManager> manager = PassManager::create(passControl, &engine_);
  // Native colour written with multisampling splits the shader in phases;
  // IR generation never sets both today.
  bool phaseSplit = module->nativeColor() && module->multisampleCount() > 1;
  if (!moduleObserver_) {
    buildPipeline(*manager, layout, pipelineSettings(), phaseSplit);
    return manager->run(module);
  }
  moduleObserver_->schedulePasses(*manager, pipelineSettings(), layout, phaseSplit);
  bool result = manager->run(module);
  // The observer is called even when the passes failed, and its answer is what the caller gets.
  return moduleObserver_->passesRan(*module, result);
}

// The values are copied as they stand at the call, so later changes to the session do not reach
// the returned settings.
PipelineSettings CompileSession::pipelineSettings() {
  PipelineSettings pipeline;
  pipeline.level = int32_t(optimizationLevel_);
  pipeline.fastMath = fastMath_;
  pipeline.fastPrecision = fastPrecision_;
  pipeline.positionInvariant = positionInvariant_;
  pipeline.instrumentation = settings_.instrumentation;
  pipeline.instrumentationVariant = settings_.instrumentationMode != 0;
  pipeline.engine = &engine_;
  return pipeline;
}

} // namespace shadelint
