#include "preprocessor/Lexer.h"

#include "diagnostics/FrontEndMessages.h"
#include "diagnostics/SourceBuffer.h"
#include "diagnostics/SourceManager.h"
#include "diagnostics/TextEncoding.h"
#include "preprocessor/IdentifierTable.h"
#include "support/CharBuffer.h"
#include "support/FatalError.h"
#include "support/LineSplice.h"

namespace shadelint {

namespace {

enum CharClass : uint8_t {
  HorizontalBlank = 0x01, // tab, carriage return, space
  VerticalBlank = 0x02,   // line feed, vertical tab, form feed
  Letter = 0x04,
  Digit = 0x08,
  Underscore = 0x10,
  Period = 0x20,
};

constexpr uint8_t classOfAscii(unsigned c) {
  if (c == '\t' || c == '\r' || c == ' ')
    return HorizontalBlank;
  if (c == '\n' || c == '\v' || c == '\f')
    return VerticalBlank;
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))
    return Letter;
  if (c >= '0' && c <= '9')
    return Digit;
  if (c == '_')
    return Underscore;
  if (c == '.')
    return Period;
  return 0;
}

// Every byte value has an entry, so that a class costs one load.
struct CharClassTable {
  uint8_t classes[256];
  constexpr CharClassTable() : classes() {
    for (unsigned c = 0; c < 128; ++c)
      classes[c] = classOfAscii(c);
  }
};

constexpr CharClassTable kCharClasses;

// For each byte of a name, what it adds to the name's hash (its upper-case
// form, never 0); 0 for every other byte. Checks and folds a byte in one load.
struct NameHashValueTable {
  uint8_t values[256];
  constexpr NameHashValueTable() : values() {
    for (unsigned c = 0; c < 128; ++c) {
      uint8_t charClass = classOfAscii(c);
      if (charClass & (Letter | Digit | Underscore))
        values[c] = uint8_t(nameHashStep(0, char(c)));
    }
  }
};

constexpr NameHashValueTable kNameHashValues;

uint8_t classOf(char c) { return kCharClasses.classes[static_cast<unsigned char>(c)]; }

bool isNameChar(char c) { return (classOf(c) & (Letter | Digit | Underscore)) != 0; }
bool isSizeDigit(char c) { return c >= '1' && c <= '4'; }

// A base name that may carry a size suffix: keywords of the folded table
// first, as the suffix forms of float and its kin are matched without case.
// Probed here rather than through findIdentifier: every folded keyword a
// shader writes, float above all, comes this way.
IdentifierInfo *findInTable(NameHashTable &table, const char *name, uint32_t length,
                            uint32_t hash) {
  int32_t index = table.lookupHashed(name, length, hash, false);
  return index < 0 ? nullptr : identifierOfEntry(table.entryAt(uint32_t(index)));
}

IdentifierInfo *findSuffixBase(IdentifierTables &identifiers, const char *name, uint32_t length,
                               uint32_t hash) {
  if (IdentifierInfo *info = findInTable(identifiers.folded, name, length, hash))
    return info;
  return findInTable(identifiers.main, name, length, hash);
}

} // namespace

Lexer::Lexer(DiagnosticEngine *diagnostics, SourceManager &sourceManager,
             IdentifierTables *identifiers, SourceLocation location, const char *start,
             const char *end)
    : TokenSource(diagnostics, identifiers), sourceManager_(&sourceManager),
      expansionSourceManager_(nullptr), bufferLocation_(location), bufferStart_(start),
      bufferEnd_(end), current_(start), basePointer_(sourceManager.characterAt(location)),
      baseLocation_(sourceManager.fileLocationOf(location)), blankSpliceMark_(start) {
  if (location.isExpansion())
    expansionUse_ = sourceManager.expansionSite(location);
  updatePlainSpan();
}

Lexer::~Lexer() = default;

std::unique_ptr<Lexer> createFileLexer(DiagnosticEngine *diagnostics, SourceManager &sourceManager,
                                       IdentifierTables *identifiers, SourceLocation location,
                                       const char *begin, const char *end) {
  const SourceBuffer *buffer = sourceManager.bufferOf(sourceManager.fileIdOf(location));
  const char *stop = end ? end : buffer->end;
  if (stop < buffer->begin || stop > buffer->end || *stop != '\0')
    internalError(FatalInternal);
  if (begin && (begin < buffer->begin || begin > stop))
    internalError(FatalInternal);
  std::unique_ptr<Lexer> lexer(
      new Lexer(diagnostics, sourceManager, identifiers, location, buffer->begin, stop));
  lexer->expansionSourceManager_ = &sourceManager;
  lexer->endsInNul_ = true;
  if (begin)
    lexer->current_ = begin;
  return lexer;
}

std::unique_ptr<Lexer> Lexer::createForBuffer(SourceManager &sourceManager, const char *begin,
                                              const char *end, SourceLocation location) {
  if (!begin || !end || end < begin)
    internalError(FatalInternal);
  std::unique_ptr<Lexer> lexer(new Lexer(nullptr, sourceManager, nullptr,
                                         sourceManager.fileLocationOf(location), begin, end));
  lexer->raw = true;
  return lexer;
}

void Lexer::setDirectiveMode(bool flag) {
  if (flag == inDirective_)
    internalError(FatalInternal);
  inDirective_ = flag;
  directiveKeepsWhiteSpace_ = false;
}

void Lexer::setLineAnchor(SourceLocation anchor) {
  lineAnchor_ = anchor;
  lineAnchorCharacter_ = anchor.isValid() ? sourceManager_->characterAt(anchor) : nullptr;
  updatePlainSpan();
}

void Lexer::updatePlainSpan() {
  bool plain = baseLocation_.isFile() && !lineAnchor_.isValid() && !expansionUse_.isValid();
  plainSpan_ = plain ? kChunkSize - baseLocation_.offset : 0;
}

SourceLocation Lexer::anchoredLocationOf(const char *p) {
  if (lineAnchor_.isValid())
    return lineAnchor_.offsetBy(static_cast<int32_t>(p - lineAnchorCharacter_));
  SourceLocation file = baseLocation_.offsetBy(static_cast<int32_t>(p - basePointer_));
  if (!expansionUse_.isValid())
    return file;
  if (!expansionSourceManager_)
    internalError(FatalInternal);
  return expansionSourceManager_->addExpansion(file, expansionUse_);
}

MessageBuilder Lexer::reportAt(const char *p, MessageId id) {
  if (raw || !diagnostics_)
    internalError(FatalInternal);
  return diagnostics_->reportAt(locationOf(p), id);
}

// One source character at p, read through line splices; a splice with blanks
// before its line end is reported once.
Lexer::Char Lexer::readSplicedChar(const char *p) {
  uint32_t size = 0;
  for (LineSplice splice = lineSpliceAt(p, bufferEnd_); splice.length;
       splice = lineSpliceAt(p, bufferEnd_)) {
    if (splice.afterBlanks && reporting() && p >= blankSpliceMark_) {
      reportAt(p, msg::fe::BackslashNewlineSeparatedBySpace);
      blankSpliceMark_ = p + 1;
    }
    size += splice.length;
    p += splice.length;
  }
  return {byteAt(p), size + 1};
}

void Lexer::take(Token &token, const char *&p, Char c) {
  if (c.size > 1)
    token.setFlag(NeedsCleaning);
  p += c.size;
}

const char *Lexer::pastLeadingSplices(const char *start, const char *end) const {
  // Splices in front of the token belong to no token.
  while (uint32_t length = lineSpliceAt(start, bufferEnd_).length)
    start += length;
  if (start >= end)
    internalError(FatalInternal);
  return start;
}

// Every token ends here: kept inline so that a token costs no extra call.
[[gnu::always_inline]] inline const char *Lexer::formToken(Token &token, const char *end,
                                                           unsigned kind) {
  const char *start = current_;
  if (token.hasFlag(NeedsCleaning) && !keepsWhiteSpace()) [[unlikely]]
    start = pastLeadingSplices(start, end);
  token.location = locationOf(start);
  token.length = static_cast<uint32_t>(end - start);
  token.kind = static_cast<uint16_t>(kind);
  current_ = end;
  return start;
}

void Lexer::lex(Token &token) {
  if (endsInNul_ && !raw && !inDirective_ && !keepWhiteSpace)
    lexPlain(token);
  else
    lexGeneral(token, current_, carriedFlags_);
}

// Reads bytes straight from the text, which ends in a NUL. Whatever needs
// more than plain bytes (a backslash, a NUL, a literal, a comment, any byte
// named nowhere below) goes to lexGeneral at the token's first byte, with the
// flags the blanks before it gave.
[[gnu::noinline]] void Lexer::lexPlain(Token &token) {
  const char *p = current_;
  uint8_t flags = carriedFlags_;
  bool startOfLine = atStartOfLine;
  char b = *p;
  // Blanks and line ends all lie below '!', which most tokens follow directly.
  if (static_cast<unsigned char>(b) <= ' ') {
    if (b == ' ' || b == '\t') {
      do
        b = *++p;
      while (b == ' ' || b == '\t');
      flags |= LeadingSpace;
    }
    if (b == '\n' || b == '\r') {
      // CR LF and LF CR end one line; the blanks and line ends after it are
      // taken as skipWhiteSpace takes them.
      char second = p[1];
      p += (second == '\n' || second == '\r') && second != b ? 2 : 1;
      startOfLine = true;
      flags &= uint8_t(~LeadingSpace);
      bool lastWasNewline = true;
      for (;; ++p) {
        b = *p;
        if (b == ' ' || b == '\t') {
          lastWasNewline = false;
        } else if (b == '\r') {
          lastWasNewline = true;
        } else if (b == '\n') {
          flags &= uint8_t(~LeadingSpace);
          lastWasNewline = true;
        } else {
          break;
        }
      }
      if (!lastWasNewline)
        flags |= LeadingSpace;
    }
  }
  if (startOfLine) {
    atStartOfLine = true;
    flags |= StartOfLine;
  }
  // Anchored and expanded locations cost calls, which this path avoids.
  uintptr_t distance = plainDistance(p);
  if (distance >= plainSpan_)
    return lexGeneral(token, p, flags);

  const char *q = p + 1;
  unsigned kind;
  uint8_t charClass = kCharClasses.classes[static_cast<unsigned char>(b)];
  if (charClass & (Letter | Underscore)) {
    lexPlainIdentifier(token, p, flags, plainLocation(distance));
    return;
  }

  if (charClass & Digit) {
    kind = TokenNumericConstant;
  } else {
    // Punctuators: the bytes that maximal munch may look at must be plain.
    // A NUL may be the last byte, with nothing after it to look at.
    if (b == '\0')
      return lexGeneral(token, p, flags);
    char d = *q;
    if (d == '\\')
      return lexGeneral(token, p, flags);
    auto ifNext = [&](char expected, unsigned longer, unsigned shorter) {
      if (d != expected)
        return shorter;
      ++q;
      return longer;
    };
    switch (b) {
    case '!':
      kind = ifNext('=', TokenExclaimEqual, TokenExclaim);
      break;
    case '#':
      kind = ifNext('#', TokenHashHash, TokenHash);
      break;
    case '%':
      kind = ifNext('=', TokenPercentEqual, TokenPercent);
      break;
    case '&':
      kind = ifNext('&', TokenAmpAmp, ifNext('=', TokenAmpEqual, TokenAmp));
      break;
    case '(':
      kind = TokenLParen;
      break;
    case ')':
      kind = TokenRParen;
      break;
    case '*':
      kind = ifNext('=', TokenStarEqual, TokenStar);
      break;
    case '+':
      kind = ifNext('+', TokenPlusPlus, ifNext('=', TokenPlusEqual, TokenPlus));
      break;
    case ',':
      kind = TokenComma;
      break;
    case '-':
      kind = ifNext('-', TokenMinusMinus, ifNext('=', TokenMinusEqual, TokenMinus));
      break;
    case '.':
      if (classOf(d) & Digit) {
        kind = TokenNumericConstant;
        break;
      }
      if (d == '.') {
        if (q[1] == '\\')
          return lexGeneral(token, p, flags);
        if (q[1] == '.') {
          q += 2;
          kind = TokenEllipsis;
          break;
        }
      }
      kind = TokenPeriod;
      break;
    case '/':
      if (d == '/' || d == '*')
        return lexGeneral(token, p, flags);
      kind = ifNext('=', TokenSlashEqual, TokenSlash);
      break;
    case ':':
      kind = ifNext(':', TokenColonColon, TokenColon);
      break;
    case ';':
      kind = TokenSemi;
      break;
    case '<':
    case '>': {
      bool less = b == '<';
      if (d == '=') {
        ++q;
        kind = less ? TokenLessEqual : TokenGreaterEqual;
      } else if (d == b) {
        ++q;
        if (*q == '\\')
          return lexGeneral(token, p, flags);
        if (*q == '=') {
          ++q;
          kind = less ? TokenLessLessEqual : TokenGreaterGreaterEqual;
        } else {
          kind = less ? TokenLessLess : TokenGreaterGreater;
        }
      } else {
        kind = less ? TokenLess : TokenGreater;
      }
      break;
    }
    case '=':
      kind = ifNext('=', TokenEqualEqual, TokenEqual);
      break;
    case '?':
      kind = TokenQuestion;
      break;
    case '[':
      kind = TokenLSquare;
      break;
    case ']':
      kind = TokenRSquare;
      break;
    case '^':
      kind = ifNext('=', TokenCaretEqual, TokenCaret);
      break;
    case '{':
      kind = TokenLBrace;
      break;
    case '|':
      kind = ifNext('=', TokenPipeEqual, ifNext('|', TokenPipePipe, TokenPipe));
      break;
    case '}':
      kind = TokenRBrace;
      break;
    case '~':
      kind = TokenTilde;
      break;
    default:
      return lexGeneral(token, p, flags);
    }
  }

  if (kind == TokenNumericConstant) {
    // A pp-number: name bytes and one period, a sign right after e or E.
    bool sawPeriod = b == '.';
    if (sawPeriod)
      ++q;
    char previous = q[-1];
    for (;; ++q) {
      char c = *q;
      if (kNameHashValues.values[static_cast<unsigned char>(c)]) {
        // a name byte
      } else if (c == '.' && !sawPeriod) {
        sawPeriod = true;
      } else if ((c == '+' || c == '-') && (previous == 'e' || previous == 'E')) {
        // an exponent's sign
      } else {
        break;
      }
      previous = c;
    }
    if (*q == '\\')
      return lexGeneral(token, p, flags);
  }

  token = Token(static_cast<uint16_t>(kind), plainLocation(distance), static_cast<uint32_t>(q - p));
  token.flags = flags;
  current_ = q;
  carriedFlags_ = 0;
  atStartOfLine = false;
}

// No call on the way of a name found in the main table, so that the path of
// every token needs no frame.
[[gnu::always_inline]] inline void
Lexer::lexPlainIdentifier(Token &token, const char *p, uint8_t flags, SourceLocation location) {
  const char *q = p + 1;
  if (!identifiers_)
    return lexGeneral(token, p, flags);
  uint32_t running = kNameHashValues.values[static_cast<unsigned char>(*p)];
  while (uint8_t value = kNameHashValues.values[static_cast<unsigned char>(*q)]) {
    running = running * 33 + value;
    ++q;
  }
  if (*q == '\\')
    return lexGeneral(token, p, flags);
  token = Token(TokenIdentifier, location, static_cast<uint32_t>(q - p));
  token.flags = flags;
  current_ = q;
  carriedFlags_ = 0;
  atStartOfLine = false;
  if (!identifiers_->lookupLog) {
    NameHashTable &main = identifiers_->main;
    int32_t index = main.lookupHashed(p, token.length, nameHashFinish(running), false);
    if (index >= 0) {
      IdentifierInfo *info = identifierOfEntry(main.entryAt(uint32_t(index)));
      if (!info->isExtension) {
        token.data = info;
        token.kind = info->kind;
        return;
      }
    }
  }
  lookupPlainName(token, p, running);
}

// The rest of a name's lookup: logged, beyond the main table, or reported.
[[gnu::noinline]] void Lexer::lookupPlainName(Token &token, const char *name, uint32_t running) {
  IdentifierInfo *info = lookupName(*identifiers_, token, name, token.length, running);
  if (info->isExtension && reporting())
    reportAtToken(token, msg::fe::ExtensionIdentifierUsed);
  token.kind = info->kind;
}

[[gnu::noinline]] void Lexer::lexGeneral(Token &token, const char *from, uint8_t flags) {
  current_ = from;
  token.clear();
  token.flags = flags;
  carriedFlags_ = 0;
  scan(token);
  if (token.kind == TokenWhiteSpace || token.kind == TokenComment)
    carriedFlags_ = token.flags & LeadingSpace;
  else if (token.kind > TokenWhiteSpace)
    atStartOfLine = false;
}

void Lexer::peek(Token &token) {
  const char *savedPosition = current_;
  bool savedStartOfLine = atStartOfLine;
  uint8_t savedCarried = carriedFlags_;
  bool savedMuted = muted_;
  muted_ = true;
  lex(token);
  current_ = savedPosition;
  atStartOfLine = savedStartOfLine;
  carriedFlags_ = savedCarried;
  muted_ = savedMuted;
}

// Inline in lex, its only caller, as are the two commonest kinds of token.
[[gnu::always_inline]] inline void Lexer::scan(Token &token) {
  for (;;) {
    token.clearFlag(NeedsCleaning);
    token.suffix = 0;
    if (atStartOfLine)
      token.setFlag(StartOfLine);

    char first = byteAt(current_);
    if (first == ' ' || first == '\t') {
      const char *p = current_;
      while (byteAt(p) == ' ' || byteAt(p) == '\t')
        ++p;
      token.setFlag(LeadingSpace);
      if (keepsWhiteSpace()) {
        formToken(token, p, TokenWhiteSpace);
        return;
      }
      current_ = p;
    }

    const char *start = current_;
    Char c = readChar(start);
    const char *at = start + c.size - 1; // the character itself, past any splice
    const char *next = start + c.size;
    if (c.size > 1)
      token.setFlag(NeedsCleaning);

    switch (c.value) {
    case '\0':
      if (isEnd(at)) {
        endOfBuffer(token);
        return;
      }
      if (reporting())
        reportAt(at, msg::fe::StrayNullCharacter);
      token.setFlag(LeadingSpace);
      if (skipWhiteSpace(token, next, false))
        return;
      continue;

    case '\t':
    case '\v':
    case '\f':
    case ' ':
      token.setFlag(LeadingSpace);
      if (skipWhiteSpace(token, next, false))
        return;
      continue;

    case '\n':
    case '\r': {
      atStartOfLine = true;
      if (inDirective_) {
        formToken(token, next, TokenEndOfMacro);
        return;
      }
      char second = byteAt(next);
      if (isLineBreakChar(second) && second != c.value)
        ++next;
      token.clearFlag(LeadingSpace);
      if (skipWhiteSpace(token, next, true))
        return;
      continue;
    }

    case '"':
      lexString(token, next);
      return;
    case '\'':
      lexCharConstant(token, next);
      return;

    case '/': {
      Char d = readChar(next);
      if (d.value == '/') {
        take(token, next, d);
        if (lexLineComment(token, next))
          return;
        continue;
      }
      if (d.value == '*') {
        take(token, next, d);
        if (lexBlockComment(token, next))
          return;
        continue;
      }
      if (d.value == '=') {
        take(token, next, d);
        formToken(token, next, TokenSlashEqual);
        return;
      }
      formToken(token, next, TokenSlash);
      return;
    }

    case '.': {
      Char d = readChar(next);
      if (classOf(d.value) & Digit) {
        take(token, next, d);
        lexNumber(token, next, true);
        return;
      }
      lexPunctuator(token, next, c);
      return;
    }

    default:
      break;
    }

    uint8_t charClass = classOf(c.value);
    if (charClass & Digit) {
      lexNumber(token, next, false);
      return;
    }
    if (charClass & (Letter | Underscore)) {
      lexIdentifier(token, next);
      return;
    }
    if (static_cast<unsigned char>(c.value) >= 0x80) {
      if (reporting())
        reportAt(at, msg::fe::StrayUnicodeCharacter);
      const char *after = at;
      bool ok = true;
      decodeUtf8(after, ok);
      if (!ok || after <= at || after > bufferEnd_)
        after = at + 1;
      token.setFlag(LeadingSpace);
      if (skipWhiteSpace(token, after, false))
        return;
      continue;
    }
    lexPunctuator(token, next, c);
    return;
  }
}

// Steps over blanks from `from`; the kept form returns the run from the token
// start as white space. `lastWasNewline` says whether the byte before `from`
// ended a line.
bool Lexer::skipWhiteSpace(Token &token, const char *from, bool lastWasNewline) {
  const char *p = from;
  for (;; ++p) {
    char b = byteAt(p);
    if (b == ' ' || b == '\t') {
      lastWasNewline = false;
    } else if (b == '\r' && !inDirective_) {
      atStartOfLine = true;
      lastWasNewline = true;
    } else if (b == '\n' && !inDirective_) {
      token.clearFlag(LeadingSpace);
      atStartOfLine = true;
      lastWasNewline = true;
    } else {
      break;
    }
  }
  if (!lastWasNewline)
    token.setFlag(LeadingSpace);
  if (keepsWhiteSpace()) {
    formToken(token, p, TokenWhiteSpace);
    return true;
  }
  current_ = p;
  return false;
}

void Lexer::endOfBuffer(Token &token) {
  current_ = bufferEnd_;
  token.location = locationOf(bufferEnd_);
  token.length = 0;
  if (inDirective_) {
    token.kind = TokenEndOfMacro;
    return;
  }
  if (reporting() && bufferEnd_ > bufferStart_ && !isLineBreakChar(bufferEnd_[-1]))
    reportAt(bufferEnd_, msg::fe::NoNewlineAtEndOfFile);
  token.kind = TokenEndOfFile;
}

// Ends before the first line end that a backslash does not continue. Returns
// whether the comment was handed out as a token.
bool Lexer::lexLineComment(Token &token, const char *p) {
  for (;; ++p) {
    char b = byteAt(p);
    if (b == '\0')
      break;
    if (!isLineBreakChar(b))
      continue;
    if (p[-1] == '\\')
      continue;
    if (isLineBreakChar(p[-1]) && p[-1] != b && p[-2] == '\\')
      continue;
    break;
  }
  if (keepComments) {
    formToken(token, p, TokenComment);
    return true;
  }
  current_ = p;
  return false;
}

// Scans raw bytes for the closing star and slash; the opening star does not
// count, so slash, star, slash stays open.
bool Lexer::lexBlockComment(Token &token, const char *p) {
  const char *afterOpening = p;
  for (;; ++p) {
    char b = byteAt(p);
    if (b == '\0') {
      if (reporting()) {
        const char *slash = current_;
        while (*slash != '/')
          ++slash;
        reportAt(slash, msg::fe::UnterminatedBlockComment);
      }
      break;
    }
    if (b == '/' && p > afterOpening && p[-1] == '*') {
      ++p;
      break;
    }
  }
  token.setFlag(LeadingSpace);
  if (keepComments) {
    formToken(token, p, TokenComment);
    return true;
  }
  current_ = p;
  return false;
}

// A pp-number: letters, digits, underscores and one period, with a sign
// allowed right after an e or E.
void Lexer::lexNumber(Token &token, const char *p, bool sawPeriod) {
  char previous = p[-1];
  for (;;) {
    Char c = readChar(p);
    if (isNameChar(c.value)) {
      // nothing more to check
    } else if (c.value == '.' && !sawPeriod) {
      sawPeriod = true;
    } else if ((c.value == '+' || c.value == '-') && (previous == 'e' || previous == 'E')) {
      // an exponent's sign
    } else {
      break;
    }
    previous = c.value;
    take(token, p, c);
  }
  formToken(token, p, TokenNumericConstant);
}

// The name is hashed as it is scanned, so the tables never read it again
// just to hash it.
[[gnu::always_inline]] inline void Lexer::lexIdentifier(Token &token, const char *p) {
  uint32_t running = nameHashStep(0, p[-1]);
  for (;;) {
    auto byte = static_cast<unsigned char>(byteAt(p));
    if (uint8_t value = kNameHashValues.values[byte]) {
      running = running * 33 + value;
      ++p;
      continue;
    }
    if (byte != '\\')
      break;
    Char c = readSplicedChar(p);
    if (!isNameChar(c.value))
      break;
    running = nameHashStep(running, c.value);
    take(token, p, c);
  }
  const char *first = formToken(token, p, TokenIdentifier);
  if (raw)
    return;
  if (!identifiers_)
    internalError(FatalInternal);
  IdentifierInfo *info;
  if (token.hasFlag(NeedsCleaning)) {
    lookupIdentifier(*identifiers_, token, first);
    info = token.identifier();
  } else if (identifiers_->lookupLog) {
    info = lookupName(*identifiers_, token, first, token.length, running);
  } else {
    // Most names are in the main table already: found here without a call.
    NameHashTable &main = identifiers_->main;
    int32_t index = main.lookupHashed(first, token.length, nameHashFinish(running), false);
    if (index >= 0) {
      info = identifierOfEntry(main.entryAt(uint32_t(index)));
      token.setIdentifier(info);
    } else {
      info = lookupNameBeyondMain(*identifiers_, token, first, token.length, running);
    }
  }
  if (info->isExtension && reporting())
    reportAtToken(token, msg::fe::ExtensionIdentifierUsed);
  if (!inDirective_)
    token.kind = info->kind;
}

void Lexer::lookupIdentifier(Token &token, const char *text) {
  if (!identifiers_)
    internalError(FatalInternal);
  lookupIdentifier(*identifiers_, token, text);
}

void Lexer::lookupIdentifier(IdentifierTables &identifiers, Token &token, const char *text) {
  if (token.kind != TokenIdentifier || token.data || !text || token.length == 0)
    internalError(FatalInternal);
  const char *name = text;
  uint32_t length = token.length;
  CharBuffer cleaned;
  if (token.hasFlag(NeedsCleaning)) {
    cleaned.resize(size_t(length) + 1);
    length = copyWithoutSplices(text, token.length, cleaned.data());
    name = cleaned.data();
  }
  uint32_t running = 0;
  for (uint32_t i = 0; i < length; ++i)
    running = nameHashStep(running, name[i]);
  lookupName(identifiers, token, name, length, running);
}

IdentifierInfo *Lexer::lookupName(IdentifierTables &identifiers, Token &token, const char *name,
                                  uint32_t length, uint32_t running) {
  uint32_t hash = nameHashFinish(running);
  if (identifiers.lookupLog)
    identifiers.lookupLog->emplace_back(name, length);
  // Most names are in the main table already.
  int32_t index = identifiers.main.lookupHashed(name, length, hash, false);
  if (index >= 0) {
    IdentifierInfo *info = identifierOfEntry(identifiers.main.entryAt(uint32_t(index)));
    token.setIdentifier(info);
    return info;
  }
  return lookupNameBeyondMain(identifiers, token, name, length, running);
}

IdentifierInfo *Lexer::lookupNameBeyondMain(IdentifierTables &identifiers, Token &token,
                                            const char *name, uint32_t length, uint32_t running) {
  uint32_t hash = nameHashFinish(running);
  char last = name[length - 1];
  if (isSizeDigit(last)) {
    uint32_t prefix = nameHashUnstep(running, last);
    if (length >= 4 && name[length - 2] == 'x' && isSizeDigit(name[length - 3])) {
      prefix = nameHashUnstep(nameHashUnstep(prefix, 'x'), name[length - 3]);
      IdentifierInfo *base = findSuffixBase(identifiers, name, length - 3, nameHashFinish(prefix));
      if (base && (keywordFlags(base->kind) & KeywordMatrixSuffix)) {
        token.setIdentifier(base);
        token.setMatrixSuffix(unsigned(last - '0'), unsigned(name[length - 3] - '0'));
        return base;
      }
    } else {
      IdentifierInfo *base = findSuffixBase(identifiers, name, length - 1, nameHashFinish(prefix));
      if (base && (keywordFlags(base->kind) & KeywordVectorSuffix)) {
        token.setIdentifier(base);
        token.setVectorSuffix(unsigned(last - '0'));
        return base;
      }
    }
  }

  IdentifierInfo *info = findInTable(identifiers.folded, name, length, hash);
  if (!info)
    info = getIdentifier(identifiers.main, name, name + length, hash);
  token.setIdentifier(info);
  return info;
}

void Lexer::lexCharConstant(Token &token, const char *p) {
  const char *quote = p - 1;
  Char c = readChar(p);
  if (c.value == '\'') {
    take(token, p, c);
    formToken(token, p, TokenUnknown);
    if (reporting())
      reportAt(quote, msg::fe::EmptyCharConstant);
    return;
  }

  auto endsLine = [this](const char *q, Char ch) {
    return isLineBreakChar(ch.value) || (ch.value == '\0' && isEnd(q + ch.size - 1));
  };
  // Takes the character after a backslash, unless the line or text ends.
  auto takeEscaped = [&](const char *&q) {
    Char escaped = readChar(q);
    if (!endsLine(q, escaped))
      take(token, q, escaped);
  };

  // The common case: one character, or one escape, and the closing quote.
  if (!endsLine(p, c)) {
    take(token, p, c);
    if (c.value == '\\')
      takeEscaped(p);
    Char close = readChar(p);
    if (close.value == '\'') {
      take(token, p, close);
      formToken(token, p, TokenCharConstant);
      return;
    }
  }

  for (;;) {
    c = readChar(p);
    if (c.value == '\'') {
      take(token, p, c);
      formToken(token, p, TokenCharConstant);
      return;
    }
    if (endsLine(p, c)) {
      formToken(token, p, TokenUnknown);
      if (reporting())
        reportAt(quote, msg::fe::MissingTerminatingSingleQuote);
      return;
    }
    if (c.value == '\0' && reporting())
      reportAt(p + c.size - 1, msg::fe::NullCharacterInCharConstant);
    take(token, p, c);
    if (c.value == '\\')
      takeEscaped(p);
  }
}

void Lexer::lexString(Token &token, const char *p) {
  const char *quote = p - 1;
  for (;;) {
    Char c = readChar(p);
    const char *at = p + c.size - 1;
    if (c.value == '"') {
      take(token, p, c);
      break;
    }
    if (isLineBreakChar(c.value) || (c.value == '\0' && isEnd(at))) {
      formToken(token, p, TokenUnknown);
      if (reporting())
        reportAt(quote, msg::fe::MissingTerminatingDoubleQuote);
      return;
    }
    if (c.value == '\0' && reporting())
      reportAt(at, msg::fe::NullCharacterInString);
    take(token, p, c);
    if (c.value == '\\') {
      Char escaped = readChar(p);
      if (!isLineBreakChar(escaped.value) &&
          !(escaped.value == '\0' && isEnd(p + escaped.size - 1)))
        take(token, p, escaped);
    }
  }
  formToken(token, p, TokenStringLiteral);
  token.setLiteralText(quote);
}

// Maximal munch over the punctuators; `p` is past the first character.
[[gnu::always_inline]] inline void Lexer::lexPunctuator(Token &token, const char *p, Char first) {
  // Takes the next character when it is `expected`.
  auto accept = [&](char expected) __attribute__((always_inline)) {
    Char c = readChar(p);
    if (c.value != expected)
      return false;
    take(token, p, c);
    return true;
  };

  unsigned kind = TokenUnknown;
  switch (first.value) {
  case '!':
    kind = accept('=') ? TokenExclaimEqual : TokenExclaim;
    break;
  case '#':
    kind = accept('#') ? TokenHashHash : TokenHash;
    break;
  case '%':
    kind = accept('=') ? TokenPercentEqual : TokenPercent;
    break;
  case '&':
    kind = accept('&') ? TokenAmpAmp : accept('=') ? TokenAmpEqual : TokenAmp;
    break;
  case '(':
    kind = TokenLParen;
    break;
  case ')':
    kind = TokenRParen;
    break;
  case '*':
    kind = accept('=') ? TokenStarEqual : TokenStar;
    break;
  case '+':
    kind = accept('+') ? TokenPlusPlus : accept('=') ? TokenPlusEqual : TokenPlus;
    break;
  case ',':
    kind = TokenComma;
    break;
  case '-':
    kind = accept('-') ? TokenMinusMinus : accept('=') ? TokenMinusEqual : TokenMinus;
    break;
  case '.': {
    // Two periods are two tokens: the second is taken only with a third.
    Char second = readChar(p);
    Char third = readChar(p + second.size);
    if (second.value == '.' && third.value == '.') {
      take(token, p, second);
      take(token, p, third);
      kind = TokenEllipsis;
    } else {
      kind = TokenPeriod;
    }
    break;
  }
  case ':':
    kind = accept(':') ? TokenColonColon : TokenColon;
    break;
  case ';':
    kind = TokenSemi;
    break;
  case '<':
    if (accept('='))
      kind = TokenLessEqual;
    else if (accept('<'))
      kind = accept('=') ? TokenLessLessEqual : TokenLessLess;
    else
      kind = TokenLess;
    break;
  case '=':
    kind = accept('=') ? TokenEqualEqual : TokenEqual;
    break;
  case '>':
    if (accept('='))
      kind = TokenGreaterEqual;
    else if (accept('>'))
      kind = accept('=') ? TokenGreaterGreaterEqual : TokenGreaterGreater;
    else
      kind = TokenGreater;
    break;
  case '?':
    kind = TokenQuestion;
    break;
  case '[':
    kind = TokenLSquare;
    break;
  case ']':
    kind = TokenRSquare;
    break;
  case '^':
    kind = accept('=') ? TokenCaretEqual : TokenCaret;
    break;
  case '{':
    kind = TokenLBrace;
    break;
  case '|':
    kind = accept('=') ? TokenPipeEqual : accept('|') ? TokenPipePipe : TokenPipe;
    break;
  case '}':
    kind = TokenRBrace;
    break;
  case '~':
    kind = TokenTilde;
    break;
  default:
    // A backslash that splices nothing, '$', '@', '`', control characters
    // and DEL stand alone, without a message.
    break;
  }
  formToken(token, p, kind);
}

void Lexer::readRestOfLine(Token &token) {
  if (!inDirective_)
    internalError(FatalInternal);
  token.clear();
  const char *p = current_;
  const char *terminator;
  for (;;) {
    Char c = readChar(p);
    const char *at = p + c.size - 1;
    if (c.size > 1)
      token.setFlag(NeedsCleaning);
    if (isLineBreakChar(c.value) || (c.value == '\0' && isEnd(at))) {
      terminator = at;
      break;
    }
    p += c.size;
  }
  token.kind = TokenUnknown;
  token.location = locationOf(current_);
  token.length = static_cast<uint32_t>(terminator + 1 - current_);
  current_ = terminator;
}

// ---- Excluded groups ------------------------------------------------------------
//
// These follow the token rules above only as far as they decide where a line
// starts: the same splices, the same ends of comments and literals (stray
// NULs included), and nothing else of the tokens between.

namespace {

struct LineScanStops {
  bool stops[256];
  constexpr LineScanStops() : stops() {
    for (unsigned char c : {'\n', '\r', '"', '\'', '/', '\\', '\0'})
      stops[c] = true;
  }
};

constexpr LineScanStops kLineScanStops;

} // namespace

// `p` is past the opening quote; an unterminated literal ends at its line end.
const char *Lexer::pastLiteral(const char *p, char quote) {
  for (;;) {
    Char c = readChar(p);
    if (c.value == quote)
      return p + c.size;
    if (isLineBreakChar(c.value) || (c.value == '\0' && isEnd(p + c.size - 1)))
      return p;
    p += c.size;
    if (c.value == '\\') {
      Char escaped = readChar(p);
      if (!isLineBreakChar(escaped.value) &&
          !(escaped.value == '\0' && isEnd(p + escaped.size - 1)))
        p += escaped.size;
    }
  }
}

const char *Lexer::pastBlockComment(const char *p) const {
  const char *afterOpening = p;
  for (;; ++p) {
    char b = byteAt(p);
    if (b == '\0')
      return p;
    if (b == '/' && p > afterOpening && p[-1] == '*')
      return p + 1;
  }
}

const char *Lexer::pastLineComment(const char *p) const {
  for (;; ++p) {
    char b = byteAt(p);
    if (b == '\0')
      return p;
    if (!isLineBreakChar(b) || p[-1] == '\\')
      continue;
    if (isLineBreakChar(p[-1]) && p[-1] != b && p[-2] == '\\')
      continue;
    return p;
  }
}

void Lexer::skipToDirectiveLine() {
  // Reporting lexers would have to see every token.
  if (!raw || inDirective_)
    internalError(FatalInternal);
  const char *p = current_;
  // The last place where lexing may start again: between two tokens.
  const char *resume = current_;
  bool resumeAtLineStart = atStartOfLine;
  bool lineStart = atStartOfLine;
  for (;;) {
    char c = byteAt(p);
    switch (c) {
    case '\n':
    case '\r':
      ++p;
      lineStart = true;
      resume = p;
      resumeAtLineStart = true;
      continue;
    case ' ':
    case '\t':
    case '\v':
    case '\f':
      ++p;
      continue;
    case '\0':
      if (isEnd(p))
        break;
      ++p;
      continue;
    case '#':
      if (lineStart)
        break;
      lineStart = false;
      ++p;
      continue;
    case '\\':
      if (uint32_t length = lineSpliceAt(p, bufferEnd_).length)
        p += length;
      else
        lineStart = false, ++p;
      continue;
    case '"':
    case '\'':
      p = pastLiteral(p + 1, c);
      lineStart = false;
      continue;
    case '/': {
      Char d = readChar(p + 1);
      if (d.value == '*')
        p = pastBlockComment(p + 1 + d.size);
      else if (d.value == '/')
        p = pastLineComment(p + 1 + d.size);
      else
        lineStart = false, ++p;
      continue;
    }
    default:
      // Bytes of stray non-ASCII characters separate tokens as blanks do.
      if (static_cast<unsigned char>(c) >= 0x80) {
        ++p;
        continue;
      }
      // The rest of a line that has begun matters only where a literal, a
      // comment, a splice or the line itself may start or end.
      ++p;
      while (!kLineScanStops.stops[static_cast<unsigned char>(*p)])
        ++p;
      lineStart = false;
      continue;
    }
    break;
  }
  current_ = resume;
  atStartOfLine = resumeAtLineStart;
}

void Lexer::resumeAtLineStart(const char *p) {
  if (!raw || inDirective_ || p < current_ || p > bufferEnd_)
    internalError(FatalInternal);
  current_ = p;
  atStartOfLine = true;
  carriedFlags_ = 0;
}

} // namespace shadelint
