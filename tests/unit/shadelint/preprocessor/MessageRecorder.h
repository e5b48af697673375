#pragma once

#include "diagnostics/DiagnosticEngine.h"
#include "diagnostics/FrontEndCatalogue.h"
#include "diagnostics/SourceBuffer.h"
#include "diagnostics/SourceManager.h"
#include "preprocessor/LexerRangeResolver.h"
#include "support/Allocator.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace shadelint::testsupport {

// One message as the user sees it: number, column, text and the highlighted
// columns as [first, end).
struct Recorded {
  uint32_t number;
  uint32_t column;
  std::string text;
  std::vector<std::pair<uint32_t, uint32_t>> highlights;

  friend bool operator==(const Recorded &, const Recorded &) = default;
  friend std::ostream &operator<<(std::ostream &out, const Recorded &r) {
    out << "D" << r.number << " col " << r.column << " \"" << r.text << "\"";
    for (auto [first, end] : r.highlights)
      out << " [" << first << "," << end << ")";
    return out;
  }
};

class RecordingConsumer : public DiagnosticConsumer {
public:
  void handle(int, uint32_t number, const char *text, const MessageRecord &record) override {
    SourceManager *sm = record.sourceManager();
    Recorded shown{number, sm ? sm->columnOf(record.location()) : 0, text, {}};
    for (const SourceRange &range : record.ranges())
      shown.highlights.push_back(
          {sm->columnOf(range.start), sm->columnOf(range.start) + uint32_t(range.length)});
    messages.push_back(shown);
  }
  std::vector<Recorded> messages;
};

// A source manager and an engine with the front-end catalogue, set as the
// driver sets them (extensions and strict messages are errors); texts are
// placed in buffers of their own so messages have columns.
class MessageFixture : public testing::Test {
protected:
  void SetUp() override {
    sm_ = createSourceManager();
    resolver_ = createTokenRangeResolver();
    engine_ = createDiagnosticEngine(&consumer_, &language_, resolver_, sm_);
    engine_->registerCatalogue(createFrontEndCatalogue());
    engine_->pedanticErrors = true;
    sm_->setDiagnosticEngine(engine_);
  }

  void TearDown() override {
    destroyDiagnosticEngine(engine_);
    destroySourceManager(sm_);
    delete resolver_;
  }

  // The location of the first byte of a new buffer holding `text`.
  SourceLocation place(const std::string &text) {
    char *block = static_cast<char *>(allocate(text.size() + 1));
    std::memcpy(block, text.data(), text.size());
    block[text.size()] = 0;
    SourceBuffer *buffer =
        createSourceBuffer(block, text.size(), "main.cg", true, nullptr, 1, 1, nullptr);
    return sm_->makeLocation(sm_->addRootBuffer(buffer, true, false), 0);
  }

  const char *textAt(SourceLocation location) { return sm_->characterAt(location); }

  const std::vector<Recorded> &messages() const { return consumer_.messages; }
  std::vector<uint32_t> numbers() const {
    std::vector<uint32_t> result;
    for (const Recorded &message : consumer_.messages)
      result.push_back(message.number);
    return result;
  }
  void clearMessages() { consumer_.messages.clear(); }

  int language_ = 1;
  RecordingConsumer consumer_;
  SourceManager *sm_ = nullptr;
  TokenRangeResolver *resolver_ = nullptr;
  DiagnosticEngine *engine_ = nullptr;
};

} // namespace shadelint::testsupport
