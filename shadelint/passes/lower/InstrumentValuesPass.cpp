/*
 * Replaces each probe by generated code that appends a record to a trace in memory. The shader
 * keeps its write position in a module temporary, which the start address initialises; each store
 * reads the position and then advances it, so the order of the emitted calls is the layout of the
 * trace. The first probe met in the walk also gets the reset and the start marker, and once all
 * probes are replaced the entry function's exits get the end words. In measuring mode the same
 * steps run with the stores left out, so the position still advances by the full size, which is
 * then written as a header.
 */
#include "passes/lower/InstrumentValuesPass.h"

#include "ir/AddressUtils.h"
#include "ir/BasicBlock.h"
#include "ir/ControlFlow.h"
#include "ir/Function.h"
#include "ir/IRBuilder.h"
#include "ir/Module.h"
#include "ir/Storage.h"
#include "passes/PassFactories.h"
#include "passes/PassFault.h"
#include "target/DataLayout.h"

#include <cstring>
#include <vector>

namespace shadelint {

namespace {

constexpr uint32_t kTraceStart = 0x494E5354; // "INST"
constexpr uint32_t kTraceEnd = 0x49454E44;   // "IEND"
// Differs from all of the record codes, which begin at 2, so the word after a record tells whether
// another record or the end follows.
constexpr uint32_t kEndCode = 1;
constexpr uint32_t kHeaderSize = 16;

// The record code of each probe sub-kind, by sub-kind.
constexpr uint32_t kRecordCodes[] = {2, 3, 4, 5, 6};

// Serves both as the type of the stored addresses and as the unit in which markers, codes, ids and
// sizes are written.
const Type *addressWord() { return getVectorType(ElementUint32, 1); }

const Type *pointeeOf(const Value *pointer) {
  const PointerType *type = Type::asPointer(pointer->type());
  if (!type)
    passFault("a trace address that is not a pointer", pointer);
  return type->pointee();
}

} // namespace

InstrumentValuesPass::InstrumentValuesPass(const DataLayout *layout, InstrumentMode mode)
    : ModulePass("instrument values"), layout_(layout), mode_(mode) {
  if (!layout_)
    passFault("no data layout to instrument values with");
}

PassResult InstrumentValuesPass::runOnModule(Module &module) {
  // The pass object outlives a run, so what belonged to an earlier module is cleared before
  // anything can fail or return.
  module_ = &module;
  startAddress_ = nullptr;
  address_ = nullptr;
  if (!createTraceSymbols(module))
    return PassResult::Changed;
  bool found = false;
  for (Function *function : module.functions())
    for (BasicBlock *block : function->blocks())
      for (Instruction *instruction : block->instructions().erasable()) {
        auto *probe = asInstrumentInstruction(instruction);
        if (!probe)
          continue;
        if (!found) {
          resetTraceAddress(probe);
          storeTraceWord(probe, kTraceStart, 32, measuring());
          found = true;
        }
        emitRecord(probe);
        block->eraseInstruction(probe);
      }
  // Without a probe there is no start marker, so no end is written either.
  if (found)
    closeTrace(*module.entryFunction());
  return PassResult::Changed;
}

bool InstrumentValuesPass::createTraceSymbols(Module &module) {
  Function *entry = module.entryFunction();
  // The single successor is what the emptiness test below looks at: an entry block leading
  // straight to the exit has no body.
  if (!entry || entry->entryBlock()->successorCount() != 1)
    passFault("no entry function, or an entry block without exactly one successor");
  if (entry->entryBlock()->successor(0) == entry->exitBlock())
    return false;
  // Both names must be new to the module, so a second run over an instrumented module stops here
  // instead of sharing the first run's position.
  bool isNew = false;
  const char *startName = module.registerSymbolName("instrm_start_addr", &isNew);
  if (!isNew)
    passFault("the trace start symbol already registered");
  const char *addressName = module.registerSymbolName("instrm_addr", &isNew);
  if (!isNew)
    passFault("the trace address symbol already registered");
  ConstantBuffer *buffer = module.findConstantBuffer(BufferDefault);
  if (!buffer)
    buffer = ConstantBuffer::create(&module, BufferDefault, 1, 0, true, true);
  startAddress_ = ConstantVariable::create(
      buffer, getPointerType(addressWord(), AddressSpaceConstant, 0), startName, SourceLocation{});
  // Created on the module and kept in memory, so that records in different blocks and functions
  // continue from one position.
  address_ = Temp::create(&module, getPointerType(addressWord(), AddressSpaceLocal, 0), addressName,
                          SourceLocation{});
  return true;
}

void InstrumentValuesPass::emitRecord(InstrumentInstruction *probe) {
  InstrumentKind kind = probe->instrumentKind();
  // Also keeps the index into kRecordCodes in range. All checks come before the first store, so no
  // partial record is emitted.
  if (kind < InstrumentValue || kind > InstrumentCall)
    passFault("an INSTRM of an unknown kind", probe);
  bool skip = measuring();
  bool readsPointer = kind == InstrumentValue || kind == InstrumentLocal;
  if ((kind == InstrumentCondition && probe->operandCount() != 1) ||
      (readsPointer && (probe->operandCount() == 0 || !probe->operand(0))))
    passFault("an INSTRM without the operand its kind reads", probe);
  // A record is its code, the probe's id and then what the kind adds: a value its size and bytes,
  // a local its bytes without a size, a condition one bool. With 4-byte words, a value of 16 bytes
  // takes 4 + 4 + 4 + 16 = 28 bytes.
  storeTraceWord(probe, kRecordCodes[kind], 32, skip);
  storeTraceWord(probe, probe->probeId(), 32, skip);
  if (kind == InstrumentValue)
    storeTraceWord(probe, layout_->sizeOf(pointeeOf(probe->operand(0))), 32, skip);
  if (readsPointer)
    storeTraceBytes(probe, probe->operand(0), skip);
  if (kind == InstrumentCondition)
    storeTraceBool(probe, probe->operand(0), skip);
}

void InstrumentValuesPass::closeTrace(Function &function) {
  BlockVector exits;
  insertPreexitBlocks(&function, exits, true);
  for (BasicBlock *exit : exits) {
    Instruction *terminator = exit->terminator();
    storeTraceWord(terminator, kEndCode, 32, measuring());
    storeTraceWord(terminator, kTraceEnd, 32, measuring());
    // Comes after both end words have advanced the position, so the measured size includes them.
    if (measuring())
      writeMeasureHeader(terminator);
  }
}

void InstrumentValuesPass::resetTraceAddress(Instruction *before) {
  IRBuilder at = IRBuilder::before(before);
  Value *start = at.load(addressWord(), startAddress_, before->position());
  at.store(start, address_, before->position());
}

// Gives the current position as a pointer to the wanted type and does not move it; the caller
// stores first and advances afterwards.
Value *InstrumentValuesPass::traceSlot(Instruction *before, const Type *type) {
  IRBuilder at = IRBuilder::before(before);
  Value *address = at.load(addressWord(), address_, before->position());
  return at.convert(getPointerType(type, AddressSpaceWritable, 0), address, before->position());
}

void InstrumentValuesPass::advanceTraceAddress(Instruction *before, uint32_t bytes) {
  IRBuilder at = IRBuilder::before(before);
  Value *address = at.load(addressWord(), address_, before->position());
  FixedInt step;
  step.setUnsigned(32, bytes);
  Value *next = at.binary(OpAdd, addressWord(), address, getIntConstant(module_, &step, 1),
                          before->position());
  at.store(next, address_, before->position());
}

void InstrumentValuesPass::storeTraceWord(Instruction *before, uint32_t value, uint32_t width,
                                          bool skip) {
  // The value must stay below the sign bit of its width: 8 bits take up to 127, 32 bits up to
  // 0x7FFFFFFF. The 64-bit shift keeps the bound exact.
  if (width == 0 || width > 32 || width % 8 != 0 || uint64_t(value) >= (uint64_t(1) << (width - 1)))
    passFault("a trace word whose width or value does not fit");
  if (!skip) {
    FixedInt word;
    word.setUnsigned(32, value);
    Value *slot = traceSlot(before, addressWord());
    IRBuilder::before(before).store(getIntConstant(module_, &word, 1), slot, before->position());
  }
  advanceTraceAddress(before, layout_->sizeOf(addressWord()));
}

void InstrumentValuesPass::storeTraceBool(Instruction *before, Value *value, bool skip) {
  const VectorType *type = Type::asVector(value->type());
  if (!type || type->element() != ElementBool || type->count() != 1)
    passFault("a traced condition that is not one bool", value);
  if (!skip)
    IRBuilder::before(before).store(value, traceSlot(before, type), before->position());
  // Advances by the layout's size of the bool, not by a word.
  advanceTraceAddress(before, layout_->sizeOf(type));
}

void InstrumentValuesPass::storeTraceBytes(Instruction *before, Value *pointer, bool skip) {
  const Type *type = pointeeOf(pointer);
  // When skipping, the pointer gives only its type, and no read of the probed value is emitted.
  if (!skip)
    copyAggregate(traceSlot(before, type), pointer, before, before->position());
  advanceTraceAddress(before, layout_->sizeOf(type));
}

void InstrumentValuesPass::writeMeasureHeader(Instruction *before) {
  if (pointeeOf(startAddress_) != pointeeOf(address_))
    passFault("trace start and trace address of different types");
  IRBuilder at = IRBuilder::before(before);
  Value *start = at.load(addressWord(), startAddress_, before->position());
  Value *end = at.load(addressWord(), address_, before->position());
  // Has to be computed before the reset below overwrites the end position. With 4-byte words, a
  // start marker, one 28-byte record and two end words give 4 + 28 + 8 = 40, the difference of
  // 0x1028 and 0x1000.
  Value *used = at.binary(OpSub, addressWord(), end, start, before->position());
  resetTraceAddress(before);
  storeTraceWord(before, kTraceStart, 32, false);
  storeTraceWord(before, kHeaderSize, 32, false);
  // The size is known only when the shader runs, so it is stored directly; storeTraceWord takes
  // constants.
  IRBuilder::before(before).store(used, traceSlot(before, addressWord()), before->position());
  advanceTraceAddress(before, layout_->sizeOf(addressWord()));
  storeTraceWord(before, kEndCode, 32, false);
  storeTraceWord(before, kTraceEnd, 32, false);
}

PassRef createInstrumentValuesPass(const PassArguments &arguments) {
  // A missing number becomes 0, which is neither mode, so the mode has to be given.
  int32_t mode = arguments.numbers.empty() ? 0 : arguments.numbers[0];
  if (mode != int32_t(InstrumentMode::Measuring) && mode != int32_t(InstrumentMode::Recording))
    passFault("an instrumentation mode other than measuring or recording");
  return PassRef(new InstrumentValuesPass(arguments.layout, InstrumentMode(mode)));
}

} // namespace shadelint
