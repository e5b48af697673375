#pragma once

#include "diagnostics/SourceLocation.h"
#include "support/FixedInt.h"
#include "support/InlineVector.h"

#include <cstdint>

namespace shadelint {

class Preprocessor;
class SourceManager;
struct Token;

// The text each operand of one #if expression came from. Joining ranges
// across macro uses means walking source lines, and only a message ever shows
// them, so the joins are recorded and worked out, in their original order,
// when a message first asks.
class ConditionRanges {
public:
  explicit ConditionRanges(const SourceManager &sources);
  ConditionRanges(const ConditionRanges &) = delete;
  ConditionRanges &operator=(const ConditionRanges &) = delete;

  uint32_t leaf(SourceRange range);
  // From the first token to the end of the last.
  uint32_t span(const Token &first, const Token &last);
  // `first` joined with what `second` shows on its line.
  uint32_t join(uint32_t first, uint32_t second);
  SourceRange resolve(uint32_t node);

private:
  enum class NodeKind : uint8_t { Resolved, Span, Join };
  struct Node {
    explicit Node(NodeKind nodeKind) : kind(nodeKind) {}

    NodeKind kind;
    uint32_t first = 0;
    uint32_t second = 0;
    SourceRange range;     // Resolved: the range; Span: the first token's
    SourceRange lastToken; // Span only
  };

  uint32_t add(const Node &node);

  const SourceManager &sources_;
  InlineVector<Node, 32> nodes_;
  uint32_t resolvedCount_ = 0; // every node before this one is Resolved
};

// One operand of an #if expression: a 32-bit value that remembers whether it
// is signed, and the text it came from, for highlighting.
struct PPValue {
  static constexpr unsigned kWidth = 32;

  // A fresh operand: signed 0, no text.
  explicit PPValue(ConditionRanges &ranges) : ranges(&ranges) { value.setSigned(kWidth, 0); }

  bool isZero() const { return value.value() == 0; }

  void setRange(SourceRange source) { node = ranges->leaf(source); }
  void setSpan(const Token &first, const Token &last) { node = ranges->span(first, last); }
  // This operand's text joined with `other`.
  void joinRange(SourceRange other) { node = ranges->join(node, ranges->leaf(other)); }
  void joinRange(const PPValue &other) { node = ranges->join(node, other.node); }
  SourceRange range() const { return ranges->resolve(node); }

  FixedInt value;
  ConditionRanges *ranges;
  uint32_t node = 0; // in `ranges`; 0 is no text
};

// How tightly a token binds as a binary operator: 0 ends an operand list
// (end of line, '?', ')'), 1 ':' up to 11 for '*', '/' and '%'; 12 for a
// token that is no operator at all.
unsigned operatorPrecedence(unsigned kind);

// The levels of the evaluator. `token` is the lookahead, which each advances;
// `live` is false in an operand whose value cannot matter (after "0 &&",
// "1 ||", or the branch of "?:" not taken). False means a message has been
// given and the evaluation is abandoned.
bool evaluateUnary(PPValue &value, Token &token, Preprocessor &preprocessor, bool live);
bool evaluateValue(Token &token, PPValue &value, Preprocessor &preprocessor, bool live);
bool evaluatePreprocessorExpression(PPValue &left, unsigned minimumPrecedence, Token &token,
                                    Preprocessor &preprocessor, bool live);
bool evaluateConditional(PPValue &value, Token &token, Preprocessor &preprocessor, bool live);

} // namespace shadelint
