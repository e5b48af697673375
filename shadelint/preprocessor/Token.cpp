#include "preprocessor/Token.h"

#include "preprocessor/IdentifierTable.h"
#include "support/FatalError.h"

namespace shadelint {

const char *Token::literalText() const {
  if (kind == TokenCharConstant || kind == TokenStringLiteral || kind == TokenAngledStringLiteral)
    return static_cast<const char *>(data);
  return nullptr;
}

int Token::directiveId() const {
  if (hasIdentifier())
    return identifier()->directiveId();
  // A keyword lexed before directive mode took hold and without its record.
  if (kind == KwIf)
    return DirectiveIf;
  if (kind == KwElse)
    return DirectiveElse;
  return DirectiveNone;
}

SplicedChar readSpliced(const char *p, Token *token) {
  SplicedChar c = readSplicedChar(p);
  if (token && c.size > 1)
    token->setFlag(NeedsCleaning);
  return c;
}

const char *skipSpliced(const char *p, uint32_t size, Token *token) {
  if (size == 1)
    return p + 1;
  if (readSpliced(p, token).size != size)
    internalError(FatalInternal);
  return p + size;
}

uint32_t copyWithoutSplices(const char *source, uint32_t length, char *out) {
  const char *end = source + length;
  uint32_t count = 0;
  while (source < end) {
    SplicedChar c = readSpliced(source);
    // A splice that ends the range is not followed by a character of it.
    if (c.size > static_cast<uint32_t>(end - source))
      break;
    out[count++] = c.character;
    source += c.size;
  }
  out[count] = '\0';
  return count;
}

} // namespace shadelint
