#pragma once

#include "preprocessor/Token.h"
#include "preprocessor/TokenSource.h"

#include <cstdint>
#include <vector>

namespace shadelint {

// Hands out stored tokens again: deferred member-function bodies and stored
// #pragma lines. Past the last stored token it returns end-of-macro tokens
// forever.
class ReplayTokenSource : public TokenSource {
public:
  ReplayTokenSource() : TokenSource(nullptr, nullptr) {}

  void append(const Token &token) { tokens_.push_back(token); }
  // Gives back the room kept for more tokens, once all are in: stored bodies
  // live to the end of the translation unit.
  void shrinkToFit() { tokens_.shrink_to_fit(); }
  void lex(Token &token) override;
  void peek(Token &token) override;

  bool isExhausted() const { return position_ >= tokens_.size(); }
  size_t size() const { return tokens_.size(); }
  const Token &at(size_t index) const { return tokens_[index]; }
  // Where the stream ends: the last stored token when it ends a macro, else
  // no location.
  SourceLocation endLocation() const;

private:
  std::vector<Token> tokens_;
  size_t position_ = 0;
};

} // namespace shadelint
