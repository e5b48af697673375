#pragma once

#include "support/InlineVector.h"

#include <cstdint>

namespace shadelint {

class Instruction;
class Constant;
class Module;
class Type;
class Value;
struct SourceLocation;

using ValueVector = InlineVector<Value *, 8>;
using TypeList = InlineVector<const Type *, 8>;
using InstructionVector = InlineVector<Instruction *, 8>;

// The value behind a chain of GETELEMPTRs; the pointer's type must be a
// pointer (internal error 1).
Value *stripGetElemPtrs(Value *pointer);
Value *getPointerBase(Value *pointer);

// The pointer operands an instruction may write through: a store's address,
// what a call passes to an out or "this" argument (every pointer, when the
// callee is unknown), any pointer another instruction takes. Loads and
// GETELEMPTRs write nothing.
void collectWrittenPointers(Instruction *instruction, ValueVector &pointers);

// Leaves: everything but structs and arrays counts one; void is internal
// error 1.
uint64_t countTypeLeaves(const Type *type);

// The instructions that use the pointer, looking through GETELEMPTRs, in
// use-list order; the GETELEMPTRs themselves only when asked.
void collectPointerUsers(Value *pointer, InstructionVector &users, bool includeGetElemPtrs);

// The int32 constant a GETELEMPTR takes as an index.
Constant *indexConstant(Module *module, uint32_t index);

// Fills `indices` with one flat index list from the chain's base, led by 0,
// and returns the base.
Value *flattenGetElemPtrChain(Module *module, Value *pointer, ValueVector &indices);

// The base of a chain whose indices are all constants and which ends on a
// leaf, with the leaf's number below the base; null otherwise.
Value *getConstantLeafOffset(Module *module, Value *pointer, uint64_t *offset,
                             const Type **leafType);
// The same for the pointer of a LD or ST.
Value *getMemoryAccessLeafOffset(Instruction *access, uint64_t *offset, const Type **leafType);

// The type each index steps into, starting from the base pointer's type.
void collectIndexedTypes(Value *basePointer, const ValueVector &indices, TypeList &types);

// Copies the aggregate `source` points at into the one `destination` points
// at, leaf by leaf, before `before`.
void copyAggregate(Value *destination, Value *source, Instruction *before, SourceLocation position);

} // namespace shadelint
