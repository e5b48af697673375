#include "plugin/SourceTokens.h"

#include <cstring>

namespace kld {

namespace {

constexpr std::string_view kDirectiveStart = "\n#";
constexpr std::string_view kDirectiveEnd = "\n";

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

class Scanner {
public:
  explicit Scanner(std::string_view text) : m_Text(text) {}

  std::vector<std::string_view> tokens() {
    std::vector<std::string_view> tokens;
    bool lineStart = true;
    bool inDirective = false;
    while (m_At < m_Text.size()) {
      char c = m_Text[m_At];
      if (c == '\n') {
        if (inDirective)
          tokens.push_back(kDirectiveEnd);
        inDirective = false;
        lineStart = true;
        ++m_At;
      } else if (c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f') {
        ++m_At;
      } else if (c == '\\' && next(1) == '\n') {
        m_At += 2;
      } else if (c == '\\' && next(1) == '\r' && next(2) == '\n') {
        m_At += 3;
      } else if (c == '/' && next(1) == '/') {
        while (m_At < m_Text.size() && m_Text[m_At] != '\n')
          ++m_At;
      } else if (c == '/' && next(1) == '*') {
        size_t end = m_Text.find("*/", m_At + 2);
        m_At = end == std::string_view::npos ? m_Text.size() : end + 2;
      } else if (c == '#' && lineStart) {
        tokens.push_back(kDirectiveStart);
        inDirective = true;
        lineStart = false;
        ++m_At;
      } else {
        tokens.push_back(token());
        lineStart = false;
      }
    }
    if (inDirective)
      tokens.push_back(kDirectiveEnd);
    return tokens;
  }

private:
  char next(size_t offset) const {
    return m_At + offset < m_Text.size() ? m_Text[m_At + offset] : '\0';
  }

  std::string_view token() {
    size_t start = m_At;
    char c = m_Text[m_At];
    if (isDigit(c) || (c == '.' && isDigit(next(1)))) {
      // A preprocessing number: exponents take their sign along.
      ++m_At;
      while (m_At < m_Text.size()) {
        char d = m_Text[m_At];
        if ((d == '+' || d == '-') && std::strchr("eEpP", m_Text[m_At - 1]))
          ++m_At;
        else if (isIdentifierByte(d) || d == '.')
          ++m_At;
        else
          break;
      }
    } else if (isIdentifierByte(c)) {
      while (m_At < m_Text.size() && isIdentifierByte(m_Text[m_At]))
        ++m_At;
    } else if (c == '"' || c == '\'') {
      ++m_At;
      while (m_At < m_Text.size() && m_Text[m_At] != c && m_Text[m_At] != '\n')
        m_At += m_Text[m_At] == '\\' && m_At + 1 < m_Text.size() ? 2 : 1;
      if (m_At < m_Text.size() && m_Text[m_At] == c)
        ++m_At;
    } else {
      size_t length = 1;
      for (const char *punctuator : kPunctuators) {
        size_t size = std::strlen(punctuator);
        if (m_Text.compare(m_At, size, punctuator) == 0) {
          length = size;
          break;
        }
      }
      m_At += length;
    }
    return m_Text.substr(start, m_At - start);
  }

  std::string_view m_Text;
  size_t m_At = 0;
};

} // namespace

std::vector<std::string_view> sourceTokens(std::string_view text) { return Scanner(text).tokens(); }

bool sameTokens(std::string_view first, std::string_view second) {
  return sourceTokens(first) == sourceTokens(second);
}

} // namespace kld
