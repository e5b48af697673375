#pragma once

#include "passes/matrix/MatrixValue.h"
#include "support/RefCount.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace shadelint {

class Instruction;
class ShuffleInstruction;

enum class MatrixPatternKind : uint32_t { Product = 0, VectorMatrix = 1, MatrixVector = 2 };

// One factor of a product as a matcher collects it.
struct MatrixSlot {
  Ref<MatrixValue> value;
  uint32_t width = 0;
};

// The instructions that can advance a matcher next, so that a block walk
// hands each instruction only to the matchers it may concern.
enum class MatrixTrigger : uint8_t {
  AnyInstruction,
  AnyNonShuffle,
  // A SHUF whose operand 0 is the keyed value.
  ShuffleOperand0,
  // A SHUF selecting component k of each of its n operands in order (key
  // from matrixColumnKey).
  ShuffleColumn,
  // A DOT2, DOT3 or DOT4, MUL or ADD whose operand 1 is the keyed value.
  DotOperand1,
  MulOperand1,
  AddOperand1,
};

struct MatrixTriggerKey {
  MatrixTrigger trigger;
  // A value id, or a column key; unused by the two Any triggers.
  uint32_t key = 0;
};

uint32_t matrixColumnKey(uint32_t operandCount, uint32_t component);
// The column key of a SHUF that selects one component of each of its
// operands in order, with every further selection {0, 0}; false for any
// other SHUF.
bool matrixColumnKeyOf(const ShuffleInstruction &shuffle, uint32_t &key);

// Follows the instructions of one lowered matrix product through a block,
// ignoring unrelated ones, until the whole shape has been seen.
class MatrixPattern {
public:
  virtual ~MatrixPattern() = default;
  // Advances the matcher; false when the instruction changed nothing.
  virtual bool feed(Instruction *instruction) = 0;
  // What can change the matcher's state next; nothing once it is complete
  // or can no longer complete.
  virtual void triggers(std::vector<MatrixTriggerKey> &keys) const = 0;

  MatrixPatternKind kind() const { return kind_; }
  bool complete() const { return complete_; }
  Instruction *start() const { return start_; }
  Instruction *last() const { return last_; }
  MatrixValue &result() const { return *result_; }
  uint32_t resultWidth() const { return resultWidth_; }
  // 0 the left factor, 1 the right one.
  const MatrixSlot &slot(uint32_t i) const { return slots_[i]; }

protected:
  MatrixPattern(MatrixPatternKind kind, Instruction *start);
  void finish(Instruction *last) {
    complete_ = true;
    last_ = last;
  }

  bool complete_ = false;
  Instruction *start_;
  Instruction *last_ = nullptr;
  MatrixPatternKind kind_;
  Ref<MatrixValue> result_;
  uint32_t resultWidth_ = 0;
  MatrixSlot slots_[2];
};

// Matrix times matrix: DOTs of the left rows with columns that SHUFs build
// from the right rows, gathered into rows by further SHUFs.
class MatrixProductPattern final : public MatrixPattern {
public:
  explicit MatrixProductPattern(Instruction *start);
  bool feed(Instruction *instruction) override;
  void triggers(std::vector<MatrixTriggerKey> &keys) const override;

private:
  bool shuffleStep(ShuffleInstruction &shuffle);
  bool dotStep(Instruction &dot);
  bool gatherStep(ShuffleInstruction &shuffle);

  Ref<MatrixValue> dots_;
  uint32_t column_ = 0;
  uint32_t dotCount_ = 0;
  bool expectShuffle_ = true;
  bool expectDot_ = false;
  bool gather_ = false;
  Instruction *lastShuffle_ = nullptr;
};

// Vector times matrix: splats of the vector's components times the rows,
// summed.
class VectorMatrixPattern final : public MatrixPattern {
public:
  explicit VectorMatrixPattern(Instruction *start);
  bool feed(Instruction *instruction) override;
  void triggers(std::vector<MatrixTriggerKey> &keys) const override;

private:
  bool splatStep(ShuffleInstruction &shuffle);
  bool productStep(Instruction &product);
  bool sumStep(Instruction &sum);
  void completeAt();

  Instruction *lastSplat_ = nullptr;
  Instruction *lastProduct_ = nullptr;
  uint32_t splatCount_ = 0;
  uint32_t productCount_ = 0;
  uint32_t sumCount_ = 0;
  bool expectSplat_ = true;
  bool expectProduct_ = false;
  bool expectSum_ = false;
  Instruction *lastSum_ = nullptr;
};

// Matrix times vector: one DOT per row with the same vector, gathered by one
// SHUF.
class MatrixVectorPattern final : public MatrixPattern {
public:
  explicit MatrixVectorPattern(Instruction *start);
  bool feed(Instruction *instruction) override;
  void triggers(std::vector<MatrixTriggerKey> &keys) const override;

private:
  bool dotStep(Instruction &dot);
  bool gatherStep(ShuffleInstruction &shuffle);

  Ref<MatrixValue> dots_;
  uint32_t dotWidth_ = 0;
};

// The factories: a new matcher when the instruction can begin the shape,
// else null.
std::unique_ptr<MatrixPattern> createMatrixProductPattern(Instruction *instruction);
std::unique_ptr<MatrixPattern> createVectorMatrixPattern(Instruction *instruction);
std::unique_ptr<MatrixPattern> createMatrixVectorPattern(Instruction *instruction);

} // namespace shadelint
