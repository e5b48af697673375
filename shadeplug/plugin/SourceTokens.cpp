#include "plugin/SourceTokens.h"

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

// Longest first, so that the first match is the longest.
const char *const kPunctuators[] = {
    "...", "<<=", ">>=", "->", "++", "--", "<<", ">>", "<=", ">=", "==", "!=",
    "&&",  "||",  "*=",  "/=", "%=", "+=", "-=", "&=", "^=", "|=", "##", "::",
};

bool isIdentifierByte(char c) {
  unsigned char byte = static_cast<unsigned char>(c);
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '$' || byte >= 0x80;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isLineBreak(char c) { return c == '\n' || c == '\r'; }
bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f'; }

// Reads a text one token at a time, through its line continuations.
class Scanner {
public:
  explicit Scanner(std::string_view text) : m_Text(text) {}

  // The next token in `token`; false at the end of the text.
  bool next(std::string &token) {
    token.clear();
    for (;;) {
      m_At = skipContinuations(m_At);
      if (m_At >= m_Text.size()) {
        if (!m_InDirective)
          return false;
        m_InDirective = false;
        directiveEnd(token);
        return true;
      }
      char c = m_Text[m_At];
      if (isLineBreak(c)) {
        m_At = afterLineBreak(m_At);
        m_LineStart = true;
        if (m_InDirective) {
          m_InDirective = false;
          directiveEnd(token);
          return true;
        }
      } else if (isBlank(c)) {
        ++m_At;
      } else if (c == '/' && charAt(nextPosition(m_At)) == '/') {
        skipLineComment();
      } else if (c == '/' && charAt(nextPosition(m_At)) == '*') {
        skipBlockComment();
      } else if (c == '#' && m_LineStart) {
        ++m_At;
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
  size_t skipContinuations(size_t at) const {
    while (size_t length = continuationLength(m_Text, at))
      at += length;
    return at;
  }
  char charAt(size_t at) const { return at < m_Text.size() ? m_Text[at] : '\0'; }
  // Where the character after the one at `at` stands.
  size_t nextPosition(size_t at) const { return skipContinuations(at + 1); }
  bool atEnd() const { return skipContinuations(m_At) >= m_Text.size(); }
  char current() const { return charAt(skipContinuations(m_At)); }

  void take(std::string &token) {
    m_At = skipContinuations(m_At);
    token += m_Text[m_At++];
  }

  size_t afterLineBreak(size_t at) const {
    char first = m_Text[at++];
    // CR LF and LF CR are one line break.
    if (at < m_Text.size() && isLineBreak(m_Text[at]) && m_Text[at] != first)
      ++at;
    return at;
  }

  // Up to, not including, the line break that ends it.
  void skipLineComment() {
    while (!atEnd() && !isLineBreak(current()))
      m_At = skipContinuations(m_At) + 1;
  }

  void skipBlockComment() {
    m_At = nextPosition(skipContinuations(m_At)) + 1;
    for (;;) {
      m_At = skipContinuations(m_At);
      if (m_At >= m_Text.size())
        return;
      char c = m_Text[m_At++];
      if (c == '*' && current() == '/') {
        m_At = skipContinuations(m_At) + 1;
        return;
      }
    }
  }

  void readToken(std::string &token) {
    char c = current();
    if (isDigit(c) || (c == '.' && isDigit(charAt(nextPosition(skipContinuations(m_At)))))) {
      // A preprocessing number: exponents take their sign along.
      take(token);
      while (!atEnd()) {
        char d = current();
        if ((d == '+' || d == '-') && std::strchr("eEpP", token.back()))
          take(token);
        else if (isIdentifierByte(d) || d == '.')
          take(token);
        else
          break;
      }
    } else if (isIdentifierByte(c)) {
      while (!atEnd() && isIdentifierByte(current()))
        take(token);
    } else if (c == '"' || c == '\'') {
      take(token);
      while (!atEnd() && current() != c && !isLineBreak(current())) {
        bool escape = current() == '\\';
        take(token);
        if (escape && !atEnd() && !isLineBreak(current()))
          take(token);
      }
      if (!atEnd() && current() == c)
        take(token);
    } else {
      readPunctuator(token);
    }
  }

  void readPunctuator(std::string &token) {
    char ahead[3];
    size_t at = skipContinuations(m_At);
    for (char &a : ahead) {
      a = charAt(at);
      at = nextPosition(at);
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
  while (end < text.size() && isBlank(text[end]))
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
