// CgFX effect syntax: techniques, passes, state assignments, sampler_state
// blocks and annotations. The effect structure is checked and dropped.
#include "parse/Parser.h"

#include "diagnostics/FrontEndMessages.h"
#include "diagnostics/LanguageMode.h"
#include "sema/SemanticActions.h"

namespace shadelint {

namespace fe = msg::fe;

namespace {

// Walks from a technique through its passes and state assignments down to single values, by
// recursive descent. Sampler state blocks enter the same chain at the assignments. Each method
// starts on the first token of its construct, and a false or null result makes the caller give up
// as well, except that a broken pass header is skipped and the next pass is tried. Values go
// through the ordinary expression parser under a shared ignore flag, held for just the stretch
// that may contain unknown names.
bool isTextureKeyword(unsigned kind) { return kind >= KwTexture && kind <= KwTextureRECT; }

// Parses with the actions told that names are not to be resolved.
class IgnoreModeScope {
public:
  // The scope ties the mode to a block, so that an early return on a syntax error also switches it
  // off.
  explicit IgnoreModeScope(Parser &parser) : parser_(parser) { parser_.enterIgnoreMode(); }
  ~IgnoreModeScope() { parser_.leaveIgnoreMode(); }
  // A copy would run the destructor a second time and end the mode while the first scope still
  // needs it.
  IgnoreModeScope(const IgnoreModeScope &) = delete;
  IgnoreModeScope &operator=(const IgnoreModeScope &) = delete;

private:
  Parser &parser_;
};

} // namespace

// Both flags must change together: the parser's own flag lets parsePrimaryExpression accept string
// literals, while the actions' flag governs names.
void Parser::enterIgnoreMode() {
  ignoringSemantics_ = true;
  actions_.setIgnoreMode(true);
}

// The mode is a flag, not a count: leaving sets it to false whatever it was before, so these
// scopes are not to be nested.
void Parser::leaveIgnoreMode() {
  ignoringSemantics_ = false;
  actions_.setIgnoreMode(false);
}

void Parser::parseTechnique() {
  // Reports and skips towards a closing brace. A zero expected1 means that the message takes no
  // expected tokens. ExpectedEitherToken gets three strings, FoundUnexpectedD4445 just the found
  // token, and CgFxSyntaxNotEnabled none.
  auto skipPast = [&](MessageId id, unsigned expected1, unsigned expected2) {
    // Copied before the skip, because peek() afterwards gives the token where skipping stopped.
    Token found = peek();
    MessageBuilder builder =
        reportAndSkip(found, id, false, false, TokenRBrace, TokenEndOfFile, TokenEndOfFile);
    if (expected1)
      builder.addString(tokenKindName(expected1)).addString(tokenKindName(expected2));
    if (id != fe::CgFxSyntaxNotEnabled)
      builder.addString(tokenKindName(found.kind));
  };
  if (languageMode_.mode != ModeCgFx) {
    skipPast(fe::CgFxSyntaxNotEnabled, 0, 0);
    // The skip can also stop at the end of the file, so the brace is tested before it is consumed.
    if (kind() == TokenRBrace)
      consume();
    return;
  }
  consume();
  unsigned k = kind();
  // The name and the annotations are both optional: `technique {`, `technique t {` and `technique
  // t < ... > {` all pass.
  if (k != TokenIdentifier && k != TokenLess && k != TokenLBrace) {
    skipPast(fe::FoundUnexpectedD4445, 0, 0);
    if (kind() == TokenRBrace)
      consume();
    return;
  }
  if (k == TokenIdentifier) {
    consume();
    if (kind() != TokenLess && kind() != TokenLBrace) {
      skipPast(fe::ExpectedEitherToken, TokenLess, TokenLBrace);
      if (kind() == TokenRBrace)
        consume();
      return;
    }
  }
  // parseAnnotations does its own recovery, so nothing more is skipped here.
  if (kind() == TokenLess && !parseAnnotations())
    return;
  if (!consumeToken(TokenLBrace))
    return;
  if (parsePassList())
    consumeToken(TokenRBrace);
}

// Needs at least one pass. An error in a pass header is skipped and the loop goes on, so the
// result can be true after a diagnostic; an error in annotations or in the body gives false.
bool Parser::parsePassList() {
  // Checks for the keyword without consuming it, since the loop below tests and consumes it for
  // each pass.
  if (!expectToken({.wanted = KwPass, .skip = SkipTo{false, false, TokenRBrace}})) {
    if (kind() == TokenRBrace)
      consume();
    return false;
  }
  while (kind() == KwPass) {
    consume();
    unsigned k = kind();
    if (k == TokenIdentifier || k == TokenLess || k == TokenLBrace) {
      if (k == TokenIdentifier)
        consume();
      if (kind() == TokenLess || kind() == TokenLBrace) {
        if (kind() == TokenLess && !parseAnnotations())
          return false;
        if (!consumeToken(TokenLBrace))
          return false;
        if (!parseStateAssignments())
          return false;
        if (!consumeToken(TokenRBrace))
          return false;
        // A complete pass must not reach the recovery at the end of the loop, which would take the
        // technique's closing brace as its own.
        continue;
      }
      Token found = peek();
      reportAndSkip(found, fe::ExpectedEitherToken, false, false, TokenRBrace, TokenEndOfFile,
                    TokenEndOfFile)
          .addString(tokenKindName(TokenLess))
          .addString(tokenKindName(TokenLBrace))
          .addString(tokenKindName(found.kind));
    } else {
      Token found = peek();
      reportAndSkip(found, fe::FoundUnexpectedD4445, false, false, TokenRBrace, TokenEndOfFile,
                    TokenEndOfFile)
          .addString(tokenKindName(found.kind));
    }
    // Reached just after a header error. Dropping the brace lets the loop see a following `pass`
    // keyword.
    if (kind() == TokenRBrace)
      consume();
  }
  return true;
}

// Parses `name = value;` entries, each with an optional index as in `name[0] = value;`. The
// closing brace is left to the caller. An empty block is refused, because the first token must
// already start an assignment.
bool Parser::parseStateAssignments() {
  if (kind() != TokenIdentifier && !isTextureKeyword(kind())) {
    reportAtToken(peek(), fe::ExpectedEitherToken)
        .addString(tokenKindName(TokenIdentifier))
        .addString(tokenKindName(KwTexture))
        .addString(tokenKindName(kind()));
    return false;
  }
  for (;;) {
    unsigned k = kind();
    // A token that cannot start an assignment ends the list successfully; the caller then demands
    // its closing brace and reports anything else.
    if (k != TokenIdentifier && k != KwVertexshader && k != KwPixelshader && !isTextureKeyword(k))
      return true;
    consume();
    if (kind() == TokenLSquare) {
      consume();
      if (!parseConditionalExpression())
        return false;
      if (kind() != TokenRSquare) {
        Token found = peek();
        // Skipping to the bracket only tidies the position: the assignment still fails.
        reportAndSkip(found, fe::ExpectedBracketAfterArraySize, true, false, TokenRSquare,
                      TokenRBrace, TokenEndOfFile)
            .addString(tokenKindName(found.kind));
        if (kind() == TokenRSquare)
          consume();
        return false;
      }
      consume();
    }
    if (!consumeToken(TokenEqual))
      return false;
    if (!parseStateValue())
      return false;
    if (!consumeToken(TokenSemi))
      return false;
  }
}

// The first token selects the form of the value. The semicolon after it belongs to
// parseStateAssignments.
bool Parser::parseStateValue() {
  switch (kind()) {
  case KwCompile: {
    consume();
    // Two identifiers and an opening parenthesis must follow, as in `compile a b(`.
    for (unsigned wanted :
         {unsigned(TokenIdentifier), unsigned(TokenIdentifier), unsigned(TokenLParen)}) {
      if (!consumeToken(wanted))
        return false;
    }
    if (kind() != TokenRParen) {
      // The arguments may use names that cannot be resolved here. parseArgumentList stops on the
      // closing parenthesis, which is consumed below once the scope has ended.
      IgnoreModeScope ignore(*this);
      ExpressionList arguments;
      if (!parseArgumentList(arguments))
        return false;
    }
    if (!consumeToken(TokenRParen))
      return false;
    return true;
  }
  case KwAsm:
    consume();
    if (!consumeToken(TokenLBrace))
      return false;
    // The tokens are not interpreted, and the first closing brace ends the block. Without the
    // end-of-file test an unclosed block would loop forever.
    while (kind() != TokenRBrace) {
      if (kind() == TokenEndOfFile) {
        reportAtToken(peek(), fe::EofInAssemblyCode);
        return false;
      }
      consume();
    }
    consume();
    return true;
  case TokenLBrace: {
    IgnoreModeScope ignore(*this);
    if (parseInitializerList())
      return true;
    reportAtToken(peek(), fe::InvalidCgFxAttributeValue);
    return false;
  }
  case TokenLess:
    consume();
    if (!consumeToken(TokenIdentifier))
      return false;
    if (!consumeToken(TokenGreater))
      return false;
    return true;
  default: {
    IgnoreModeScope ignore(*this);
    // Success is judged by the node, so the actions must return one in ignore mode too.
    return parseExpression() != nullptr;
  }
  }
}

// The result is built from three locations alone; the assignments in the block are checked but not
// passed on.
ExprNode *Parser::parseSamplerState() {
  if (languageMode_.mode != ModeCgFx) {
    reportAtToken(peek(), fe::CgFxSyntaxNotEnabled);
    return nullptr;
  }
  SourceLocation keyword = peek().location;
  consume();
  if (kind() != TokenLBrace) {
    reportAtToken(peek(), fe::ExpectedTokenAfter)
        .addString(tokenKindName(TokenLBrace))
        .addString(tokenKindName(KwSamplerState))
        .addString(tokenKindName(kind()));
    return nullptr;
  }
  SourceLocation open = peek().location;
  consume();
  if (!parseStateAssignments())
    return nullptr;
  SourceLocation close;
  if (!consumeToken(TokenRBrace, &close))
    return nullptr;
  return actions_.actOnSamplerState(keyword, open, close);
}

// Called on the opening `<`. An empty list `< >` is accepted. On failure the tokens up to and
// including the next `>` are dropped, if there is one, so the caller need not resynchronise.
bool Parser::parseAnnotations() {
  if (languageMode_.mode != ModeCgFx) {
    reportAndSkip(peek(), fe::CgFxSyntaxNotEnabled, false, false, TokenGreater, TokenEndOfFile,
                  TokenEndOfFile);
    if (kind() == TokenGreater)
      consume();
    return false;
  }
  consume();
  for (;;) {
    if (kind() == TokenGreater) {
      consume();
      return true;
    }
    if (!parseAnnotationEntry()) {
      skipUntil(false, false, TokenGreater, TokenEndOfFile, TokenEndOfFile, false);
      if (kind() == TokenGreater)
        consume();
      return false;
    }
  }
}

// Parses one `type name = value;` entry or its array form, such as `float a[2] = {1, 2};`. The
// size may be left out, and it is not compared with the length of the list.
bool Parser::parseAnnotationEntry() {
  unsigned k = kind();
  if (k != KwString && k != KwFloat && k != KwBool && k != KwInt) {
    reportAtToken(peek(), fe::InvalidCgFxBindingType);
    return false;
  }
  consume();
  if (!consumeToken(TokenIdentifier))
    return false;
  if (kind() == TokenLSquare) {
    consume();
    if (kind() != TokenRSquare) {
      if (!parseConditionalExpression())
        return false;
      if (kind() != TokenRSquare) {
        Token found = peek();
        bool atBracket = false;
        {
          MessageBuilder builder = reportAndSkip(found, fe::ExpectedBracketAfterArraySize, true,
                                                 false, TokenRSquare, TokenRBrace, TokenEndOfFile);
          builder.addString(tokenKindName(found.kind));
          // When the skip lands on the closing bracket, parsing carries on after the diagnostic,
          // so later errors in the entry are still found. The inner block ends the builder's life
          // before that.
          atBracket = kind() == TokenRSquare;
        }
        if (!atBracket)
          return false;
      }
    }
    // Each path to this point stands on the closing bracket.
    consume();
    if (!consumeToken(TokenEqual))
      return false;
    // An array annotation takes an initializer list; anything else is
    // reported where the list should start.
    if (!expectToken(TokenLBrace))
      return false;
    IgnoreModeScope ignore(*this);
    if (!parseInitializerList())
      return false;
  } else {
    if (!consumeToken(TokenEqual))
      return false;
    // The scope closes before the semicolon is read, so ignore mode covers the value alone.
    IgnoreModeScope ignore(*this);
    if (!parseExpression())
      return false;
  }
  if (!consumeToken(TokenSemi))
    return false;
  return true;
}

} // namespace shadelint
