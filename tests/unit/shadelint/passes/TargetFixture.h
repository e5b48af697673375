#pragma once

#include "BlockFixture.h"
#include "RecordingConsumer.h"

#include "diagnostics/MiddleEndCatalogue.h"
#include "diagnostics/SourceManager.h"
#include "diagnostics/TargetCatalogue.h"
#include "ir/Annotation.h"
#include "ir/GraphCheck.h"
#include "passes/PassFactories.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace shadelint::passtest {

using Lines = std::vector<std::string>;

// A body block as in BlockFixture, with a diagnostic engine that records
// the target's messages and sampler uniforms with texture-unit bindings.
class TargetFixture : public BlockFixture {
protected:
  void SetUp() override {
    BlockFixture::SetUp();
    consumer_.clear();
    sources_ = std::make_unique<SourceManager>();
    engine_ = std::make_unique<DiagnosticEngine>(&consumer_, &language_, nullptr, sources_.get());
    engine_->registerCatalogue(createMiddleEndCatalogue());
    engine_->registerCatalogue(createTargetCatalogue());
  }
  void TearDown() override {
    BlockFixture::TearDown();
    engine_.reset();
    sources_.reset();
  }

  Lines messages() const { return consumer_.lines(); }
  // Runs the module pass the factory makes: whether it succeeded. The graph
  // must hold either way.
  bool runModulePass(PassRef (*factory)(const PassArguments &)) {
    PassRef pass = factory({engine_.get(), nullptr, {}});
    bool succeeded = static_cast<ModulePass &>(*pass).runOnModule(*module) != PassResult::Failed;
    expectSoundGraph();
    return succeeded;
  }
  // Runs the block pass on every block of the function in order.
  bool runBlockPass(PassRef (*factory)(const PassArguments &)) {
    PassRef pass = factory({engine_.get(), nullptr, {}});
    bool succeeded = true;
    for (BasicBlock *block : function->blocks())
      if (succeeded)
        succeeded = static_cast<BlockPass &>(*pass).runOnBlock(*block) != PassResult::Failed;
    expectSoundGraph();
    return succeeded;
  }
  void expectSoundGraph() {
    const Value *culprit = nullptr;
    const char *problem = checkFunctionGraph(function, &culprit);
    EXPECT_EQ(problem, nullptr) << problem << ": " << (culprit ? irtest::printed(culprit) : "");
  }

  // A sampler uniform with one texture-unit entry per unit given.
  Sampler *sampler(const char *name, std::vector<int32_t> units,
                   SamplerDimension dimension = SamplerDim2D) {
    Sampler *storage = Sampler::create(
        module.get(), ptr(getSamplerType(dimension), AddressSpaceConstant), nullptr, {});
    BindingAnnotation *list = BindingAnnotation::create(storage, BindingTextureUnit);
    for (int32_t unit : units)
      TextureUnitBinding::create(list, unit, name, {});
    return storage;
  }
  static TextureUnitBinding *entry(Sampler *storage, uint32_t i = 0) {
    auto *list = static_cast<BindingAnnotation *>(storage->findAnnotation(AnnotationBindingList));
    return static_cast<TextureUnitBinding *>(list->entry(i));
  }

  testsupport::RecordingConsumer consumer_;
  Language language_ = LanguageEnglish;
  std::unique_ptr<SourceManager> sources_;
  std::unique_ptr<DiagnosticEngine> engine_;
};

} // namespace shadelint::passtest
