#pragma once

#include "ast/AstType.h"
#include "support/ConstantValue.h"
#include "support/FixedInt.h"

namespace shadelint {

class ExprNode;

// The evaluator's working value: an integer, a real, or "not constant".
class EvaluatedConstant {
public:
  // Not constant.
  EvaluatedConstant();
  static EvaluatedConstant notConstant() { return EvaluatedConstant(); }
  static EvaluatedConstant fromInteger(const FixedInt &value);
  static EvaluatedConstant fromReal(const ConstantValue &value);
  // An unsigned 32-bit 0 or 1, for comparisons and logical operators.
  static EvaluatedConstant fromTruth(bool value);

  bool isInvalid() const { return invalid_; }
  bool isReal() const { return isReal_; }
  // Reading the other form than the one held is internal error 1.
  const FixedInt &integer() const;
  const ConstantValue &real() const;

  // The value converted as a cast to the scalar kind converts it; void gives
  // not constant.
  EvaluatedConstant convertTo(ScalarKind kind) const;

private:
  bool invalid_ = true;
  bool isReal_ = false;
  FixedInt integer_;
  ConstantValue real_;
};

// Evaluates a checked expression at compile time. It reports nothing: the
// caller decides what "not constant" means.
EvaluatedConstant evaluateConstantExpression(const ExprNode *expr);

// What callers of the evaluator receive.
class ConstantExpressionValue {
public:
  ConstantExpressionValue();

  // Fills the value from the expression; false when it is not constant.
  bool evaluate(const ExprNode *expr);

  bool isReal() const { return isReal_; }
  bool isNotConstant() const { return notConstant_; }
  // The integer, or a real truncated toward zero to a signed 32-bit value.
  FixedInt asFixedInt() const;
  // The real, or the integer as a double.
  ConstantValue asConstantValue() const;

private:
  bool isReal_ = false;
  bool notConstant_ = false;
  FixedInt integer_;
  ConstantValue real_;
};

} // namespace shadelint
