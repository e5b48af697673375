/*
 * Measures one token for the diagnostic engine by lexing again from the byte at the location,
 * bounded by the end of its buffer, and returns the location with the token's length. An invalid
 * location gives a default range.
 */
#include "preprocessor/LexerRangeResolver.h"

#include "diagnostics/SourceBuffer.h"
#include "diagnostics/SourceManager.h"
#include "preprocessor/Lexer.h"

#include <memory>

namespace shadelint {

namespace {

class LexerRangeResolver final : public TokenRangeResolver {
public:
  SourceRange rangeAt(SourceManager &sourceManager, SourceLocation location) override {
    if (!location.isValid())
      return {};
    const char *text = sourceManager.characterAt(location);
    const SourceBuffer *buffer = sourceManager.bufferOf(sourceManager.fileIdOf(location));
    // The raw lexer reports nothing, so measuring adds no diagnostics of its own.
    std::unique_ptr<Lexer> lexer =
        Lexer::createForBuffer(sourceManager, text, buffer->end, location);
    Token token;
    lexer->lex(token);
    return {location, static_cast<int32_t>(token.length)};
  }
};

} // namespace

std::unique_ptr<TokenRangeResolver> createTokenRangeResolver() {
  return std::make_unique<LexerRangeResolver>();
}

} // namespace shadelint
