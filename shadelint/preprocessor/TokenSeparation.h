#pragma once

#include "preprocessor/Token.h"

#include <cstdint>

namespace shadelint {

// Where preprocessed text needs a blank between two tokens that did not stand
// side by side in the source: exactly where the text written without it would
// lex back as other tokens (two joining, as `-` `-`; splitting differently, as
// `-` `-=`; three joining, as `.` `.` `.`).
class TokenSeparation {
public:
  // Whether a blank must come before `token`, whose source bytes start at
  // `text`, after what has been written so far.
  bool needsBlankBefore(const Token &token, const char *text) const;
  // `token` was written right after the text written so far. Called for
  // every token written, so kept inline.
  void wrote(const Token &token, const char *text) {
    if (token.length == 0)
      return;
    twoPeriods_ = token.kind == TokenPeriod && lastKind_ == TokenPeriod && lastLength_ != 0;
    lastKind_ = token.kind;
    lastText_ = text;
    // Kept white space ends whatever came before it.
    lastLength_ = token.kind == TokenWhiteSpace ? 0 : token.length;
  }
  // A blank or a line break was written: nothing before it can join.
  void wroteBreak() { lastLength_ = 0; }

private:
  const char *lastText_ = nullptr;
  uint32_t lastLength_ = 0; // 0: nothing can join what comes next
  uint16_t lastKind_ = TokenUnknown;
  // The last two tokens written are periods with nothing between them.
  bool twoPeriods_ = false;
};

} // namespace shadelint
