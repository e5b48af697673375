// CgFX effect syntax: techniques, passes, state assignments, sampler_state
// blocks and annotations. The effect structure is checked and dropped.
#include "parse/Parser.h"

#include "diagnostics/FrontEndMessages.h"
#include "diagnostics/LanguageMode.h"
#include "sema/SemanticActions.h"

namespace shadelint {

namespace fe = msg::fe;

namespace {

bool isTextureKeyword(unsigned kind) { return kind >= KwTexture && kind <= KwTextureRECT; }

// Parses with the actions told that names are not to be resolved.
class IgnoreModeScope {
public:
  explicit IgnoreModeScope(Parser &parser) : parser_(parser) { parser_.enterIgnoreMode(); }
  ~IgnoreModeScope() { parser_.leaveIgnoreMode(); }
  IgnoreModeScope(const IgnoreModeScope &) = delete;
  IgnoreModeScope &operator=(const IgnoreModeScope &) = delete;

private:
  Parser &parser_;
};

} // namespace

void Parser::enterIgnoreMode() {
  ignoringSemantics_ = true;
  actions_.setIgnoreMode(true);
}

void Parser::leaveIgnoreMode() {
  ignoringSemantics_ = false;
  actions_.setIgnoreMode(false);
}

namespace {

void expected(Parser &parser, unsigned wanted) {
  const Token &found = parser.peek();
  parser.reportAtToken(found, fe::ExpectedTokenFound)
      .addString(tokenKindName(wanted))
      .addString(tokenKindName(found.kind));
}

} // namespace

void Parser::parseTechnique() {
  auto skipPast = [&](MessageId id, unsigned expected1, unsigned expected2) {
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
    if (kind() == TokenRBrace)
      consume();
    return;
  }
  consume();
  unsigned k = kind();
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
  if (kind() == TokenLess && !parseAnnotations())
    return;
  if (kind() != TokenLBrace) {
    expected(*this, TokenLBrace);
    return;
  }
  consume();
  if (!parsePassList())
    return;
  if (kind() != TokenRBrace) {
    expected(*this, TokenRBrace);
    return;
  }
  consume();
}

bool Parser::parsePassList() {
  if (kind() != KwPass) {
    Token found = peek();
    reportAndSkip(found, fe::ExpectedTokenFound, false, false, TokenRBrace, TokenEndOfFile,
                  TokenEndOfFile)
        .addString(tokenKindName(KwPass))
        .addString(tokenKindName(found.kind));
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
        if (kind() != TokenLBrace) {
          expected(*this, TokenLBrace);
          return false;
        }
        consume();
        if (!parseStateAssignments())
          return false;
        if (kind() != TokenRBrace) {
          expected(*this, TokenRBrace);
          return false;
        }
        consume();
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
    if (kind() == TokenRBrace)
      consume();
  }
  return true;
}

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
    if (k != TokenIdentifier && k != KwVertexshader && k != KwPixelshader && !isTextureKeyword(k))
      return true;
    consume();
    if (kind() == TokenLSquare) {
      consume();
      if (!parseConditionalExpression())
        return false;
      if (kind() != TokenRSquare) {
        Token found = peek();
        reportAndSkip(found, fe::ExpectedBracketAfterArraySize, true, false, TokenRSquare,
                      TokenRBrace, TokenEndOfFile)
            .addString(tokenKindName(found.kind));
        if (kind() == TokenRSquare)
          consume();
        return false;
      }
      consume();
    }
    if (kind() != TokenEqual) {
      expected(*this, TokenEqual);
      return false;
    }
    consume();
    if (!parseStateValue())
      return false;
    if (kind() != TokenSemi) {
      expected(*this, TokenSemi);
      return false;
    }
    consume();
  }
}

bool Parser::parseStateValue() {
  switch (kind()) {
  case KwCompile: {
    consume();
    for (unsigned wanted :
         {unsigned(TokenIdentifier), unsigned(TokenIdentifier), unsigned(TokenLParen)}) {
      if (kind() != wanted) {
        expected(*this, wanted);
        return false;
      }
      consume();
    }
    if (kind() != TokenRParen) {
      IgnoreModeScope ignore(*this);
      ExpressionList arguments;
      if (!parseArgumentList(arguments))
        return false;
    }
    if (kind() != TokenRParen) {
      expected(*this, TokenRParen);
      return false;
    }
    consume();
    return true;
  }
  case KwAsm:
    consume();
    if (kind() != TokenLBrace) {
      expected(*this, TokenLBrace);
      return false;
    }
    consume();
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
    if (kind() != TokenIdentifier) {
      expected(*this, TokenIdentifier);
      return false;
    }
    consume();
    if (kind() != TokenGreater) {
      expected(*this, TokenGreater);
      return false;
    }
    consume();
    return true;
  default: {
    IgnoreModeScope ignore(*this);
    return parseExpression() != nullptr;
  }
  }
}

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
  if (kind() != TokenRBrace) {
    expected(*this, TokenRBrace);
    return nullptr;
  }
  SourceLocation close = peek().location;
  consume();
  return actions_.actOnSamplerState(keyword, open, close);
}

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

bool Parser::parseAnnotationEntry() {
  unsigned k = kind();
  if (k != KwString && k != KwFloat && k != KwBool && k != KwInt) {
    reportAtToken(peek(), fe::InvalidCgFxBindingType);
    return false;
  }
  consume();
  if (kind() != TokenIdentifier) {
    expected(*this, TokenIdentifier);
    return false;
  }
  consume();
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
          atBracket = kind() == TokenRSquare;
        }
        if (!atBracket)
          return false;
      }
    }
    consume();
    if (kind() != TokenEqual) {
      expected(*this, TokenEqual);
      return false;
    }
    consume();
    // An array annotation takes an initializer list; anything else is
    // reported where the list should start.
    if (kind() != TokenLBrace) {
      expected(*this, TokenLBrace);
      return false;
    }
    IgnoreModeScope ignore(*this);
    if (!parseInitializerList())
      return false;
  } else {
    if (kind() != TokenEqual) {
      expected(*this, TokenEqual);
      return false;
    }
    consume();
    IgnoreModeScope ignore(*this);
    if (!parseExpression())
      return false;
  }
  if (kind() != TokenSemi) {
    expected(*this, TokenSemi);
    return false;
  }
  consume();
  return true;
}

} // namespace shadelint
