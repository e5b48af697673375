#pragma once

#include "ast/ASTContext.h"
#include "diagnostics/LanguageMode.h"
#include "sema/Sema.h"
#include "shadelint/preprocessor/MessageRecorder.h"

#include <memory>

namespace shadelint::testsupport {

// A semantic analyser with no parser in front of it, for what the tests
// build by hand; messages go to the recorder.
class SemaObjectFixture : public MessageFixture {
protected:
  void SetUp() override {
    MessageFixture::SetUp();
    ast_ = ASTContext::create(true);
    sema_ = Sema::create(*engine_, *ast_, mode_, nullptr, false);
  }
  void TearDown() override {
    sema_.reset();
    ast_.reset();
    MessageFixture::TearDown();
  }

  LanguageMode mode_{ModeCg};
  std::unique_ptr<ASTContext> ast_;
  std::unique_ptr<Sema> sema_;
};

} // namespace shadelint::testsupport
