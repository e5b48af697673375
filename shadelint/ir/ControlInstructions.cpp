// PHI, CALL, INSTA, INSTRM, INTRIN, the terminators, memory access and
// texture loads.
#include "ir/BasicBlock.h"
#include "ir/BrokenInvariant.h"
#include "ir/Function.h"
#include "ir/Instruction.h"
#include "ir/Module.h"
#include "support/OutputStream.h"
#include "target/IntrinsicRecord.h"
#include "target/TargetDescription.h"

namespace shadelint {

namespace {


const PointerType *requirePointer(const Type *type) {
  const PointerType *pointer = Type::asPointer(type);
  if (!pointer)
    brokenInvariant("a type that must be a pointer is not");
  return pointer;
}

// Finds the record by its index in the table of the module's target, reached through the block and
// its function. The instruction must therefore already stand in a block of a function; a missing
// target or an index past the table is a broken invariant.
const IntrinsicRecord &intrinsicOf(BasicBlock *block, uint32_t index) {
  if (!block || !block->parent())
    brokenInvariant();
  const TargetDescription *target = block->parent()->module()->target();
  if (!target || index >= target->intrinsics().size())
    brokenInvariant();
  return target->intrinsics()[index];
}

// Loose for operands (at least the descriptor's count), exact for results.
bool matchesIntrinsicType(const Type *type, const IntrinsicType &descriptor, bool exact) {
  int32_t code = descriptor.kind();
  switch (code) {
  case IntrinsicNone:
    if (!type->isVoid())
      return false;
    break;
  case IntrinsicInteger:
    if (!type->isVector() || isFloatElement(Type::asVector(type)->element()))
      return false;
    break;
  case IntrinsicFloat:
    if (!type->isVector() || !isFloatElement(Type::asVector(type)->element()))
      return false;
    break;
  case IntrinsicSampler2D:
  case IntrinsicISampler2D:
  case IntrinsicUSampler2D:
  case IntrinsicSampler3D:
  case IntrinsicISampler3D:
  case IntrinsicUSampler3D:
  case IntrinsicSamplerCube:
  case IntrinsicISamplerCube:
  case IntrinsicUSamplerCube: {
    // The nine sampler kinds share one test, in which only the dimension counts, so the kinds of
    // one dimension accept the same types.
    static constexpr SamplerDimension kDimensions[] = {SamplerDim2D, SamplerDim3D, SamplerDimCube};
    const SamplerType *sampler = Type::asSampler(type);
    if (!sampler || sampler->dimension() != kDimensions[int(descriptor.samplerDimension())])
      return false;
    break;
  }
  default:
    break;
  }
  // With a descriptor of 3 components, an operand of 4 passes and one of 2 fails, while a result
  // must have exactly 3. Void and sampler types have no count and are done.
  if (const VectorType *vector = Type::asVector(type)) {
    if (code == IntrinsicNone)
      return false;
    uint32_t wanted = uint32_t(descriptor.componentCount());
    return exact ? vector->count() == wanted : vector->count() >= wanted;
  }
  return true;
}

} // namespace

// ---------------------------------------------------------------------------
// PHI

PhiInstruction::PhiInstruction(InsertPoint where, const Type *type, SourceLocation position)
    : Instruction(where, ValuePhi, OpPhi, type, position) {
  // One operand for each predecessor the block has now, matched by position. The base constructor
  // has already placed the instruction, so parent() is set; edges added or removed later must
  // change the operands too, or verify fails.
  setOperandCount(parent()->predecessorCount());
}

// A PHI's operands belong to the predecessors of its block, so it cannot be cloned in front of an
// arbitrary instruction; makeCopy takes an insert point instead.
Instruction *PhiInstruction::cloneBefore(Instruction *) const { brokenContract(); }

// The copy is sized by the predecessors of the block it lands in, not by this PHI's operand count,
// and no operand is carried over here.
Instruction *PhiInstruction::makeCopy(InsertPoint where) const {
  return new PhiInstruction(where, type(), position());
}

void PhiInstruction::verify() const {
  if (!parent() || operandCount() != parent()->predecessorCount())
    brokenInvariant("a PHI breaks its operand or type rules", this);
  const VectorType *vector = Type::asVector(type());
  if (!vector && !type()->isSampler())
    brokenInvariant("a PHI breaks its operand or type rules", this);
  // An unset input is allowed. A set one may be wider than the PHI: a PHI of 3 components takes an
  // input of 4 but not of 2, and the element type must agree.
  for (uint32_t i = 0; i < operandCount(); ++i) {
    Value *input = operand(i);
    if (!input)
      continue;
    if (vector) {
      const VectorType *inputType = Type::asVector(input->type());
      if (!inputType || inputType->element() != vector->element() ||
          inputType->count() < vector->count())
        brokenInvariant("a PHI breaks its operand or type rules", this);
    } else if (input->type() != type()) {
      brokenInvariant("a PHI breaks its operand or type rules", this);
    }
  }
}

// ---------------------------------------------------------------------------
// CALL

CallInstruction::CallInstruction(InsertPoint where, Function *callee, SourceLocation position)
    : Instruction(where, ValueCall, OpCall, getVoidType(), position) {
  // The callee is held beside the operands, so operand i is argument i.
  callee_.setUser(this);
  callee_.set(callee);
  setOperandCount(callee ? callee->argumentCount() : 0);
}

CallInstruction::~CallInstruction() { callee_.clear(); }

// Built without a callee, the copy starts with no operand slots. The callee is then set as the
// plain value it is held as, with no cast to Function.
Instruction *CallInstruction::makeCopy(InsertPoint where) const {
  auto *copy = new CallInstruction(where, nullptr, position());
  copy->callee_.set(callee_.get());
  return copy;
}

Function *CallInstruction::getCalledFunction() const { return dynCast<Function>(callee_.get()); }

void CallInstruction::verify() const {
  Function *callee = getCalledFunction();
  if (!callee || operandCount() != callee->argumentCount())
    brokenInvariant("a CALL breaks its operand or type rules", this);
  for (uint32_t i = 0; i < operandCount(); ++i)
    requireOperand(i);
}

// A call of f with operands a and b prints as 'f', a, b after a space. The comma after the name is
// written even when there are no operands, and a callee without a name leaves the quotes empty.
OutputStream &CallInstruction::printOperands(OutputStream &stream) const {
  stream.writeString(" '");
  Value *callee = callee_.get();
  stream.writeString(callee && callee->name() ? callee->name() : "");
  stream.writeString("', ");
  for (uint32_t i = 0; i < operandCount(); ++i) {
    if (i)
      stream.writeString(", ");
    printOperand(stream, i);
  }
  return stream;
}

// ---------------------------------------------------------------------------
// INSTA

InstaInstruction::InstaInstruction(InsertPoint where, const Type *type, SourceLocation position)
    : Instruction(where, ValueInsta, OpInsta, type, position) {}

Instruction *InstaInstruction::makeCopy(InsertPoint where) const {
  return new InstaInstruction(where, type(), position());
}

void InstaInstruction::verify() const {
  if (requirePointer(type())->addressSpace() != AddressSpaceLocal)
    brokenInvariant("an INSTA breaks its operand or type rules", this);
}

// ---------------------------------------------------------------------------
// INSTRM

InstrumentInstruction::InstrumentInstruction(InsertPoint where, InstrumentKind subKind, uint32_t id,
                                             SourceLocation position)
    : Instruction(where, ValueInstrument, OpInstrm, getVoidType(), position), subKind_(subKind),
      probeId_(id) {
  // Relies on the order of InstrumentKind: the kinds up to InstrumentLocal have one operand, later
  // ones none. verify repeats the test, so a kind added to the enumeration must land on the right
  // side of InstrumentLocal.
  setOperandCount(subKind <= InstrumentLocal ? 1 : 0);
}

Instruction *InstrumentInstruction::makeCopy(InsertPoint where) const {
  return new InstrumentInstruction(where, subKind_, probeId_, position());
}

OutputStream &InstrumentInstruction::print(OutputStream &stream, uint32_t indent,
                                           bool shortForm) const {
  Instruction::print(stream, indent, shortForm);
  stream.writeString(", id:");
  stream.writeUnsigned(probeId_);
  return stream.putChar(' ');
}

void InstrumentInstruction::verify() const {
  if (subKind_ <= InstrumentLocal)
    requireOperand(0);
}

// ---------------------------------------------------------------------------
// INTRIN

IntrinsicInstruction::IntrinsicInstruction(InsertPoint where, uint32_t intrinsic, const Type *type,
                                           SourceLocation position)
    : Instruction(where, ValueIntrinsic, OpIntrin, type, position), intrinsic_(intrinsic) {
  // record() finds the target through parent(), which works here because the base constructor has
  // already placed the instruction. One operand slot is made for each parameter of the record.
  setOperandCount(uint32_t(record().parameters().size()));
}

Instruction *IntrinsicInstruction::makeCopy(InsertPoint where) const {
  return new IntrinsicInstruction(where, intrinsic_, type(), position());
}

// Looked up on each call, so the index is read against the target of the module the instruction
// stands in now.
const IntrinsicRecord &IntrinsicInstruction::record() const {
  return intrinsicOf(parent(), intrinsic_);
}

// For an intrinsic the record decides, since one opcode stands for all of them. A write counts as
// a side effect, while isOrderDependent goes by any memory access: an intrinsic that only reads
// has no side effects but is still tied to its place. The cast holds as long as only INTRIN
// carries the EffectsOfIntrinsic property.
bool Instruction::hasSideEffects() const {
  if (opcodeHas(opcode(), opcode_property::EffectsOfIntrinsic))
    return static_cast<const IntrinsicInstruction *>(this)->record().writesMemory();
  return opcodeHas(opcode(), opcode_property::SideEffects);
}

bool Instruction::isOrderDependent() const {
  if (opcodeHas(opcode(), opcode_property::EffectsOfIntrinsic))
    return static_cast<const IntrinsicInstruction *>(this)->record().accessesMemory();
  return opcodeHas(opcode(), opcode_property::OrderDependent);
}

OutputStream &IntrinsicInstruction::printOpcode(OutputStream &stream) const {
  stream.putChar('_');
  return stream.writeString(record().opcodeName());
}

void IntrinsicInstruction::verify() const {
  const IntrinsicRecord &intrinsic = record();
  if (!matchesIntrinsicType(type(), intrinsic.resultType(), true))
    brokenInvariant("an INTRIN breaks its operand or type rules", this);
  const auto &parameters = intrinsic.parameters();
  // Fewer operands than the record has parameters are accepted, more are not; this also keeps
  // parameters[i] below in range.
  if (operandCount() > parameters.size())
    brokenInvariant("an INTRIN breaks its operand or type rules", this);
  for (uint32_t i = 0; i < operandCount(); ++i)
    if (!matchesIntrinsicType(requireOperand(i)->type(), parameters[i], false))
      brokenInvariant("an INTRIN breaks its operand or type rules", this);
}

// ---------------------------------------------------------------------------
// Terminators

Instruction *TerminatorInstruction::cloneBefore(Instruction *) const { brokenContract(); }

void TerminatorInstruction::requireLast() const {
  if (!parent() || parent()->lastInstruction() != this)
    brokenInvariant();
}

namespace {
bool leadsToExit(const BasicBlock *block, uint32_t successor) {
  return block->successorCount() > successor &&
         block->successor(successor) == block->parent()->exitBlock();
}
} // namespace

ReturnInstruction::ReturnInstruction(InsertPoint where, SourceLocation position)
    : TerminatorInstruction(where, ValueReturn, OpRet, getVoidType(), position) {
  // The function the RET is placed in decides: no operand for a void function, else one for the
  // result. A copy made into another function follows that function's type, not the original's.
  setOperandCount(parent()->parent()->type()->isVoid() ? 0 : 1);
}

Instruction *ReturnInstruction::makeCopy(InsertPoint where) const {
  return new ReturnInstruction(where, position());
}

void ReturnInstruction::verify() const {
  requireLast();
  // A RET may not reach the exit through another block, so insertPreexitBlocks turns it into a BR
  // when it reroutes the edge.
  if (parent()->successorCount() != 1 || !leadsToExit(parent(), 0))
    brokenInvariant("a RET breaks its operand or type rules", this);
  const Type *result = function()->type();
  if (operandCount() != (result->isVoid() ? 0u : 1u))
    brokenInvariant("a RET breaks its operand or type rules", this);
  if (operandCount() == 0)
    return;
  const Type *returned = requireOperand(0)->type();
  // The returned vector may be wider than the result: 4 components satisfy a result of 3 of the
  // same element type. For samplers it is enough that both are samplers.
  if (const VectorType *vector = Type::asVector(result)) {
    const VectorType *value = Type::asVector(returned);
    if (!value || value->element() != vector->element() || value->count() < vector->count())
      brokenInvariant("a RET breaks its operand or type rules", this);
  } else if (!result->isSampler() || !returned->isSampler()) {
    brokenInvariant("a RET breaks its operand or type rules", this);
  }
}

BranchInstruction::BranchInstruction(InsertPoint where, SourceLocation position)
    : TerminatorInstruction(where, ValueBranch, OpBr, getVoidType(), position) {}

Instruction *BranchInstruction::makeCopy(InsertPoint where) const {
  return new BranchInstruction(where, position());
}

void BranchInstruction::verify() const {
  requireLast();
  if (parent()->successorCount() != 1)
    brokenInvariant("a BR breaks its operand or type rules", this);
}

CondBranchInstruction::CondBranchInstruction(InsertPoint where, SourceLocation position)
    : TerminatorInstruction(where, ValueCondBranch, OpBrc, getVoidType(), position) {
  setOperandCount(1);
}

Instruction *CondBranchInstruction::makeCopy(InsertPoint where) const {
  return new CondBranchInstruction(where, position());
}

void CondBranchInstruction::verify() const {
  requireLast();
  requireOperandCount(1);
  if (!requireOperand(0)->type()->isPred() || parent()->successorCount() != 2)
    brokenInvariant("a BRC breaks its operand or type rules", this);
}

KillInstruction::KillInstruction(InsertPoint where, SourceLocation position)
    : TerminatorInstruction(where, ValueKill, OpKill, getVoidType(), position) {}

Instruction *KillInstruction::makeCopy(InsertPoint where) const {
  return new KillInstruction(where, position());
}

// The exit has to be the direct successor. When a block is put in between, the KILL has to move
// into that block, as insertPreexitBlocks does.
void KillInstruction::verify() const {
  requireLast();
  if (parent()->successorCount() != 1 || !leadsToExit(parent(), 0))
    brokenInvariant("a KILL breaks its operand or type rules", this);
}

CondKillInstruction::CondKillInstruction(InsertPoint where, SourceLocation position)
    : TerminatorInstruction(where, ValueCondKill, OpKillc, getVoidType(), position) {
  setOperandCount(1);
}

Instruction *CondKillInstruction::makeCopy(InsertPoint where) const {
  return new CondKillInstruction(where, position());
}

// Successor 0 is the kill path and must be the exit; successor 1, where execution goes on, is
// free. A BRC lists its two successors in the same order, so replacing a KILLC by a BRC needs no
// swap.
void CondKillInstruction::verify() const {
  requireLast();
  requireOperandCount(1);
  if (!requireOperand(0)->type()->isPred() || parent()->successorCount() != 2 ||
      !leadsToExit(parent(), 0))
    brokenInvariant("a KILLC breaks its operand or type rules", this);
}

// ---------------------------------------------------------------------------
// Memory

GetElemPtrInstruction::GetElemPtrInstruction(InsertPoint where, const Type *type,
                                             uint32_t indexCount, SourceLocation position)
    : Instruction(where, ValueGetElemPtr, OpGetElemPtr, type, position) {
  // Operand 0 is the base pointer and the indices follow it, so 2 indices give 3 operands.
  setOperandCount(indexCount + 1);
}

// The constructor adds the base pointer to the count, hence the subtraction: 3 operands pass 2 and
// give 3 again.
Instruction *GetElemPtrInstruction::makeCopy(InsertPoint where) const {
  return new GetElemPtrInstruction(where, type(), operandCount() - 1, position());
}

void GetElemPtrInstruction::verify() const {
  if (operandCount() < 1)
    brokenInvariant("a GETELEMPTR breaks its operand or type rules", this);
  for (uint32_t i = 0; i < operandCount(); ++i)
    requireOperand(i);
  for (uint32_t i = 1; i < operandCount(); ++i)
    requireVector(operand(i)->type());
  if (requirePointer(operand(0)->type())->addressSpace() != requirePointer(type())->addressSpace())
    brokenInvariant("a GETELEMPTR breaks its operand or type rules", this);
}

LoadInstruction::LoadInstruction(InsertPoint where, const Type *type, SourceLocation position)
    : Instruction(where, ValueLoad, OpLd, type, position) {
  setOperandCount(1);
}

Instruction *LoadInstruction::makeCopy(InsertPoint where) const {
  return new LoadInstruction(where, type(), position());
}

// Unlike a store, a load has no leeway in width: its type must be the pointee's, compared by
// address.
void LoadInstruction::verify() const {
  requireOperandCount(1);
  if (requirePointer(requireOperand(0)->type())->pointee() != type())
    brokenInvariant("a LD breaks its operand or type rules", this);
}

StoreInstruction::StoreInstruction(InsertPoint where, SourceLocation position)
    : Instruction(where, ValueStore, OpSt, getVoidType(), position) {
  // Operand 0 is the stored value and operand 1 the pointer, whereas a load has its pointer at 0;
  // code that looks for the pointer, such as moveInstructionIntoBlock, has to tell the two apart.
  setOperandCount(2);
}

Instruction *StoreInstruction::makeCopy(InsertPoint where) const {
  return new StoreInstruction(where, position());
}

void StoreInstruction::verify() const {
  requireOperandCount(2);
  const Type *value = requireOperand(0)->type();
  const Type *pointee = requirePointer(requireOperand(1)->type())->pointee();
  // The pointee sets the rule. A stored vector may have more components than the pointee, 4 into 3
  // for instance, but not fewer; a sampler needs a sampler; a pointer must agree in address space.
  // Any other pointee is refused.
  if (const VectorType *vector = Type::asVector(pointee)) {
    const VectorType *stored = Type::asVector(value);
    if (!stored || stored->count() < vector->count())
      brokenInvariant("an ST breaks its operand or type rules", this);
  } else if (pointee->isSampler()) {
    if (!value->isSampler())
      brokenInvariant("an ST breaks its operand or type rules", this);
  } else if (const PointerType *pointer = Type::asPointer(pointee)) {
    const PointerType *stored = Type::asPointer(value);
    if (!stored || stored->addressSpace() != pointer->addressSpace())
      brokenInvariant("an ST breaks its operand or type rules", this);
  } else {
    brokenInvariant("an ST breaks its operand or type rules", this);
  }
}

// ---------------------------------------------------------------------------
// Texture loads

TextureLoadInstruction::TextureLoadInstruction(InsertPoint where, Opcode opcode, const Type *type,
                                               bool pcf, bool explicitType, SourceLocation position)
    : Instruction(where, ValueTextureLoad, opcode, type, position), pcf_(pcf),
      explicit_(explicitType) {
  // TEXLDG has two gradient operands after the sampler and the coordinates; the other opcodes stop
  // at those two.
  setOperandCount(opcode == OpTexldg ? 4 : 2);
}

Instruction *TextureLoadInstruction::makeCopy(InsertPoint where) const {
  return new TextureLoadInstruction(where, opcode(), type(), pcf_, explicit_, position());
}

OutputStream &TextureLoadInstruction::printOpcode(OutputStream &stream) const {
  Instruction::printOpcode(stream);
  if (pcf_)
    stream.writeString(".pcf");
  if (explicit_)
    stream.writeString(".explicit");
  return stream;
}

void TextureLoadInstruction::verify() const {
  requireOperandCount(opcode() == OpTexldg ? 4 : 2);
  const SamplerType *sampler = Type::asSampler(requireOperand(0)->type());
  if (!sampler)
    brokenInvariant("a texture load breaks its operand or type rules", this);
  uint32_t coordinates = samplerCoordinateCount(sampler->dimension());
  uint32_t gradients = samplerGradientCount(sampler->dimension());
  uint32_t pcf = pcf_ ? 1 : 0;
  // The least width of the coordinate operand. For a sampler with 2 coordinates and pcf set, the
  // default case needs 3 components and TEXLDP one more, 4. TEXLDB and TEXLDR need 4 whatever the
  // sampler.
  uint32_t needed = 0;
  switch (opcode()) {
  case OpTexldb:
  case OpTexldr:
    needed = 4;
    break;
  case OpTexldp:
    needed = coordinates + pcf + 1;
    break;
  default:
    needed = coordinates + pcf;
    break;
  }
  if (requireVector(requireOperand(1)->type())->count() < needed)
    brokenInvariant("a texture load breaks its operand or type rules", this);
  if (opcode() == OpTexldg)
    for (uint32_t i = 2; i < 4; ++i)
      if (requireVector(requireOperand(i)->type())->count() < gradients)
        brokenInvariant("a texture load breaks its operand or type rules", this);
}

} // namespace shadelint
