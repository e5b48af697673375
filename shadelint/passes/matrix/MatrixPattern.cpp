/*
 * Recognises three shapes of lowered matrix product, one instruction at a time, with a small state
 * machine for each. feed picks a step from the current state; a step that returns false leaves the
 * matcher as it was, and one that succeeds sets what is expected next. triggers describes the same
 * state from outside, as the instructions worth feeding. A factory only tests whether an
 * instruction can begin the shape: that instruction must still be fed, because the first step
 * fills the factor slots that later steps and triggers read.
 */
#include "passes/matrix/MatrixPattern.h"

#include "ir/Instruction.h"
#include "ir/Type.h"
#include "passes/PassFault.h"
#include "support/FatalError.h"

namespace shadelint {

namespace {

constexpr uint32_t kMostShuffleOperands = 4;

// Doubles as the opcode test: isDot relies on 0 meaning "not a DOT", while the matrix-vector
// matcher takes the result as the row length.
uint32_t dotWidthOf(const Instruction &instruction) {
  switch (instruction.opcode()) {
  case OpDot2:
    return 2;
  case OpDot3:
    return 3;
  case OpDot4:
    return 4;
  default:
    return 0;
  }
}

bool isDot(const Instruction &instruction) { return dotWidthOf(instruction) != 0; }

bool isBinaryOf(const Instruction &instruction, Opcode opcode) {
  return instruction.isBinary() && instruction.opcode() == opcode;
}

// Selection i is {i, component} below the operand count, {0, 0} above, and
// the result has one component per operand: a wider result reads operand 0
// again where the selection is {0, 0} (a swizzle such as .xzx), which is no
// column of a matrix.
bool selectsColumn(const ShuffleInstruction &shuffle, uint32_t component) {
  uint32_t count = shuffle.operandCount();
  const VectorType *type = Type::asVector(shuffle.type());
  if (!type || type->count() != count)
    return false;
  for (uint32_t i = 0; i < kMostShuffleOperands; ++i) {
    ShuffleSelection expected = i < count ? ShuffleSelection{i, component} : ShuffleSelection{};
    if (shuffle.selection(i) != expected)
      return false;
  }
  return true;
}

// Component 0 serves two ends: it is the first column of a matrix, and it is how separate DOT
// results are packed into one result vector.
bool gathersOperands(const ShuffleInstruction &shuffle) { return selectsColumn(shuffle, 0); }

// Operand i is the value's component i, for every operand.
bool readsInOrder(const ShuffleInstruction &shuffle, const MatrixValue &values) {
  // component(i) faults past the end, so a SHUF with more operands than there are values is turned
  // away first.
  if (shuffle.operandCount() > values.size())
    return false;
  for (uint32_t i = 0; i < shuffle.operandCount(); ++i)
    if (shuffle.operand(i) != values.component(i))
      return false;
  return true;
}

MatrixTriggerKey keyOf(MatrixTrigger trigger, const Value *value) { return {trigger, value->id()}; }

} // namespace

// Unique as long as the component is below 4: 3 operands and component 2 give 3 * 4 + 2 = 14, and
// 4 operands start at 16.
uint32_t matrixColumnKey(uint32_t operandCount, uint32_t component) {
  return operandCount * kMostShuffleOperands + component;
}

bool matrixColumnKeyOf(const ShuffleInstruction &shuffle, uint32_t &key) {
  // A column takes the same component from every operand, so the first selection names the only
  // candidate. The key is written only on success.
  uint32_t component = shuffle.selection(0).component;
  if (shuffle.operandCount() < 2 || component >= kMostShuffleOperands ||
      !selectsColumn(shuffle, component))
    return false;
  key = matrixColumnKey(shuffle.operandCount(), component);
  return true;
}

MatrixPattern::MatrixPattern(MatrixPatternKind kind, Instruction *start)
    : start_(start), kind_(kind), result_(createMatrixValue()) {
  slots_[0].value = createMatrixValue();
  slots_[1].value = createMatrixValue();
}

// Matrix times matrix.

MatrixProductPattern::MatrixProductPattern(Instruction *start)
    : MatrixPattern(MatrixPatternKind::Product, start), dots_(createMatrixValue()) {}

bool MatrixProductPattern::feed(Instruction *instruction) {
  ShuffleInstruction *shuffle = asShuffle(instruction);
  // Tested first because the DOT that sets gather_ also sets expectShuffle_; without this order a
  // gathering SHUF would be taken for another column.
  if (gather_)
    return shuffle && gatherStep(*shuffle);
  if (expectShuffle_ && shuffle)
    return shuffleStep(*shuffle);
  if (expectDot_ && isDot(*instruction))
    return dotStep(*instruction);
  return false;
}

bool MatrixProductPattern::shuffleStep(ShuffleInstruction &shuffle) {
  uint32_t count = shuffle.operandCount();
  if (count < 2)
    return false;
  MatrixSlot &rows = slots_[1];
  // The first column SHUF names the right factor's rows. Their number is also the length of a left
  // row, since each DOT pairs one left row with one such column.
  if (rows.value->size() == 0) {
    if (!gathersOperands(shuffle))
      return false;
    for (uint32_t i = 0; i < count; ++i)
      rows.value->append(shuffle.operand(i));
    if (slots_[0].width == 0)
      slots_[0].width = count;
  } else {
    if (count != rows.value->size())
      return false;
    // Works on copies so that a rejected SHUF changes nothing. The right factor's width is unknown
    // until component 0 comes round again: after columns 0 and 1, column_ is 2, so the width
    // becomes 2 and the count restarts at 0.
    uint32_t column = column_;
    uint32_t width = rows.width;
    if (shuffle.selection(0).component == 0 && column != 0) {
      // A new row of the left factor begins.
      if (width == 0)
        width = column;
      column = 0;
    }
    // Columns must come in order without gaps, and once the width is known a column at that index
    // is one too many.
    if (!selectsColumn(shuffle, column) || (width != 0 && column == width))
      return false;
    rows.width = width;
    column_ = column;
  }
  ++column_;
  lastShuffle_ = &shuffle;
  expectShuffle_ = false;
  expectDot_ = true;
  return true;
}

bool MatrixProductPattern::dotStep(Instruction &dot) {
  // Each DOT must consume the column built just before it, as operand 1; the left row is operand
  // 0.
  if (dot.operand(1) != lastShuffle_)
    return false;
  Value *row = dot.operand(0);
  MatrixSlot &left = slots_[0];
  uint32_t width = slots_[1].width;
  // While the width is unknown, every DOT after the first must repeat the first left row. With
  // width 2, DOTs 0 and 2 open rows, and DOTs 1 and 3 must repeat the row just opened.
  bool newRow = dotCount_ == 0 || (left.width != 0 && width != 0 && dotCount_ % width == 0);
  if (!newRow && (left.value->size() == 0 || left.value->back() != row))
    return false;
  if (newRow)
    left.value->append(row);
  ++dotCount_;
  dots_->append(&dot);
  // Done when there are as many left rows as right columns and each row has met every column: for
  // width 2, 2 rows * 2 = 4 DOTs.
  if (left.width != 0 && width != 0 && left.value->size() == width &&
      left.value->size() * width == dotCount_)
    gather_ = true;
  expectShuffle_ = true;
  expectDot_ = false;
  lastShuffle_ = nullptr;
  return true;
}

bool MatrixProductPattern::gatherStep(ShuffleInstruction &shuffle) {
  if (!gathersOperands(shuffle) || !readsInOrder(shuffle, *dots_))
    return false;
  uint32_t count = shuffle.operandCount();
  result_->append(&shuffle);
  if (resultWidth_ == 0)
    resultWidth_ = count;
  // Dropping the gathered DOTs brings the next result row to the front, where readsInOrder and
  // triggers look for it. Nine DOTs gathered by threes take three SHUFs, and the last one
  // completes the matcher.
  dots_->removeFront(count);
  if (dots_->size() == 0)
    finish(&shuffle);
  return true;
}

// Must name every instruction that feed could accept in this state, or a walk guided by the keys
// would pass over a needed step.
void MatrixProductPattern::triggers(std::vector<MatrixTriggerKey> &keys) const {
  if (complete_)
    return;
  if (gather_) {
    keys.push_back(keyOf(MatrixTrigger::ShuffleOperand0, dots_->component(0)));
    return;
  }
  if (expectDot_) {
    keys.push_back(keyOf(MatrixTrigger::DotOperand1, lastShuffle_));
    return;
  }
  // The gather state needs as many left rows as right columns, and rows are
  // never taken back.
  uint32_t width = slots_[1].width;
  if (slots_[0].width != 0 && width != 0 && slots_[0].value->size() > width)
    return;
  uint32_t count = slots_[1].value->size();
  // Component 0 can always open a new row. The next column is offered as well unless the row is
  // already full, so during the first row, where the width is still unknown, both keys are given.
  keys.push_back({MatrixTrigger::ShuffleColumn, matrixColumnKey(count, 0)});
  if (column_ != 0 && column_ < kMostShuffleOperands && column_ != width)
    keys.push_back({MatrixTrigger::ShuffleColumn, matrixColumnKey(count, column_)});
}

// Vector times matrix.

VectorMatrixPattern::VectorMatrixPattern(Instruction *start)
    : MatrixPattern(MatrixPatternKind::VectorMatrix, start) {}

// The number of rows is not known ahead, so the end is found by looking one instruction further.
// After one or two sums a non-SHUF completes the matcher, while a SHUF must be the next splat;
// after three sums whatever comes next completes it. That extra instruction is not part of the
// product, and last() is the final ADD.
bool VectorMatrixPattern::feed(Instruction *instruction) {
  if (expectSplat_) {
    ShuffleInstruction *shuffle = asShuffle(instruction);
    if (sumCount_ == 0)
      return shuffle && splatStep(*shuffle);
    if (sumCount_ < 3 && shuffle)
      return splatStep(*shuffle);
    completeAt();
    return true;
  }
  if (expectProduct_ && isBinaryOf(*instruction, OpMul))
    return productStep(*instruction);
  if (expectSum_ && isBinaryOf(*instruction, OpAdd))
    return sumStep(*instruction);
  return false;
}

void VectorMatrixPattern::completeAt() {
  // The vector has one component per matrix row. Three MULs of four-component rows give a left
  // width of 3 and a result width of 4.
  slots_[0].width = slots_[1].value->size();
  if (slots_[1].width == 0)
    passFault("a vector-matrix pattern whose matrix slot has width 0");
  resultWidth_ = slots_[1].width;
  finish(lastSum_);
}

bool VectorMatrixPattern::splatStep(ShuffleInstruction &shuffle) {
  // Splats must come in component order, x first, as splatCount_ is both the number seen and the
  // component expected.
  if (shuffle.operandCount() != 1 || shuffle.selection(0) != ShuffleSelection{0, splatCount_})
    return false;
  // The first splat fixes the vector that later splats must read. Its own component count is the
  // row length, because it is multiplied with a whole row.
  if (splatCount_ == 0) {
    const VectorType *type = Type::asVector(shuffle.type());
    if (!type)
      passFault("a splat SHUF whose type is not a vector", &shuffle);
    slots_[0].value->append(shuffle.operand(0));
    slots_[1].width = type->count();
  }
  if (shuffle.operand(0) != slots_[0].value->component(0))
    return false;
  ++splatCount_;
  lastSplat_ = &shuffle;
  expectSplat_ = false;
  expectProduct_ = true;
  return true;
}

bool VectorMatrixPattern::productStep(Instruction &product) {
  if (product.operand(1) != lastSplat_ || productCount_ >= 5)
    return false;
  lastSplat_ = nullptr;
  expectProduct_ = false;
  slots_[1].value->append(product.operand(0));
  lastProduct_ = &product;
  // One product has nothing to be added to, so a second splat follows it directly; from the second
  // product on, an ADD must come first.
  if (productCount_ == 0) {
    result_->append(&product);
    expectSplat_ = true;
  } else {
    expectSum_ = true;
  }
  ++productCount_;
  return true;
}

bool VectorMatrixPattern::sumStep(Instruction &sum) {
  // Operand 0 must be the running sum and operand 1 the newest product; the swapped order is not
  // matched. result_ keeps a single component, the first MUL and then each ADD in turn.
  if (sum.operand(0) != result_->component(0) || sum.operand(1) != lastProduct_ || sumCount_ > 3)
    return false;
  expectSum_ = false;
  lastProduct_ = nullptr;
  result_->setComponent(0, &sum);
  ++sumCount_;
  lastSum_ = &sum;
  expectSplat_ = true;
  return true;
}

void VectorMatrixPattern::triggers(std::vector<MatrixTriggerKey> &keys) const {
  if (complete_)
    return;
  if (expectSplat_) {
    if (sumCount_ >= 3) {
      keys.push_back({MatrixTrigger::AnyInstruction});
      return;
    }
    // Reads the vector stored by the first splat, so the starting SHUF must have been fed before
    // this is called.
    keys.push_back(keyOf(MatrixTrigger::ShuffleOperand0, slots_[0].value->component(0)));
    if (sumCount_ != 0)
      keys.push_back({MatrixTrigger::AnyNonShuffle});
  } else if (expectProduct_) {
    keys.push_back(keyOf(MatrixTrigger::MulOperand1, lastSplat_));
  } else if (expectSum_) {
    keys.push_back(keyOf(MatrixTrigger::AddOperand1, lastProduct_));
  }
}

// Matrix times vector.

MatrixVectorPattern::MatrixVectorPattern(Instruction *start)
    : MatrixPattern(MatrixPatternKind::MatrixVector, start), dots_(createMatrixValue()) {}

bool MatrixVectorPattern::feed(Instruction *instruction) {
  if (isDot(*instruction))
    return dotStep(*instruction);
  if (ShuffleInstruction *shuffle = asShuffle(instruction))
    return gatherStep(*shuffle);
  return false;
}

bool MatrixVectorPattern::dotStep(Instruction &dot) {
  uint32_t width = dotWidthOf(dot);
  MatrixSlot &vector = slots_[1];
  // The first DOT fixes the shared vector and the DOT width; later ones must match both and only
  // add a row.
  if (dots_->size() == 0) {
    dotWidth_ = width;
    vector.value->append(dot.operand(1));
    slots_[0].width = width;
    vector.width = width;
  } else if (width != dotWidth_) {
    return false;
  }
  if (dot.operand(1) != vector.value->component(0))
    return false;
  slots_[0].value->append(dot.operand(0));
  dots_->append(&dot);
  return true;
}

bool MatrixVectorPattern::gatherStep(ShuffleInstruction &shuffle) {
  uint32_t count = shuffle.operandCount();
  // The SHUF must take every DOT collected so far, in order. Three DOT4s followed by a
  // three-operand SHUF give rows of width 4 and a result of width 3.
  if (count < 2 || count != slots_[0].value->size() || !gathersOperands(shuffle) ||
      !readsInOrder(shuffle, *dots_))
    return false;
  result_->append(&shuffle);
  resultWidth_ = count;
  finish(&shuffle);
  return true;
}

void MatrixVectorPattern::triggers(std::vector<MatrixTriggerKey> &keys) const {
  // A SHUF has at most four operands, so more rows can never be gathered.
  if (complete_ || dots_->size() > kMostShuffleOperands)
    return;
  // Another row or the gathering SHUF may come next, so both are offered. Both keys need the first
  // DOT to have been fed, since component(0) of an empty value faults.
  keys.push_back(keyOf(MatrixTrigger::DotOperand1, slots_[1].value->component(0)));
  keys.push_back(keyOf(MatrixTrigger::ShuffleOperand0, dots_->component(0)));
}

// Factories.

std::unique_ptr<MatrixPattern> createMatrixProductPattern(Instruction *instruction) {
  ShuffleInstruction *shuffle = asShuffle(instruction);
  if (!shuffle || shuffle->operandCount() < 2 || !gathersOperands(*shuffle))
    return nullptr;
  return std::make_unique<MatrixProductPattern>(instruction);
}

std::unique_ptr<MatrixPattern> createVectorMatrixPattern(Instruction *instruction) {
  ShuffleInstruction *shuffle = asShuffle(instruction);
  if (!shuffle || shuffle->operandCount() != 1)
    return nullptr;
  // All four selections must read component 0, the splat that splatStep expects first.
  for (uint32_t i = 0; i < kMostShuffleOperands; ++i)
    if (shuffle->selection(i) != ShuffleSelection{})
      return nullptr;
  return std::make_unique<VectorMatrixPattern>(instruction);
}

std::unique_ptr<MatrixPattern> createMatrixVectorPattern(Instruction *instruction) {
  if (!instruction->isBinary() || !isDot(*instruction))
    return nullptr;
  return std::make_unique<MatrixVectorPattern>(instruction);
}

} // namespace shadelint
