#pragma once

#include "RecordingConsumer.h"

#include "diagnostics/DiagnosticEngine.h"
#include "diagnostics/SourceBuffer.h"
#include "diagnostics/SourceManager.h"
#include "support/TextBlock.h"
#include "support/ThreadSlots.h"

#include <gtest/gtest.h>

#include <memory>
#include <string_view>

namespace shadelint::testsupport {

// A buffer holding a copy of `text`, handed over as the file system hands
// over what it read.
inline SourceBuffer *makeBuffer(std::string_view text, const char *name = "main.cg",
                                DiagnosticEngine *engine = nullptr, int64_t time = 1) {
  return createSourceBuffer(copyText(text).release(), text.size(), name, true, nullptr, time, time,
                            engine);
}

// A source manager and a diagnostic engine wired as the driver wires them,
// every message going to a recording consumer.
class EngineFixture : public testing::Test {
protected:
  void SetUp() override {
    sm_ = createSourceManager();
    resolver_ = makeResolver();
    engine_ = createDiagnosticEngine(&consumer_, &language_, resolver_.get(), sm_);
    sm_->setDiagnosticEngine(engine_);
  }

  void TearDown() override {
    destroyDiagnosticEngine(engine_);
    engine_ = nullptr;
    destroySourceManager(sm_);
    sm_ = nullptr;
    resolver_.reset();
  }

  // The lexer's resolver, where a suite has it; none by default.
  virtual std::unique_ptr<TokenRangeResolver> makeResolver() { return nullptr; }

  // Registers a copy of `text` as a root buffer and gives its file id.
  int32_t addRootText(std::string_view text, const char *name = "main.cg", bool isMain = true,
                      bool noWarnings = false) {
    return sm_->addRootBuffer(makeBuffer(text, name), isMain, noWarnings);
  }

  RecordingConsumer consumer_;
  int language_ = LanguageEnglish;
  SourceManager *sm_ = nullptr;
  std::unique_ptr<TokenRangeResolver> resolver_;
  DiagnosticEngine *engine_ = nullptr;
};

} // namespace shadelint::testsupport
