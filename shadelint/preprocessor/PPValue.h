#pragma once

#include "diagnostics/SourceLocation.h"
#include "support/FixedInt.h"

namespace shadelint {

class Preprocessor;
struct Token;

// One operand of an #if expression: a 32-bit value that remembers whether it
// is signed, and the text it came from, for highlighting.
struct PPValue {
  static constexpr unsigned kWidth = 32;

  // A fresh operand: signed 0, no text.
  PPValue() { value.setSigned(kWidth, 0); }

  bool isZero() const { return value.value() == 0; }

  FixedInt value;
  SourceRange range;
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
