#pragma once

#include "diagnostics/SourceLocation.h"
#include "preprocessor/TokenKinds.h"
#include "support/FatalError.h"
#include "support/LineSplice.h"

#include <cstdint>
#include <type_traits>

namespace shadelint {

class SourceManager;
struct IdentifierInfo;

enum TokenFlag : uint8_t {
  LeadingSpace = 0x01,  // white space or a comment comes before it on its line
  NeedsCleaning = 0x02, // a line splice lies inside it
  StartOfLine = 0x04,   // the first token of its line
};

// Preprocessor directives by id; 0 is not a directive.
enum DirectiveId : int {
  DirectiveNone = 0,
  DirectiveIf = 1,
  DirectiveIfdef = 2,
  DirectiveIfndef = 3,
  DirectiveElif = 4,
  DirectiveElse = 5,
  DirectiveEndif = 6,
  DirectiveDefined = 7,
  DirectiveInclude = 8,
  DirectiveDefine = 9,
  DirectiveUndef = 10,
  DirectiveLine = 11,
  DirectiveError = 12,
  DirectivePragma = 13,
  DirectiveWarning = 14,
};

// One token: copied by value through lexers, macro bodies and the parser's
// lookahead, so it stays small and plain.
struct Token {
  SourceLocation location; // of its first byte
  // The IdentifierInfo of a name (kinds 5, 60 and keywords; null from a raw
  // lexer), the text of a character, string or angled string literal, the
  // FoldedBody a '{' from a prepared text stands for, or null.
  void *data = nullptr;
  uint32_t length = 0; // source bytes, line splices included
  uint16_t kind = TokenUnknown;
  uint8_t flags = 0;
  // N for a vector keyword written baseN; columns | rows << 4 for baseRxC.
  uint8_t suffix = 0;

  Token() = default;
  Token(uint16_t kind, SourceLocation location, uint32_t length)
      : location(location), length(length), kind(kind) {}

  void clear() { *this = Token(); }
  SourceRange range() const { return {location, static_cast<int32_t>(length)}; }

  bool hasFlag(TokenFlag flag) const { return (flags & flag) != 0; }
  void setFlag(TokenFlag flag) { flags |= flag; }
  void clearFlag(TokenFlag flag) { flags &= static_cast<uint8_t>(~flag); }

  bool hasIdentifier() const {
    // Most other tokens carry no data: that test comes first.
    return data != nullptr &&
           (kind == TokenIdentifier || kind == TokenTypeName || kind >= kFirstKeywordKind);
  }
  // Asked for nearly every name the parser reads: inline.
  IdentifierInfo *identifier() const {
    if (!hasIdentifier())
      internalError(FatalInternal);
    return static_cast<IdentifierInfo *>(data);
  }
  void setIdentifier(IdentifierInfo *info) {
    if (info && kind != TokenIdentifier)
      internalError(FatalInternal);
    data = info;
  }

  const char *literalText() const;
  void setLiteralText(const char *text) { data = const_cast<char *>(text); }

  void setVectorSuffix(unsigned components) { suffix = static_cast<uint8_t>(components); }
  void setMatrixSuffix(unsigned columns, unsigned rows) {
    suffix = static_cast<uint8_t>(columns | rows << 4);
  }

  // The token's source text without line splices, size suffix included.
  // `storage` must hold length + 1 bytes; `spelling` is set either to it,
  // filled and NUL-terminated, or to the name kept in the identifier table
  // when that is the same text. Returns the spelling's length.
  uint32_t getSpelling(char *storage, const char *&spelling,
                       const SourceManager &sourceManager) const;

  int directiveId() const;
  bool isDirective(int id) const { return directiveId() == id; }
};

static_assert(std::is_trivially_copyable_v<Token>);
static_assert(sizeof(Token) == sizeof(SourceLocation) + sizeof(void *) + 8,
              "tokens are copied everywhere; keep the record small");

// Whether the token starts its line: column 1, on a line that no line splice
// joins to the one before.
bool isAtPhysicalLineStart(const Token &token, const SourceManager &sourceManager);

// Reads the character at `p`, stepping over every backslash-newline (a CR LF
// or LF CR pair counts as one newline) and over a backslash whose trailing
// blanks end the line. Marks `token`, when given, as NeedsCleaning if a splice
// was stepped over. The text must end in a NUL.
SplicedChar readSpliced(const char *p, Token *token = nullptr);
// Moves past a character that readSpliced measured at `size` bytes.
const char *skipSpliced(const char *p, uint32_t size, Token *token);
// Copies `length` source bytes to `out` with the line splices removed and a
// NUL appended; returns the number of characters copied.
uint32_t copyWithoutSplices(const char *source, uint32_t length, char *out);

} // namespace shadelint
