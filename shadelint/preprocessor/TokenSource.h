#pragma once

#include "diagnostics/DiagnosticEngine.h"
#include "diagnostics/MessageCatalogue.h"
#include "diagnostics/SourceLocation.h"

#include <cstddef>

namespace shadelint {

struct IdentifierTables;
struct Token;

// Anything that hands out tokens one at a time: a lexer over one text, a
// macro-body replayer, the preprocessor, the pragma filter, a parser replay.
class TokenSource {
public:
  // Either may be null: a raw lexer reports nothing and looks up no names.
  TokenSource(DiagnosticEngine *diagnostics, IdentifierTables *identifiers)
      : diagnostics_(diagnostics), identifiers_(identifiers) {}
  virtual ~TokenSource();
  TokenSource(const TokenSource &) = delete;
  TokenSource &operator=(const TokenSource &) = delete;

  virtual void lex(Token &token) = 0;
  // The token that `lex` would give next, without consuming it.
  virtual void peek(Token &token) = 0;
  // A source-specific setting; most sources have none.
  virtual void setOption(int value);

  // Internal error 1 when the source has no engine.
  MessageBuilder reportAt(SourceLocation location, MessageId id);
  // The same at the token, with its extent highlighted.
  MessageBuilder reportAtToken(const Token &token, MessageId id);

  DiagnosticEngine *diagnostics() const { return diagnostics_; }
  IdentifierTables *identifiers() const { return identifiers_; }

protected:
  DiagnosticEngine *diagnostics_;
  IdentifierTables *identifiers_;
};

} // namespace shadelint
