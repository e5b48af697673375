#pragma once

#include "diagnostics/SourceLocation.h"
#include "diagnostics/UseExpansionEntries.h"
#include "preprocessor/MacroArgs.h"
#include "preprocessor/Token.h"
#include "preprocessor/TokenSource.h"

#include <cstdint>
#include <memory>

namespace shadelint {

class Preprocessor;
class SourceManager;
struct MacroInfo;

// Replays stored tokens on the preprocessor's input stack: the body of one
// macro use, with its arguments substituted and "##" pasted as the tokens go
// out, or the tokens of one argument while it is pre-expanded. A macro is not
// expanded again while its own replayer is active.
class TokenLexer : public TokenSource {
public:
  // The expansion of the macro of `name`'s record at `useRange`. A
  // function-like macro with parameters gets `args` substituted (the lexer
  // owns them); the macro is marked as being expanded only afterwards, so an
  // argument may use it.
  TokenLexer(DiagnosticEngine *diagnostics, SourceManager &sourceManager,
             IdentifierTables *identifiers, const Token &name, SourceRange useRange,
             std::unique_ptr<MacroArgs> args, Preprocessor &preprocessor);
  // The `count` tokens of one argument, the last its end marker; not owned.
  TokenLexer(DiagnosticEngine *diagnostics, SourceManager &sourceManager,
             IdentifierTables *identifiers, const Token *tokens, uint32_t count,
             Preprocessor &preprocessor);
  ~TokenLexer() override;

  void lex(Token &token) override;
  void peek(Token &token) override;

  MacroInfo *macro() const { return macro_; }

private:
  void expandArguments();
  // Pastes the tokens that follow `left` through "##" onto it.
  void pasteTokens(Token &left);
  // The first token at or after `index` that is not a blank, or the count.
  uint32_t nextNonBlank(uint32_t index) const;
  // Preprocess-only output shows argument tokens only through their flags;
  // this is the blank that stands for the white space before one.
  Token blankToken();

  SourceManager &sourceManager_;
  MacroInfo *macro_ = nullptr;
  std::unique_ptr<MacroArgs> args_;
  Preprocessor &preprocessor_;
  const Token *tokens_ = nullptr;
  uint32_t tokenCount_ = 0;
  uint32_t index_ = 0;
  // Invalid use for argument streams, whose tokens stand where they are.
  UseExpansionEntries useEntries_;
  uint8_t nameFlags_ = 0;
  // The body with its arguments substituted, when that changed it.
  std::unique_ptr<Token[]> expanded_;

  bool peeking_ = false;
  // A token held back while the blank before it is handed out.
  bool holding_ = false;
  Token held_;
  uint16_t lastKind_ = TokenUnknown; // of the last token handed out
  SourceLocation blankLocation_;
};

} // namespace shadelint
