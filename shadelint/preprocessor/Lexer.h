#pragma once

#include "preprocessor/Token.h"
#include "preprocessor/TokenSource.h"

#include <cstdint>
#include <memory>

namespace shadelint {

class SourceManager;

// Turns the bytes of one text into tokens: line splices, comments, pp-numbers,
// character and string literals, maximal-munch punctuators and names with
// their vector and matrix size suffixes. In directive mode the end of a line
// is a token (kind 2). The text is not owned; it must outlive the lexer.
class Lexer final : public TokenSource {
public:
  // A lexer over [begin, end) that reports nothing and looks up no names:
  // for re-lexing pasted text and for measuring the token at a location.
  static std::unique_ptr<Lexer> createForBuffer(SourceManager &sourceManager, const char *begin,
                                                const char *end, SourceLocation location);

  ~Lexer() override;

  void lex(Token &token) override;
  void peek(Token &token) override;

  // Switching to the mode already in force is internal error 1.
  void setDirectiveMode(bool flag);
  bool inDirectiveMode() const { return inDirective_; }
  // Blanks come out as tokens for the rest of the directive (a macro body
  // that preprocessed output copies).
  void keepWhiteSpaceInDirective() { directiveKeepsWhiteSpace_ = true; }
  // Whether runs of blanks come out as tokens now.
  bool keepsWhiteSpace() const { return inDirective_ ? directiveKeepsWhiteSpace_ : keepWhiteSpace; }

  // Excluded groups: moves past every line up to the next one whose first
  // token is '#', or to the start of the last line of the text, so that
  // lexing on gives the same tokens from there as lexing every token would.
  // Only comments, literals and line splices are minded on the way.
  void skipToDirectiveLine();
  // Reads on from `p`, a line start at or after the read position that a
  // skip has reached before.
  void resumeAtLineStart(const char *p);

  // Directive mode only: the rest of the line as one kind-0 token, line end
  // (or the final NUL) included. The read position stays on the line end, so
  // the next token is the end of the directive.
  void readRestOfLine(Token &token);

  // Gives a kind-5 token without a record its IdentifierInfo: a keyword,
  // a keyword with a size suffix, or a plain name. `text` is the token's
  // first byte.
  void lookupIdentifier(Token &token, const char *text);
  static void lookupIdentifier(IdentifierTables &identifiers, Token &token, const char *text);

  // Locations are derived from the #line anchor when one is set.
  void setLineAnchor(SourceLocation anchor);
  SourceLocation lineAnchor() const { return lineAnchor_; }

  SourceLocation locationOf(const char *p) {
    uintptr_t distance = plainDistance(p);
    if (distance < plainSpan_)
      return plainLocation(distance);

    if (!lineAnchor_.isValid() && !expansionUse_.isValid())

      return baseLocation_.offsetBy(static_cast<int32_t>(p - basePointer_));

    return anchoredLocationOf(p);
  }

  SourceLocation anchoredLocationOf(const char *p);
  // Internal error 1 on a raw lexer or without an engine.
  MessageBuilder reportAt(const char *p, MessageId id);
  using TokenSource::reportAt;

  SourceManager &sourceManager() const { return *sourceManager_; }
  SourceLocation bufferLocation() const { return bufferLocation_; }
  const char *bufferStart() const { return bufferStart_; }
  const char *bufferEnd() const { return bufferEnd_; }
  const char *readPosition() const { return current_; }

  // The next token begins a line.
  bool atStartOfLine = true;
  // No diagnostics and no identifier lookup (excluded conditional blocks).
  bool raw = false;
  // Runs of blanks and newlines come out as kind-4 tokens, outside
  // directives.
  bool keepWhiteSpace = false;
  // Comments come out as kind-3 tokens.
  bool keepComments = false;

private:
  friend std::unique_ptr<Lexer> createFileLexer(DiagnosticEngine *, SourceManager &,
                                                IdentifierTables *, SourceLocation, const char *,
                                                const char *);

  struct Char {
    char value;
    uint32_t size; // bytes, splices included
  };

  Lexer(DiagnosticEngine *diagnostics, SourceManager &sourceManager, IdentifierTables *identifiers,
        SourceLocation location, const char *start, const char *end);

  void updatePlainSpan();
  uintptr_t plainDistance(const char *p) const {
    return reinterpret_cast<uintptr_t>(p) - reinterpret_cast<uintptr_t>(basePointer_);
  }
  // Only for a distance below plainSpan_.
  SourceLocation plainLocation(uintptr_t distance) const {
    return SourceLocation{baseLocation_.id, baseLocation_.offset + uint32_t(distance)};
  }
  bool reporting() const { return !raw && !muted_; }
  char byteAt(const char *p) const { return p < bufferEnd_ ? *p : '\0'; }
  bool isEnd(const char *p) const { return p >= bufferEnd_; }
  Char readChar(const char *p) {
    char c = byteAt(p);
    return c != '\\' ? Char{c, 1} : readSplicedChar(p);
  }
  Char readSplicedChar(const char *p);
  void take(Token &token, const char *&p, Char c);
  const char *pastLiteral(const char *p, char quote);
  const char *pastBlockComment(const char *p) const;
  const char *pastLineComment(const char *p) const;

  // The token after blanks and line ends in the commonest state; anything
  // else goes to lexGeneral at the point reached.
  void lexPlain(Token &token);
  void lexPlainIdentifier(Token &token, const char *p, uint8_t flags, SourceLocation location);
  void lookupPlainName(Token &token, const char *name, uint32_t running);
  void lexGeneral(Token &token, const char *from, uint8_t flags);
  void scan(Token &token);
  const char *formToken(Token &token, const char *end, unsigned kind);
  const char *pastLeadingSplices(const char *start, const char *end) const;
  bool skipWhiteSpace(Token &token, const char *from, bool lastWasNewline);
  void endOfBuffer(Token &token);
  bool lexLineComment(Token &token, const char *p);
  bool lexBlockComment(Token &token, const char *p);
  void lexNumber(Token &token, const char *p, bool sawPeriod);
  void lexIdentifier(Token &token, const char *p);
  // `name` holds no splice; `running` is its unfinished nameHash. Returns
  // the record given to the token.
  static IdentifierInfo *lookupName(IdentifierTables &identifiers, Token &token, const char *name,
                                    uint32_t length, uint32_t running);
  // The same for a name the main table does not hold yet: a keyword with a
  // size suffix, a folded keyword, or a new name.
  static IdentifierInfo *lookupNameBeyondMain(IdentifierTables &identifiers, Token &token,
                                              const char *name, uint32_t length, uint32_t running);
  void lexCharConstant(Token &token, const char *p);
  void lexString(Token &token, const char *p);
  void lexPunctuator(Token &token, const char *p, Char first);

  SourceManager *sourceManager_;
  SourceManager *expansionSourceManager_;
  SourceLocation bufferLocation_;
  const char *bufferStart_;
  const char *bufferEnd_;
  const char *current_;
  bool inDirective_ = false;
  // The byte at bufferEnd_ is a NUL that may be read: true for file lexers.
  bool endsInNul_ = false;
  bool directiveKeepsWhiteSpace_ = false;
  SourceLocation lineAnchor_;
  const char *lineAnchorCharacter_ = nullptr;
  // The byte that bufferLocation_ names, and the file location it resolves to.
  const char *basePointer_;
  SourceLocation baseLocation_;
  // How far from basePointer_ a byte's location is baseLocation_ moved by its
  // distance: to the end of the chunk without a line anchor or an expansion,
  // nowhere with one.
  uintptr_t plainSpan_ = 0;
  SourceRange expansionUse_;
  // What kept white space or a comment implies for the next token, so that
  // keeping them changes no flag of the tokens around them.
  uint8_t carriedFlags_ = 0;
  // Set while peeking: the same text is scanned again, and reported then.
  bool muted_ = false;
  // Blank-separated splices before this point have been reported.
  const char *blankSpliceMark_;
};

// A lexer over the buffer that holds `location`, reading from `begin` (the
// buffer start when null) up to `end` (the buffer end when null), which must
// hold a NUL.
std::unique_ptr<Lexer> createFileLexer(DiagnosticEngine *diagnostics, SourceManager &sourceManager,
                                       IdentifierTables *identifiers, SourceLocation location,
                                       const char *begin = nullptr, const char *end = nullptr);

} // namespace shadelint
