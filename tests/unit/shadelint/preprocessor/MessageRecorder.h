#pragma once

#include "EngineFixture.h"

#include "diagnostics/FrontEndCatalogue.h"
#include "preprocessor/LexerRangeResolver.h"

#include <gtest/gtest.h>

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

// The engine with the front-end catalogue and the lexer's resolver, set as
// the driver sets them (extensions and strict messages are errors); texts
// are placed in buffers of their own so messages have columns.
class MessageFixture : public EngineFixture {
protected:
  void SetUp() override {
    EngineFixture::SetUp();
    engine_->registerCatalogue(createFrontEndCatalogue());
    engine_->pedanticErrors = true;
  }

  std::unique_ptr<TokenRangeResolver> makeResolver() override { return createTokenRangeResolver(); }

  // The location of the first byte of a new buffer holding `text`.
  SourceLocation place(const std::string &text) { return sm_->makeLocation(addRootText(text), 0); }

  const char *textAt(SourceLocation location) { return sm_->characterAt(location); }

  std::vector<Recorded> messages() const {
    std::vector<Recorded> result;
    for (const RecordedMessage &m : consumer_.messages)
      result.push_back({m.number, m.column, m.text, m.highlights});
    return result;
  }
  std::vector<uint32_t> numbers() const { return consumer_.numbers(); }
  void clearMessages() { consumer_.clear(); }
};

} // namespace shadelint::testsupport
