/*
 * Checks which matrix products the matchers recognise in a block and on which instruction each
 * match ends. Each table case builds its instructions in a new block with the MatrixShapeFixture
 * helpers; plainWalk feeds them to the matchers, and completions turns each finished match into
 * one line of text to compare with the expected list. Start, last and completion are compared as
 * instruction indices, so the order in which a case builds its instructions is part of what it
 * tests.
 */
#include "MatrixShapes.h"

#include "passes/matrix/MatrixPattern.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace shadelint;
using namespace shadelint::passtest;

namespace {

class MatrixPatternTest : public MatrixShapeFixture {
protected:
  // Walks the body from instruction `first` on as the matrix ops analysis
  // does, feeding every instruction to every active matcher, and describes
  // each completion: kind, the instruction it completed on, its start and
  // last instruction (indices from `first`), each slot's size and width and
  // the result's.
  std::vector<std::string> completions(uint32_t first) {
    std::vector<Instruction *> list = irtest::instructionsOf(body);
    // Gives "?" for an instruction outside the walked range, such as one of the leading loads, so
    // a wrong start or last shows up in the failure text instead of as a misleading number.
    auto index = [&](const Instruction *instruction) {
      for (size_t i = first; i < list.size(); ++i)
        if (list[i] == instruction)
          return std::to_string(i - first);
      return std::string("?");
    };
    auto slot = [](const MatrixSlot &slot) {
      return std::to_string(slot.value->size()) + "/" + std::to_string(slot.width);
    };
    // Indexed by the numeric value of kind(), so the order of the names has to follow the order of
    // the enumerators.
    static const char *const kKinds[] = {"MM", "VM", "MV"};
    std::vector<std::string> found;
    for (const Completion &completion : plainWalk(first)) {
      const MatrixPattern *p = completion.pattern.get();
      const Instruction *at = completion.on;
      found.push_back(std::string(kKinds[uint32_t(p->kind())]) + " at " + index(at) + " start " +
                      index(p->start()) + " last " + index(p->last()) + " slots " +
                      slot(p->slot(0)) + " " + slot(p->slot(1)) + " result " +
                      std::to_string(p->result().size()) + "/" + std::to_string(p->resultWidth()));
    }
    return found;
  }
};

TEST_F(MatrixPatternTest, WhatCompletesWhere) {
  struct Case {
    const char *what;
    std::function<void()> build;
    std::vector<std::string> expected;
  };
  // Inputs are loaded first; indices count from the first instruction a case
  // builds after them.
  std::vector<Value *> m, n;
  // The case lambdas capture m, n and v by reference and share them; a case has to assign the ones
  // it uses, or it would read values belonging to an earlier case's block.
  Value *v = nullptr;
  // The DOTs get indices 0, 1 and 2 because a braced list is evaluated from left to right; as
  // plain function arguments their order would be unspecified.
  auto threeDots = [&] {
    m = rows("m", 3, 3);
    v = input("v", fp32(3));
    return std::vector<Value *>{dot(m[0], v), dot(m[1], v), dot(m[2], v)};
  };
  // A SHUF of `width` components reading its operands in order and then
  // operand 0 again, as a swizzle such as .xzx of a product leaves it.
  auto repeatingFirst = [&](const std::vector<Value *> &values, uint32_t width) {
    ShuffleInstruction *shuffle = at().shuffle(fp32(width), values, SourceLocation{});
    // Sets one selection per operand; the components beyond that keep the selection the builder
    // gave them, and the cases count on that being component 0 of operand 0.
    for (uint32_t i = 0; i < values.size(); ++i)
      shuffle->setSelection(i, {i, 0});
    return shuffle;
  };
  Case cases[] = {
      {"three DOT3, gather the first two",
       [&] {
         auto d = threeDots();
         gather({d[0], d[1]});
       },
       {}},
      {"three DOT3, gather the last two",
       [&] {
         // The DOTs sit at 0, 1 and 2 and the SHUF at 3. The first DOT is not gathered, so the
         // match starts at 1 and has two rows.
         auto d = threeDots();
         gather({d[1], d[2]});
       },
       {"MV at 3 start 1 last 3 slots 2/3 1/3 result 1/2"}},
      {"three DOT3, gather all three",
       [&] {
         auto d = threeDots();
         gather({d[0], d[1], d[2]});
       },
       {"MV at 3 start 0 last 3 slots 3/3 1/3 result 1/3"}},
      {"two DOT3 swizzled .xzx: three components from two operands gather nothing",
       [&] {
         m = rows("m", 3, 3);
         v = input("v", fp32(3));
         repeatingFirst({dot(m[0], v), dot(m[2], v)}, 3);
       },
       {}},
      {"three DOT3 swizzled .xyzx: a fourth component reads the first again",
       [&] {
         auto d = threeDots();
         repeatingFirst({d[0], d[1], d[2]}, 4);
       },
       {}},
      {"2x2 by 2x2 whose second row is swizzled .xyx",
       [&] {
         m = rows("m", 2, 2);
         n = rows("n", 2, 2);
         std::vector<Value *> d;
         for (Value *row : m)
           for (uint32_t k = 0; k < 2; ++k)
             d.push_back(dot(row, column(n, k)));
         gather({d[0], d[1]});
         repeatingFirst({d[2], d[3]}, 3);
       },
       {}},
      {"a DOT3 inside a DOT4 matcher is ignored",
       [&] {
         m = rows("m", 2, 4);
         n = rows("n", 1, 3);
         v = input("v", fp32(4));
         Value *first = dot(m[0], v);
         binary(OpDot3, n[0], v);
         gather({first, dot(m[1], v)});
       },
       {"MV at 3 start 0 last 3 slots 2/4 1/4 result 1/2"}},
      {"two-row vector-matrix completes on the first non-SHUF after the sum",
       [&] {
         m = rows("m", 2, 4);
         v = input("v", fp32(2));
         // Two rows give SHUF 0, MUL 1, SHUF 2, MUL 3 and ADD 4. The extra splat at 5 does not end
         // the match; the MUL at 6 does, while last stays at the ADD.
         Value *sum = vectorMatrix(v, m, 4);
         splat(v, 3, 4);
         binary(OpMul, sum, sum);
       },
       {"VM at 6 start 0 last 4 slots 1/2 2/4 result 1/4"}},
      {"four-row vector-matrix completes on whatever follows the third sum",
       [&] {
         m = rows("m", 4, 4);
         v = input("v", fp32(4));
         Value *sum = vectorMatrix(v, m, 4);
         splat(sum, 0, 4);
       },
       {"VM at 11 start 0 last 10 slots 1/4 4/4 result 1/4"}},
      {"4x4 by 4x4 completes on the fourth gathering SHUF",
       [&] {
         m = rows("m", 4, 4);
         n = rows("n", 4, 4);
         // Four rows by four columns take 16 pairs of SHUF and DOT, indices 0 to 31, and the four
         // gathering SHUFs follow at 32 to 35.
         matrixMatrix(m, n, 4);
       },
       {"MM at 35 start 0 last 35 slots 4/4 4/4 result 4/4"}},
      {"2x3 by 3x2: the left factor needs as many rows as the right has columns",
       [&] {
         m = rows("m", 2, 3);
         n = rows("n", 3, 2);
         matrixMatrix(m, n, 2);
       },
       {"MM at 9 start 0 last 9 slots 2/3 3/2 result 2/2"}},
      {"3x3 by 3x3",
       [&] {
         m = rows("m", 3, 3);
         n = rows("n", 3, 3);
         matrixMatrix(m, n, 3);
       },
       {"MM at 20 start 0 last 20 slots 3/3 3/3 result 3/3"}},
  };
  for (const Case &c : cases) {
    body = newBlock(c.what);
    c.build();
    uint32_t first = 0;
    // Counts the loads at the head of the block, which are the case's inputs. A case that loaded
    // an input after its first other instruction would have that load counted in its indices.
    for (Instruction *instruction : body->instructions()) {
      if (!instruction->isLoad())
        break;
      ++first;
    }
    EXPECT_EQ(completions(first), c.expected) << c.what;
  }
}

} // namespace
