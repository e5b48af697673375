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
inline std::unique_ptr<SourceBuffer> makeBuffer(std::string_view text, const char *name = "main.cg",
                                                DiagnosticEngine *engine = nullptr,
                                                int64_t time = 1) {
  return createSourceBuffer(copyText(text).release(), text.size(), name, true, nullptr, time, time,
                            engine);
}

// A source manager and a diagnostic engine wired as the driver wires them,
// every message going to a recording consumer.
class EngineFixture : public testing::Test {
protected:
  void SetUp() override {
    sources_ = std::make_unique<SourceManager>();
    sm_ = sources_.get();
    resolver_ = makeResolver();
    diagnostics_ = std::make_unique<DiagnosticEngine>(&consumer_, &language_, resolver_.get(), sm_);
    engine_ = diagnostics_.get();
    sm_->setDiagnosticEngine(engine_);
  }

  void TearDown() override {
    diagnostics_.reset();
    engine_ = nullptr;
    sources_.reset();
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
  Language language_ = LanguageEnglish;
  std::unique_ptr<SourceManager> sources_;
  std::unique_ptr<TokenRangeResolver> resolver_;
  std::unique_ptr<DiagnosticEngine> diagnostics_;
  // The two the tests work with.
  SourceManager *sm_ = nullptr;
  DiagnosticEngine *engine_ = nullptr;
};

} // namespace shadelint::testsupport
