#include "packing/SourceTokens.h"

#include <cstring>

namespace kld {

namespace {

// The line structure of a directive in tokens: "\n#" at its start, "\n" at
// its end. Appended to the (empty) token a character at a time: GCC 12 sees
// an overlap that is not there in assigning a string_view.
void directiveStart(std::string &token) {
  token += '\n';
  token += '#';
}
void directiveEnd(std::string &token) { token += '\n'; }

bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isNameChar(char c) { return isLetter(c) || isDigit(c) || c == '_'; }
bool isLineBreak(char c) { return c == '\n' || c == '\r'; }
bool isSpliceBlank(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f'; }
// What the checker steps over between tokens on a line: blanks, NULs and the
// bytes of characters beyond ASCII (which it reports and ignores).
bool isIgnored(char c) {
  return isSpliceBlank(c) || c == '\0' || static_cast<unsigned char>(c) >= 0x80;
}

// Reads a text one token at a time as the checker's lexer does: through its
// line splices, with its comments, literals, numbers and punctuators, and a
// directive wherever a '#' is the first token of a line.
class Scanner {
public:
  explicit Scanner(std::string_view text) : m_Text(text) {}

  // The next token in `token`; false at the end of the text.
  bool next(std::string &token) {
    token.clear();
    for (;;) {
      Char c = read(m_At);
      if (c.atEnd) {
        m_At = m_Text.size();
        if (!m_InDirective)
          return false;
        m_InDirective = false;
        directiveEnd(token);
        return true;
      }
      size_t after = m_At + c.size;
      if (isLineBreak(c.value)) {
        m_At = afterLineBreak(after, c.value);
        m_LineStart = true;
        if (m_InDirective) {
          m_InDirective = false;
          directiveEnd(token);
          return true;
        }
      } else if (isIgnored(c.value)) {
        m_At = after;
      } else if (c.value == '/' && read(after).value == '/') {
        skipLineComment(after + read(after).size);
      } else if (c.value == '/' && read(after).value == '*') {
        skipBlockComment(after + read(after).size);
      } else if (c.value == '#' && m_LineStart && !m_InDirective && read(after).value != '#' &&
                 !endsText(after)) {
        m_At = after;
        m_InDirective = true;
        m_LineStart = false;
        directiveStart(token);
        return true;
      } else {
        m_LineStart = false;
        readToken(token);
        return true;
      }
    }
  }

private:
  // One character through the splices in front of it, and the bytes it
  // takes with them; `atEnd` past the last byte.
  struct Char {
    char value;
    size_t size;
    bool atEnd;
  };

  Char read(size_t at) const {
    size_t start = at;
    while (size_t length = continuationLength(m_Text, at))
      at += length;
    if (at >= m_Text.size())
      return {'\0', at - start, true};
    return {m_Text[at], at - start + 1, false};
  }

  // Whether nothing but blanks, line breaks and comments follows `at`: a '#'
  // before the end of the text is no directive.
  bool endsText(size_t at) const {
    Scanner rest(*this);
    rest.m_At = at;
    rest.m_LineStart = false;
    std::string token;
    return !rest.next(token);
  }

  size_t afterLineBreak(size_t at, char first) const {
    // CR LF and LF CR are one line break.
    if (at < m_Text.size() && isLineBreak(m_Text[at]) && m_Text[at] != first)
      ++at;
    return at;
  }

  // Takes the character at the read position into the token, without the
  // splices in front of it.
  Char take(std::string &token) {
    Char c = read(m_At);
    token += c.value;
    m_At += c.size;
    return c;
  }

  // Up to the first line break that a backslash right before it does not
  // continue (blanks between the two end the comment, unlike a splice).
  void skipLineComment(size_t at) {
    for (; at < m_Text.size(); ++at) {
      char b = m_Text[at];
      if (b == '\0')
        break;
      if (!isLineBreak(b))
        continue;
      if (m_Text[at - 1] == '\\')
        continue;
      if (isLineBreak(m_Text[at - 1]) && m_Text[at - 1] != b && at >= 2 && m_Text[at - 2] == '\\')
        continue;
      break;
    }
    m_At = at;
  }

  // Raw bytes up to a '/' after a '*' that is not the opening one; splices
  // change nothing inside. An unterminated comment runs to the end.
  void skipBlockComment(size_t at) {
    size_t afterOpening = at;
    for (; at < m_Text.size(); ++at) {
      char b = m_Text[at];
      if (b == '\0')
        break;
      if (b == '/' && at > afterOpening && m_Text[at - 1] == '*') {
        ++at;
        break;
      }
    }
    m_At = at;
  }

  void readToken(std::string &token) {
    Char first = read(m_At);
    size_t after = m_At + first.size;
    if (isDigit(first.value) || (first.value == '.' && isDigit(read(after).value))) {
      readNumber(token);
    } else if (isLetter(first.value) || first.value == '_') {
      while (!read(m_At).atEnd && isNameChar(read(m_At).value))
        take(token);
    } else if (first.value == '"') {
      readLiteral(token, '"');
    } else if (first.value == '\'') {
      readLiteral(token, '\'');
    } else {
      readPunctuator(token);
    }
  }

  // A pp-number: name characters, one period, and a sign right after an e
  // or E.
  void readNumber(std::string &token) {
    bool sawPeriod = take(token).value == '.';
    for (;;) {
      Char c = read(m_At);
      if (c.atEnd)
        return;
      char previous = token.back();
      if (c.value == '.' && !sawPeriod)
        sawPeriod = true;
      else if (!isNameChar(c.value) &&
               !((c.value == '+' || c.value == '-') && (previous == 'e' || previous == 'E')))
        return;
      take(token);
    }
  }

  // A string literal or character constant; one that meets the end of its
  // line or of the text stops before it.
  void readLiteral(std::string &token, char quote) {
    take(token);
    if (quote == '\'' && read(m_At).value == '\'' && !read(m_At).atEnd) {
      take(token);
      return;
    }
    for (;;) {
      Char c = read(m_At);
      if (c.atEnd || isLineBreak(c.value))
        return;
      take(token);
      if (c.value == quote)
        return;
      if (c.value == '\\') {
        Char escaped = read(m_At);
        if (!escaped.atEnd && !isLineBreak(escaped.value))
          take(token);
      }
    }
  }

  void readPunctuator(std::string &token) {
    // Longest first, so that the first match is the longest; two periods are
    // two tokens, and a character of no punctuator stands alone.
    static const char *const kPunctuators[] = {
        "...", "<<=", ">>=", "++", "--", "<<", ">>", "<=", ">=", "==", "!=", "&&",
        "||",  "*=",  "/=",  "%=", "+=", "-=", "&=", "^=", "|=", "##", "::",
    };
    char ahead[3] = {};
    size_t at = m_At;
    for (char &a : ahead) {
      Char c = read(at);
      if (c.atEnd)
        break;
      a = c.value;
      at += c.size;
    }
    size_t length = 1;
    for (const char *punctuator : kPunctuators) {
      size_t size = std::strlen(punctuator);
      if (std::memcmp(ahead, punctuator, size) == 0) {
        length = size;
        break;
      }
    }
    while (length--)
      take(token);
  }

  std::string_view m_Text;
  size_t m_At = 0;
  bool m_LineStart = true;
  bool m_InDirective = false;
};

} // namespace

size_t continuationLength(std::string_view text, size_t at) {
  if (at >= text.size() || text[at] != '\\')
    return 0;
  size_t end = at + 1;
  while (end < text.size() && isSpliceBlank(text[end]))
    ++end;
  if (end >= text.size() || !isLineBreak(text[end]))
    return 0;
  char first = text[end++];
  if (end < text.size() && isLineBreak(text[end]) && text[end] != first)
    ++end;
  return end - at;
}

std::vector<std::string> sourceTokens(std::string_view text) {
  std::vector<std::string> tokens;
  Scanner scanner(text);
  for (std::string token; scanner.next(token);)
    tokens.push_back(token);
  return tokens;
}

bool sameTokens(std::string_view first, std::string_view second) {
  Scanner one(first);
  Scanner other(second);
  std::string a;
  std::string b;
  for (;;) {
    bool more = one.next(a);
    if (more != other.next(b))
      return false;
    if (!more)
      return true;
    if (a != b)
      return false;
  }
}

} // namespace kld
