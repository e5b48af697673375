#pragma once

#include "diagnostics/SourceLocation.h"
#include "passes/Pass.h"
#include "passes/matrix/MatrixValue.h"
#include "support/RefCount.h"

#include <cstdint>

namespace shadelint {

class Instruction;
class MatrixNode;
class MatrixStoreNode;

// What an emitter produced: the new vectors and their length.
struct MatrixResult {
  Ref<MatrixValue> value;
  uint32_t width = 0;
};

// Emits fresh IR for each block's matrix-operation graph, innermost
// operation first, and points every use of the old result vectors at the
// new ones. The old instructions stay, unused, for dead-code removal.
// Without fast math the products stay as they are: the fresh ones round
// after every product and sum where a dot product rounds once, and in the
// order the chain was regrouped in.
class RewriteMatrixOpsPass final : public BlockPass {
public:
  explicit RewriteMatrixOpsPass(bool fastMath)
      : BlockPass("rewrite matrix ops"), fastMath_(fastMath) {}
  void getAnalysisNeeds(AnalysisNeeds &needs) const override;
  PassResult runOnBlock(BasicBlock &block) override;

  // Each emitter inserts its instructions before `point`, in creation order,
  // and gives them `position`.
  static MatrixResult emitMatrixNode(const MatrixNode &node, Instruction *point,
                                     SourceLocation position);
  static MatrixResult transposeValues(MatrixValue &value, uint32_t width, Instruction *point,
                                      SourceLocation position);
  static MatrixResult multiplyValues(const MatrixValue &left, uint32_t leftWidth,
                                     const MatrixValue &right, uint32_t rightWidth,
                                     Instruction *point, SourceLocation position);

private:
  // Emits the root's tree before `point` and redirects the stored vectors'
  // uses.
  static void rewriteRoot(MatrixStoreNode &store, Instruction *point);
  static MatrixResult emitTranspose(const MatrixNode &node, Instruction *point,
                                    SourceLocation position);
  static MatrixResult emitMultiply(const MatrixNode &node, Instruction *point,
                                   SourceLocation position);
  static MatrixResult multiplyMatrixMatrix(const MatrixValue &left, uint32_t leftWidth,
                                           const MatrixValue &right, uint32_t rightWidth,
                                           Instruction *point, SourceLocation position);
  static MatrixResult multiplyVectorMatrix(const MatrixValue &left, uint32_t leftWidth,
                                           const MatrixValue &right, uint32_t rightWidth,
                                           Instruction *point, SourceLocation position);
  static MatrixResult multiplyMatrixVector(const MatrixValue &left, uint32_t leftWidth,
                                           const MatrixValue &right, uint32_t rightWidth,
                                           Instruction *point, SourceLocation position);

  bool fastMath_;
};

} // namespace shadelint
