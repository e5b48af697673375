#pragma once

// Mutates Cg source at the level of its tokens and statements, so that most
// mutants still get through the front end and reach the pipeline: a literal
// replaced, a type changed among float, half, fixed and int (and their vector
// and matrix forms), an identifier swapped for another of the text, an
// operator or a swizzle changed, a value passed through a built-in function,
// a statement duplicated, deleted, swapped, copied or wrapped in a block or a
// loop, an if, for or while statement duplicated or deleted. Byte-level
// mutation stays the fuzzer's business: the caller falls back to it for part
// of its inputs, so that the front end's error paths are fuzzed as well.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace shadelint::fuzz {

class CgMutator {
public:
  enum Operation {
    ReplaceNumber,
    ChangeType,
    SwapIdentifier,
    ChangeOperator,
    ChangeSwizzle,
    WrapInCall,
    EditStatement, // duplicate or delete
    MoveStatement, // copy, move or swap
    WrapStatement,
    EditControl, // duplicate or delete an if, for or while
    OperationCount
  };

  explicit CgMutator(unsigned seed) : random_(scramble(seed)) {}

  // One operation, for tests; false when nothing in the text fits it.
  bool apply(Operation operation, std::string &text) {
    text_ = &text;
    return applyOperation(operation);
  }

  // Mutates `text` in place and keeps it within `maxSize` bytes; false when
  // no mutation applied (the text is then unchanged).
  bool mutate(std::string &text, size_t maxSize) {
    text_ = &text;
    for (unsigned attempt = 0; attempt < 8; ++attempt) {
      std::string before = text;
      if (applyOne() && text.size() <= maxSize && text != before)
        return true;
      text = std::move(before);
    }
    return false;
  }

private:
  enum Kind { Identifier, Number, Punctuator, Directive };
  struct Token {
    size_t begin, end;
    Kind kind;
    int depth; // brace depth before the token
  };
  // Tokens [first, last) of one statement, its terminator included.
  struct Range {
    size_t first, last;
  };

  std::minstd_rand random_;
  std::string *text_ = nullptr;
  std::vector<Token> tokens_;

  // Near seeds would start the generator on near values, and so draw the
  // same first choices.
  static uint32_t scramble(uint32_t seed) {
    seed = (seed ^ (seed >> 16)) * 0x45d9f3bu;
    seed = (seed ^ (seed >> 16)) * 0x45d9f3bu;
    return seed ^ (seed >> 16);
  }
  unsigned below(size_t n) { return n ? unsigned(random_() % n) : 0; }
  template <typename T, size_t N> const T &oneOf(const T (&items)[N]) { return items[below(N)]; }

  std::string_view spelling(size_t index) const {
    const Token &token = tokens_[index];
    return std::string_view(*text_).substr(token.begin, token.end - token.begin);
  }
  bool is(size_t index, std::string_view text) const {
    return index < tokens_.size() && spelling(index) == text;
  }

  static bool identifierStart(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
  }
  static bool digit(char c) { return c >= '0' && c <= '9'; }

  // Tokens of the text; comments, blanks and string literals are skipped,
  // a preprocessor line is one token.
  void split() {
    const std::string &text = *text_;
    tokens_.clear();
    int depth = 0;
    bool lineStart = true;
    size_t i = 0;
    while (i < text.size()) {
      char c = text[i];
      if (c == '\n') {
        lineStart = true;
        ++i;
        continue;
      }
      if (c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v') {
        ++i;
        continue;
      }
      if (c == '/' && i + 1 < text.size() && text[i + 1] == '/') {
        i = std::min(text.find('\n', i), text.size());
        continue;
      }
      if (c == '/' && i + 1 < text.size() && text[i + 1] == '*') {
        size_t close = text.find("*/", i + 2);
        i = close == std::string::npos ? text.size() : close + 2;
        continue;
      }
      size_t begin = i;
      Kind kind = Punctuator;
      if (c == '#' && lineStart) {
        while (i < text.size() && (text[i] != '\n' || text[i - 1] == '\\'))
          ++i;
        kind = Directive;
      } else if (c == '"') {
        size_t close = text.find('"', i + 1);
        i = close == std::string::npos ? text.size() : close + 1;
        lineStart = false;
        continue;
      } else if (identifierStart(c)) {
        while (i < text.size() && (identifierStart(text[i]) || digit(text[i])))
          ++i;
        kind = Identifier;
      } else if (digit(c) || (c == '.' && i + 1 < text.size() && digit(text[i + 1]))) {
        while (i < text.size() &&
               (identifierStart(text[i]) || digit(text[i]) || text[i] == '.' ||
                ((text[i] == '+' || text[i] == '-') && (text[i - 1] == 'e' || text[i - 1] == 'E'))))
          ++i;
        kind = Number;
      } else {
        static const char *const kLong[] = {
            "<<=", ">>=", "++", "--", "<<", ">>", "<=", ">=", "==", "!=", "&&",
            "||",  "+=",  "-=", "*=", "/=", "%=", "&=", "|=", "^=", "::"};
        i += 1;
        for (const char *candidate : kLong)
          if (text.compare(begin, std::char_traits<char>::length(candidate), candidate) == 0) {
            i = begin + std::char_traits<char>::length(candidate);
            break;
          }
      }
      lineStart = false;
      if (c == '}')
        --depth;
      tokens_.push_back({begin, i, kind, depth});
      if (c == '{')
        ++depth;
    }
  }

  void replaceToken(size_t index, std::string_view with) {
    const Token &token = tokens_[index];
    text_->replace(token.begin, token.end - token.begin, with);
  }
  std::string textOf(Range range) const {
    return text_->substr(tokens_[range.first].begin,
                         tokens_[range.last - 1].end - tokens_[range.first].begin);
  }
  bool applyOne() {
    // Type changes and built-in calls twice as often as the others.
    static const Operation kDraws[] = {ReplaceNumber,  ChangeType,    ChangeType,    SwapIdentifier,
                                       ChangeOperator, ChangeSwizzle, WrapInCall,    WrapInCall,
                                       EditStatement,  MoveStatement, WrapStatement, EditControl};
    return applyOperation(oneOf(kDraws));
  }
  bool applyOperation(Operation operation) {
    split();
    if (tokens_.empty())
      return false;
    switch (operation) {
    case ReplaceNumber:
      return replaceNumber();
    case ChangeType:
      return changeType();
    case SwapIdentifier:
      return swapIdentifier();
    case ChangeOperator:
      return changeOperator();
    case ChangeSwizzle:
      return changeSwizzle();
    case WrapInCall:
      return wrapInCall();
    case EditStatement:
      return duplicateOrDeleteStatement();
    case MoveStatement:
      return moveStatement();
    case WrapStatement:
      return wrapStatement();
    case EditControl:
      return duplicateOrDeleteControl();
    case OperationCount:
      break;
    }
    return false;
  }

  // Indices of the tokens of a kind that satisfy `fits`.
  template <typename Fits> std::vector<size_t> find(Kind kind, Fits fits) const {
    std::vector<size_t> found;
    for (size_t i = 0; i < tokens_.size(); ++i)
      if (tokens_[i].kind == kind && fits(i))
        found.push_back(i);
    return found;
  }
  template <typename Fits> bool pickToken(Kind kind, Fits fits, size_t &index) {
    std::vector<size_t> found = find(kind, fits);
    if (found.empty())
      return false;
    index = found[below(found.size())];
    return true;
  }

  bool replaceNumber() {
    size_t index;
    if (!pickToken(
            Number, [](size_t) { return true; }, index))
      return false;
    std::string_view old = spelling(index);
    bool real = old.find_first_of(".eE") != std::string_view::npos && old.substr(0, 2) != "0x";
    static const char *const kIntegers[] = {"0", "1", "2", "3", "4", "7", "8", "16", "255", "0x10"};
    static const char *const kReals[] = {"0.0",  "0.5", "1.0",     "2.0",  "0.25", "3.5",
                                         "1e-3", "1e4", "65504.0", "1e30", "0.1h", "1.5f"};
    replaceToken(index, real ? oneOf(kReals) : oneOf(kIntegers));
    return true;
  }

  // "float", "half3", "fixed2x2", ...: the base and the dimensions after it.
  static bool numericType(std::string_view name, std::string_view &base,
                          std::string_view &dimensions) {
    static const char *const kBases[] = {"float", "half", "fixed", "int", "bool"};
    for (const char *candidate : kBases) {
      std::string_view prefix(candidate);
      if (name.substr(0, prefix.size()) != prefix)
        continue;
      std::string_view rest = name.substr(prefix.size());
      bool shaped = rest.empty() || (rest.size() == 1 && rest[0] >= '1' && rest[0] <= '4') ||
                    (rest.size() == 3 && rest[0] >= '1' && rest[0] <= '4' && rest[1] == 'x' &&
                     rest[2] >= '1' && rest[2] <= '4');
      if (shaped) {
        base = prefix;
        dimensions = rest;
        return true;
      }
    }
    return false;
  }

  // Mostly another base with the same shape, which converts implicitly;
  // sometimes another width.
  bool changeType() {
    size_t index;
    std::string_view base, dimensions;
    if (!pickToken(
            Identifier, [&](size_t i) { return numericType(spelling(i), base, dimensions); },
            index))
      return false;
    numericType(spelling(index), base, dimensions);
    static const char *const kBases[] = {"float", "half", "fixed", "float", "half", "int"};
    std::string shape(dimensions);
    if (below(5) == 0 && shape.size() == 1)
      shape = std::string(1, char('1' + below(4)));
    std::string name = std::string(oneOf(kBases)) + shape;
    replaceToken(index, name);
    return true;
  }

  static bool keyword(std::string_view name) {
    static const char *const kWords[] = {
        "if",        "else",      "for",         "while",       "do",        "return",  "break",
        "continue",  "discard",   "struct",      "uniform",     "static",    "const",   "in",
        "out",       "inout",     "true",        "false",       "void",      "typedef", "sampler2D",
        "sampler1D", "sampler3D", "samplerCUBE", "samplerRECT", "technique", "pass",    "compile",
        "vector",    "matrix",    "packed",      "register",    "extern",    "inline",  "sampler"};
    for (const char *word : kWords)
      if (name == word)
        return true;
    std::string_view base, dimensions;
    return numericType(name, base, dimensions);
  }
  // The type a name is declared with in the text ("float4 n =", "in half h :",
  // "VertexOutput o;"), else empty.
  std::string_view declaredType(std::string_view name) const {
    for (size_t i = 1; i + 1 < tokens_.size(); ++i)
      if (tokens_[i].kind == Identifier && spelling(i) == name && declares(i) &&
          (!keyword(spelling(i - 1)) || numeric(spelling(i - 1))))
        return spelling(i - 1);
    return {};
  }
  // Whether token `i` is the name in a declaration of a variable or a
  // parameter (not of a struct member, which is no name on its own).
  bool declares(size_t i) const {
    return tokens_[i].kind == Identifier && tokens_[i - 1].kind == Identifier &&
           declarationEnd(i + 1) && (tokens_[i].depth == 0 || insideFunction(i));
  }
  bool declarationEnd(size_t i) const {
    return is(i, ";") || is(i, "=") || is(i, ",") || is(i, ")") || is(i, ":") || is(i, "[");
  }
  static bool numeric(std::string_view type) {
    std::string_view base, dimensions;
    return numericType(type, base, dimensions) && base != "bool";
  }
  bool plainName(size_t i) const {
    return !keyword(spelling(i)) && !(i > 0 && is(i - 1, ".")) && !is(i + 1, "(") &&
           !(i > 0 && is(i - 1, ":"));
  }

  // A name read in an expression, not declared or written there.
  // With `wholeSelection`, what counts is whether the name's member and
  // swizzle selections as a whole are written.
  bool readName(size_t i, bool wholeSelection = false) const {
    if (tokens_[i].depth == 0 || !plainName(i) ||
        (i > 0 && tokens_[i - 1].kind == Identifier && !is(i - 1, "return")))
      return false;
    if (i + 1 < tokens_.size() && tokens_[i + 1].kind == Identifier)
      return false; // a type
    size_t last = wholeSelection ? selectionEnd(i) : i;
    static const char *const kWrites[] = {"=", "+=", "-=", "*=", "/=", "++", "--"};
    for (const char *write : kWrites)
      if (is(last + 1, write) || (i > 0 && is(i - 1, write) && write[1] == write[0]))
        return false;
    return true;
  }
  // The last token of "name.member.xy".
  size_t selectionEnd(size_t index) const {
    size_t last = index;
    while (last + 2 < tokens_.size() && is(last + 1, ".") && tokens_[last + 2].kind == Identifier)
      last += 2;
    return last;
  }

  // A variable read in the place of another one declared with the same
  // type; now and then any other name of the text.
  bool swapIdentifier() {
    std::vector<size_t> reads = find(Identifier, [&](size_t i) { return readName(i); });
    if (reads.empty())
      return false;
    size_t index = reads[below(reads.size())];
    std::string_view old = spelling(index), type = declaredType(old);
    bool anyType = type.empty() || below(8) == 0;
    std::vector<std::string_view> others;
    for (size_t i = 1; i + 1 < tokens_.size(); ++i)
      if (declares(i) && spelling(i) != old && (anyType || spelling(i - 1) == type) &&
          std::find(others.begin(), others.end(), spelling(i)) == others.end())
        others.push_back(spelling(i));
    if (others.empty())
      return false;
    std::string with(others[below(others.size())]);
    replaceToken(index, with);
    return true;
  }

  bool changeOperator() {
    static const char *const kGroups[][4] = {{"+", "-", "*", "/"},
                                             {"<", ">", "<=", ">="},
                                             {"==", "!=", "<", ">="},
                                             {"&&", "||", "&&", "||"},
                                             {"+=", "-=", "*=", "/="}};
    size_t index;
    unsigned group = 0;
    auto grouped = [&](size_t i) {
      // Angle brackets also close vector<...> and matrix<...>.
      if ((is(i, "<") || is(i, ">")) && (i < 2 || tokens_[i].depth == 0))
        return false;
      // Only binary ones: '-' may be a sign.
      if (i == 0 ||
          !(tokens_[i - 1].kind == Identifier || tokens_[i - 1].kind == Number || is(i - 1, ")") ||
            is(i - 1, "]")) ||
          is(i - 1, "return"))
        return false;
      for (auto &members : kGroups)
        for (const char *member : members)
          if (spelling(i) == member)
            return true;
      return false;
    };
    if (!pickToken(Punctuator, grouped, index))
      return false;
    for (unsigned g = 0; g < std::size(kGroups); ++g)
      for (const char *member : kGroups[g])
        if (spelling(index) == member)
          group = g;
    replaceToken(index, kGroups[group][below(4)]);
    return true;
  }

  static bool swizzle(std::string_view name, std::string_view letters) {
    return !name.empty() && name.size() <= 4 &&
           name.find_first_not_of(letters) == std::string_view::npos;
  }
  // A permutation keeps a write mask free of repeats; a shorter or other
  // selection sometimes changes the type.
  bool changeSwizzle() {
    size_t index;
    auto fits = [&](size_t i) {
      return i > 0 && is(i - 1, ".") &&
             (swizzle(spelling(i), "xyzw") || swizzle(spelling(i), "rgba"));
    };
    if (!pickToken(Identifier, fits, index))
      return false;
    std::string letters(spelling(index));
    if (below(4) == 0) {
      const char *set = swizzle(letters, "xyzw") ? "xyzw" : "rgba";
      for (char &letter : letters)
        letter = set[below(2)];
    } else {
      std::shuffle(letters.begin(), letters.end(), random_);
    }
    replaceToken(index, letters);
    return true;
  }

  // A value read in an expression, passed through a built-in that keeps its
  // type.
  bool wrapInCall() {
    // A numeric variable, or a member or swizzle of any.
    auto read = [&](size_t i) {
      return readName(i, true) && (is(i + 1, ".") || numeric(declaredType(spelling(i))));
    };
    size_t index;
    if (!pickToken(Identifier, read, index))
      return false;
    // A member or swizzle selection goes along with the name.
    size_t last = selectionEnd(index);
    std::string name =
        text_->substr(tokens_[index].begin, tokens_[last].end - tokens_[index].begin);
    static const char *const kCalls[] = {"abs(%)",
                                         "saturate(%)",
                                         "frac(%)",
                                         "sin(%)",
                                         "cos(%)",
                                         "exp2(%)",
                                         "sqrt(abs(%))",
                                         "floor(%)",
                                         "ceil(%)",
                                         "round(%)",
                                         "max(%, %)",
                                         "min(%, 0.5)",
                                         "lerp(%, %, 0.5)",
                                         "clamp(%, 0.0, 1.0)",
                                         "step(0.5, %)",
                                         "smoothstep(0.0, 1.0, %)",
                                         "fmod(%, 2.0)",
                                         "(-%)",
                                         "(% * 2.0)",
                                         "rsqrt(abs(%) + 1.0)",
                                         "log2(abs(%) + 1.0)",
                                         "sign(%)",
                                         "trunc(%)",
                                         "pow(abs(%), 2.0)",
                                         "(% + %)",
                                         "exp(%)",
                                         "tan(%)",
                                         "atan2(%, 1.0)"};
    std::string call = oneOf(kCalls);
    std::string expression;
    for (char c : call)
      expression += c == '%' ? name : std::string(1, c);
    text_->replace(tokens_[index].begin, tokens_[last].end - tokens_[index].begin, expression);
    return true;
  }

  // Statements inside function bodies, ended by ';' outside parentheses.
  std::vector<Range> statements() const {
    std::vector<Range> found;
    int parens = 0;
    size_t start = 0;
    for (size_t i = 0; i < tokens_.size(); ++i) {
      std::string_view s = spelling(i);
      if (s == "(")
        ++parens;
      else if (s == ")")
        --parens;
      if (parens != 0)
        continue;
      if (s == "{" || s == "}" || tokens_[i].kind == Directive) {
        start = i + 1;
        continue;
      }
      if (s == ";") {
        if (tokens_[i].depth >= 1 && start < i && insideFunction(i))
          found.push_back({start, i + 1});
        start = i + 1;
      }
    }
    return found;
  }
  // Whether the token lies in a function's body rather than a struct's.
  bool insideFunction(size_t index) const {
    int depth = tokens_[index].depth;
    for (size_t i = index; i-- > 0;)
      if (is(i, "{") && tokens_[i].depth == depth - 1) {
        if (depth - 1 > 0)
          return true;
        return i > 0 && (is(i - 1, ")") || tokens_[i - 1].kind == Identifier) &&
               !(i > 1 && is(i - 2, "struct")) && !(i > 0 && is(i - 1, "="));
      }
    return false;
  }
  // A declaration starts with a type, a qualifier or two names in a row.
  bool declaration(Range range) const {
    std::string_view first = spelling(range.first);
    std::string_view base, dimensions;
    if (numericType(first, base, dimensions) || first == "const" || first == "static" ||
        first == "sampler2D" || first == "uniform" || first == "vector" || first == "matrix")
      return true;
    return range.first + 1 < range.last && tokens_[range.first].kind == Identifier &&
           tokens_[range.first + 1].kind == Identifier;
  }
  bool pickStatement(Range &range, bool plain) {
    std::vector<Range> found = statements();
    std::vector<Range> fitting;
    for (Range candidate : found)
      if (!plain || (!declaration(candidate) && !is(candidate.first, "return") &&
                     !is(candidate.first, "break") && !is(candidate.first, "continue")))
        fitting.push_back(candidate);
    if (fitting.empty())
      return false;
    range = fitting[below(fitting.size())];
    return true;
  }

  bool duplicateOrDeleteStatement() {
    Range range;
    if (!pickStatement(range, true))
      return false;
    size_t begin = tokens_[range.first].begin, end = tokens_[range.last - 1].end;
    if (below(3) == 0)
      text_->erase(begin, end - begin);
    else
      text_->insert(end, " " + textOf(range));
    return true;
  }

  // A statement copied or moved to another statement's place in the same
  // block, or two statements swapped.
  bool moveStatement() {
    Range from, to;
    if (!pickStatement(from, true) || !pickStatement(to, true))
      return false;
    if (from.first == to.first)
      return false;
    std::string moved = textOf(from), other = textOf(to);
    size_t fromBegin = tokens_[from.first].begin, fromEnd = tokens_[from.last - 1].end;
    size_t toBegin = tokens_[to.first].begin, toEnd = tokens_[to.last - 1].end;
    switch (below(3)) {
    case 0: // copy before the other
      text_->insert(toBegin, moved + " ");
      break;
    case 1: // swap
      if (fromBegin < toBegin) {
        text_->replace(toBegin, toEnd - toBegin, moved);
        text_->replace(fromBegin, fromEnd - fromBegin, other);
      } else {
        text_->replace(fromBegin, fromEnd - fromBegin, other);
        text_->replace(toBegin, toEnd - toBegin, moved);
      }
      break;
    default: // move before the other
      if (fromBegin < toBegin) {
        text_->insert(toBegin, moved + " ");
        text_->erase(fromBegin, fromEnd - fromBegin);
      } else {
        text_->erase(fromBegin, fromEnd - fromBegin);
        text_->insert(toBegin, moved + " ");
      }
    }
    return true;
  }

  // A statement in a block, a branch or a loop of its own; a declaration
  // would go out of scope, so only other statements.
  bool wrapStatement() {
    Range range;
    if (!pickStatement(range, true))
      return false;
    static const char *const kWrappers[] = {
        "{ % }",
        "if (@) { % }",
        "if (@) { % } else { % }",
        "for (int fz = 0; fz < 3; fz++) { % }",
        "for (int fz = 0; fz < 4; ++fz) { if (fz == 2) break; % }",
        "while (false) { % }",
        "do { % } while (false);"};
    std::string statement = textOf(range);
    // The condition compares a numeric value the statement reads.
    std::string condition = below(2) ? "true" : "false";
    for (size_t i = range.first; i < range.last; ++i) {
      std::string_view type = declaredType(spelling(i));
      if (tokens_[i].kind != Identifier || !readName(i) || !numeric(type) || below(3) == 0)
        continue;
      char last = type.back();
      if (last >= '1' && last <= '4' && type[type.size() - 2] == 'x')
        continue; // a matrix
      condition = std::string(spelling(i)) + (last >= '2' && last <= '4' ? ".x" : "") + " > 0.5";
      break;
    }
    std::string wrapped;
    for (const char *c = oneOf(kWrappers); *c; ++c)
      wrapped += *c == '%' ? statement : *c == '@' ? condition : std::string(1, *c);
    size_t begin = tokens_[range.first].begin, end = tokens_[range.last - 1].end;
    text_->replace(begin, end - begin, wrapped);
    return true;
  }

  // The end of the statement starting at token `index` (if, for, while or a
  // plain one): one past its last token.
  size_t statementEnd(size_t index) const {
    if (index >= tokens_.size())
      return index;
    if (is(index, "{"))
      return matching(index) + 1;
    if (is(index, "if") || is(index, "for") || is(index, "while")) {
      if (!is(index + 1, "("))
        return tokens_.size();
      size_t after = statementEnd(matching(index + 1) + 1);
      if (is(index, "if") && is(after, "else"))
        return statementEnd(after + 1);
      return after;
    }
    size_t i = index;
    int parens = 0;
    while (i < tokens_.size()) {
      if (is(i, "("))
        ++parens;
      else if (is(i, ")"))
        --parens;
      else if (parens == 0 && (is(i, ";") || is(i, "{") || is(i, "}")))
        break;
      ++i;
    }
    return is(i, ";") ? i + 1 : tokens_.size();
  }
  // The bracket that closes the one at `index`.
  size_t matching(size_t index) const {
    std::string_view open = spelling(index);
    std::string_view close = open == "(" ? ")" : open == "{" ? "}" : "]";
    int depth = 0;
    for (size_t i = index; i < tokens_.size(); ++i) {
      if (spelling(i) == open)
        ++depth;
      else if (spelling(i) == close && --depth == 0)
        return i;
    }
    return tokens_.size();
  }

  bool duplicateOrDeleteControl() {
    size_t index;
    auto control = [&](size_t i) {
      return tokens_[i].depth >= 1 && (is(i, "if") || is(i, "for") || is(i, "while")) &&
             !(i > 0 && is(i - 1, "else")) && !(i > 0 && is(i - 1, "}") && is(i, "while"));
    };
    if (!pickToken(Identifier, control, index))
      return false;
    size_t end = statementEnd(index);
    if (end > tokens_.size() || end == tokens_.size() || end <= index)
      return false;
    size_t begin = tokens_[index].begin, stop = tokens_[end - 1].end;
    if (below(3) == 0)
      text_->erase(begin, stop - begin);
    else
      text_->insert(stop, "\n" + text_->substr(begin, stop - begin));
    return true;
  }
};

} // namespace shadelint::fuzz
