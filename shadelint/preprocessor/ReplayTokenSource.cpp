/*
 * Serves stored tokens by index: peek copies the current one without moving, while lex also steps
 * forward, and the step stops once the last token is passed.
 */
#include "preprocessor/ReplayTokenSource.h"

namespace shadelint {

SourceLocation ReplayTokenSource::endLocation() const {
  if (!tokens_.empty() && tokens_.back().kind == TokenEndOfMacro)
    return tokens_.back().location;
  return {};
}

void ReplayTokenSource::peek(Token &token) {
  if (isExhausted()) {
    token = Token(TokenEndOfMacro, endLocation(), 0);
    return;
  }
  token = tokens_[position_];
}

void ReplayTokenSource::lex(Token &token) {
  peek(token);
  if (!isExhausted())
    ++position_;
}

} // namespace shadelint
