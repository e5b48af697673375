#pragma once

#include "diagnostics/SourceLocation.h"
#include "irgen/AccessPath.h"
#include "target/ElementType.h"

#include <cstdint>
#include <utility>
#include <vector>

namespace shadelint {

class CompileDriver;
class ExprNode;
class Instruction;
class Module;
class Type;
class Value;
class VectorType;

// Copies selected components of `source` into `destination`. `mapping` holds
// one entry per destination component in row-major element order: a flat
// row-major element index of the source, or a negative value to keep the
// destination's old component (up to 16 entries). Returns `destination`.
AccessPathRef writeComponents(CompileDriver &driver, const int32_t *mapping,
                              const AccessPathRef &source, const AccessPathRef &destination,
                              SourceLocation location);

// The stored vector width and the number of stored vectors of a vector or
// matrix type, looking through a pointer.
std::pair<uint32_t, uint32_t> matrixShape(const Type *type);

// The innermost node of an assignment target whose lowering is addressable:
// component selections on vectors and column-major matrices are stepped over.
const ExprNode *findAssignmentRoot(const ExprNode *node);

// The selections from an assignment target inwards to its root, parentheses
// left out; the root comes last.
std::vector<const ExprNode *> selectionChain(const ExprNode &target, const ExprNode &root);

// Struct members, the pointer's one element and matrix rows are selected by
// int32 constants.
Value *int32Constant(Module *module, uint32_t value);

// Whether the path reaches a column-major matrix, looking through a pointer.
bool isColumnMajor(const AccessPath &path);

// Loading from and storing into a path that must denote exactly one leaf.
Value *loadSingleLeaf(CompileDriver &driver, const AccessPathRef &path);
void storeSingleLeaf(CompileDriver &driver, const AccessPathRef &path, Value *value);

// Loads each leaf of `source` and stores it into the same leaf of
// `destination` until either runs out; true when both end together.
bool copyLeafwise(CompileDriver &driver, const AccessPathRef &source,
                  const AccessPathRef &destination);
// The same where both must have as many leaves.
void copyAllLeaves(CompileDriver &driver, const AccessPathRef &source,
                   const AccessPathRef &destination);

// `value` with its components in `element`. A CONV cannot produce booleans,
// so a conversion to bool compares with zero (CMOV ne selecting true or
// false). Inserted before `position` when one is given, else appended to the
// current block.
Value *convertElementType(CompileDriver &driver, Value *value, ElementType element,
                          SourceLocation location, Instruction *position = nullptr);

} // namespace shadelint
