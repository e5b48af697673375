#pragma once

#include "diagnostics/SourceLocation.h"
#include "diagnostics/UseExpansionEntries.h"
#include "preprocessor/MacroArgs.h"
#include "preprocessor/Token.h"
#include "preprocessor/TokenSource.h"

#include <cstdint>

namespace shadelint {

class Preprocessor;
class SourceManager;
struct MacroInfo;

// Replays stored tokens on the preprocessor's input stack: the body of one
// macro use, with its arguments substituted and "##" pasted as the tokens go
// out, or the tokens of one argument while it is pre-expanded. A macro is not
// expanded again while its own replayer is active. The preprocessor reuses a
// replayer for one use after another, with the storage it grew.
class TokenLexer : public TokenSource {
public:
  TokenLexer(DiagnosticEngine *diagnostics, SourceManager &sourceManager,
             IdentifierTables *identifiers, Preprocessor &preprocessor);
  ~TokenLexer() override;

  // The expansion of the macro of `name`'s record at `useRange`. A
  // function-like macro with parameters gets the arguments read into
  // arguments() substituted; the macro is marked as being expanded only
  // afterwards, so an argument may use it.
  void startMacro(const Token &name, SourceRange useRange);
  // The `count` tokens of one argument, the last its end marker; they must
  // outlive the replay.
  void startArgument(const Token *tokens, uint32_t count);
  // Ends the replay, at its end or before: the macro may be expanded again.
  void finish();

  MacroArgs &arguments() { return args_; }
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

  // Back to the state of a fresh replayer, storage kept.
  void restart(const Token *tokens, uint32_t count, SourceRange useRange);

  SourceManager &sourceManager_;
  MacroInfo *macro_ = nullptr;
  MacroArgs args_;
  Preprocessor &preprocessor_;
  const Token *tokens_ = nullptr;
  uint32_t tokenCount_ = 0;
  uint32_t index_ = 0;
  // Invalid use for argument streams, whose tokens stand where they are.
  UseExpansionEntries useEntries_;
  uint8_t nameFlags_ = 0;
  // The body with its arguments substituted, when that changed it.
  MacroTokenList expanded_;

  bool peeking_ = false;
  // A token held back while the blank before it is handed out.
  bool holding_ = false;
  Token held_;
  uint16_t lastKind_ = TokenUnknown; // of the last token handed out
  SourceLocation blankLocation_;
};

} // namespace shadelint
