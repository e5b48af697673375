/*
 * Expands float SIN and COS into arithmetic. runOnBlock passes each one to lowerSinCos, which
 * brings the angle into one period around zero, evaluates two polynomials in the squared angle and
 * combines them. Sine and cosine come from the same two half-angle values, and the opcode decides
 * which takes over the uses. lowerSinCos erases the original, so its caller must not touch it
 * afterwards.
 */
#include "passes/lower/LowerSinCosPass.h"

#include "ir/BasicBlock.h"
#include "ir/BrokenInvariant.h"
#include "ir/ValueUtils.h"
#include "passes/PassFactories.h"

namespace shadelint {

namespace {

// 1 / (2^k k!) in single precision: the Taylor coefficients of sin and cos
// at half the angle.
constexpr float kHalfAngleSeries[12] = {
    1.0f,          0.5f,           0.125f,       0.020833334f,  0.0026041667f,  0.00026041668f,
    2.170139e-05f, 1.5500992e-06f, 9.68812e-08f, 5.382289e-09f, 2.6911445e-10f, 1.2232475e-11f,
};
constexpr float kPi = 3.1415927f;
constexpr float kTwoPi = kPi * 2.0f;
constexpr float kInverseTwoPi = 1.0f / (kPi * 2.0f);

bool isFloatVector(const Type *type) {
  const VectorType *vector = Type::asVector(type);
  return vector && isFloatElement(vector->element());
}

} // namespace

void LowerSinCosPass::lowerSinCos(Instruction *instruction) const {
  if ((instruction->opcode() != OpSin && instruction->opcode() != OpCos) ||
      !isFloatVector(instruction->type()) || !isFloatVector(instruction->operand(0)->type()))
    brokenInvariant("only a float SIN or COS can be lowered", instruction);
  const Type *type = instruction->type();
  auto constant = [&](float x) { return ExprBuilder(double(x), type, instruction); };
  auto coefficient = [&](int k) { return constant(kHalfAngleSeries[k]); };

  // r = X - 2 pi floor(X / (2 pi) + 0.5). The fraction is t - FLR(t), not
  // FRC(t): FRC keeps its operand's sign, which would leave [-pi, pi) for
  // angles below -pi.
  ExprBuilder x(instruction->operand(0), instruction);
  // For X = 3 pi / 2, t is 0.75 + 0.5 = 1.25, the fraction 0.25 and r = 0.25 * 2 pi - pi = -pi /
  // 2, an angle with the same sine and cosine.
  ExprBuilder t = constant(kInverseTwoPi).binary(OpMul, x).binary(OpAdd, constant(0.5f));
  ExprBuilder fraction = t.binary(OpSub, t.unary(OpFlr));
  ExprBuilder r = fraction.binary(OpMul, constant(kTwoPi)).binary(OpAdd, constant(-kPi));
  ExprBuilder r2 = r.binary(OpMul, r);

  // a approximates sin(r/2) / r, c cos(r/2), both in Horner form.
  ExprBuilder a = r;
  ExprBuilder c = r;
  if (shortSeries_) {
    // Entry k of the table belongs to the k-th power of r: odd entries feed a, which has one r
    // divided out, and even ones feed c. The signs alternate, so a begins 0.5 - 0.0208 r2 and c
    // begins 1 - 0.125 r2.
    a = r2.binary(OpMul, coefficient(7).unary(OpNeg)).binary(OpAdd, coefficient(5));
    c = r2.binary(OpMul, coefficient(6).unary(OpNeg)).binary(OpAdd, coefficient(4));
    a = a.binary(OpMul, r2).binary(OpSub, coefficient(3));
    c = c.binary(OpMul, r2).binary(OpSub, coefficient(2));
    a = a.binary(OpMul, r2).binary(OpAdd, coefficient(1));
    c = c.binary(OpMul, r2).binary(OpAdd, coefficient(0));
  } else {
    a = r2.binary(OpMul, coefficient(11).unary(OpNeg)).binary(OpAdd, coefficient(9));
    c = r2.binary(OpMul, coefficient(10).unary(OpNeg)).binary(OpAdd, coefficient(8));
    for (int k = 7; k > 0; k -= 2) {
      // After the seed terms 11 and 9 the loop adds 7, 5, 3 and 1 to a; of these, 7 and 3 are
      // negative, as are 6 and 2 in c.
      bool negated = k == 7 || k == 3;
      ExprBuilder p = negated ? coefficient(k).unary(OpNeg) : coefficient(k);
      a = r2.binary(OpMul, a).binary(OpAdd, p);
      ExprBuilder q = negated ? coefficient(k - 1).unary(OpNeg) : coefficient(k - 1);
      c = r2.binary(OpMul, c).binary(OpAdd, q);
    }
  }

  // sin r = 2 S C and cos r = 1 - 2 S^2 with S = sin(r/2), C = cos(r/2).
  ExprBuilder s = a.binary(OpMul, r);
  ExprBuilder cs = c.binary(OpMul, s);
  ExprBuilder ss = s.binary(OpMul, s);
  ExprBuilder ss2 = ss.binary(OpAdd, ss);
  // For r = -pi / 2, S is about -0.707 and C about 0.707, so the sine is 2 * -0.5 = -1 and the
  // cosine 1 - 2 * 0.5 = 0.
  ExprBuilder sine = cs.binary(OpAdd, cs);
  ExprBuilder cosine = ss2.unary(OpNeg).binary(OpAdd, constant(1.0f));
  instruction->replaceAllUsesWith(instruction->opcode() == OpCos ? cosine.value() : sine.value());
  instruction->parent()->eraseInstruction(instruction);
}

PassResult LowerSinCosPass::runOnBlock(BasicBlock &block) {
  bool changed = false;
  for (Instruction *instruction : block.instructions().erasable()) {
    if (instruction->opcode() == OpSin || instruction->opcode() == OpCos) {
      lowerSinCos(instruction);
      changed = true;
    }
  }
  return changedIf(changed);
}

PassRef createLowerSinCosPass(const PassArguments &arguments) {
  // A first number other than 0 picks the short series; without numbers the long one is used.
  return PassRef(new LowerSinCosPass(!arguments.numbers.empty() && arguments.numbers[0] != 0));
}

} // namespace shadelint
