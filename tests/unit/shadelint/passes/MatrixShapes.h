#pragma once

#include "BlockFixture.h"

#include "ir/IRBuilder.h"
#include "ir/Instruction.h"
#include "passes/matrix/MatrixPattern.h"

#include <memory>

#include <deque>
#include <string>
#include <vector>

namespace shadelint::passtest {

// Builds, in the body block, the instruction sequences that IR generation
// lowers matrix products into.
class MatrixShapeFixture : public BlockFixture {
protected:
  // `count` inputs of `width` components named prefix0, prefix1, ...
  std::vector<Value *> rows(const char *prefix, uint32_t count, uint32_t width) {
    std::vector<Value *> list;
    for (uint32_t i = 0; i < count; ++i) {
      names.push_back(std::string(prefix) + std::to_string(i));
      list.push_back(input(names.back().c_str(), vec(element, width)));
    }
    return list;
  }
  // A SHUF taking component `component` of each value in order.
  ShuffleInstruction *column(const std::vector<Value *> &values, uint32_t component) {
    ShuffleInstruction *shuffle =
        at().shuffle(vec(element, uint32_t(values.size())), values, SourceLocation{});
    for (uint32_t i = 0; i < values.size(); ++i)
      shuffle->setSelection(i, {i, component});
    return shuffle;
  }
  ShuffleInstruction *gather(const std::vector<Value *> &values) { return column(values, 0); }
  ShuffleInstruction *splat(Value *value, uint32_t component, uint32_t width) {
    return at().splat(vec(element, width), {value, component}, SourceLocation{});
  }
  Instruction *dot(Value *row, Value *vector) {
    static constexpr Opcode kDots[] = {OpDot2, OpDot3, OpDot4};
    uint32_t width = Type::asVector(row->type())->count();
    return at().binary(kDots[width - 2], vec(element, 1), row, vector, SourceLocation{});
  }
  Instruction *binary(Opcode opcode, Value *left, Value *right) {
    return at().binary(opcode, left->type(), left, right, SourceLocation{});
  }

  // Matrix times vector: one DOT per row, gathered.
  ShuffleInstruction *matrixVector(const std::vector<Value *> &matrix, Value *vector) {
    std::vector<Value *> dots;
    for (Value *row : matrix)
      dots.push_back(dot(row, vector));
    return gather(dots);
  }
  // Matrix times matrix, as the library writes it: for each left row, one
  // column SHUF of the right rows and a DOT per column; then one gathering
  // SHUF per result row.
  std::vector<Value *> matrixMatrix(const std::vector<Value *> &left,
                                    const std::vector<Value *> &right, uint32_t columns) {
    std::vector<Value *> dots;
    for (Value *row : left)
      for (uint32_t k = 0; k < columns; ++k)
        dots.push_back(dot(row, column(right, k)));
    std::vector<Value *> result;
    for (size_t r = 0; r < left.size(); ++r)
      result.push_back(gather({dots.begin() + r * columns, dots.begin() + (r + 1) * columns}));
    return result;
  }
  // Vector times matrix as a sum of splats times rows.
  Value *vectorMatrix(Value *vector, const std::vector<Value *> &matrix, uint32_t width) {
    Value *sum = nullptr;
    for (uint32_t i = 0; i < matrix.size(); ++i) {
      Value *product = binary(OpMul, matrix[i], splat(vector, i, width));
      sum = i == 0 ? product : binary(OpAdd, sum, product);
    }
    return sum;
  }

  // The matchers that complete when every instruction of the body from
  // `first` on is fed to every active matcher, in completion order.
  struct Completion {
    std::unique_ptr<MatrixPattern> pattern;
    Instruction *on; // the instruction fed when it completed
  };
  std::vector<Completion> plainWalk(uint32_t first) {
    std::vector<std::unique_ptr<MatrixPattern>> active;
    std::vector<Completion> done;
    uint32_t index = 0;
    for (Instruction *instruction : body->instructions()) {
      if (index++ < first)
        continue;
      for (auto factory :
           {createMatrixProductPattern, createVectorMatrixPattern, createMatrixVectorPattern})
        if (std::unique_ptr<MatrixPattern> pattern = factory(instruction))
          active.push_back(std::move(pattern));
      for (const std::unique_ptr<MatrixPattern> &pattern : active)
        pattern->feed(instruction);
      for (auto it = active.begin(); it != active.end();) {
        if ((*it)->complete()) {
          done.push_back({std::move(*it), instruction});
          it = active.erase(it);
        } else {
          ++it;
        }
      }
    }
    return done;
  }

  std::deque<std::string> names;     // the arguments keep pointers to these
  ElementType element = ElementFp32; // of the inputs and everything built
};

} // namespace shadelint::passtest
