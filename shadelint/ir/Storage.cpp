/*
 * Creates and prints the values that describe a shader's module-level storage. Each create
 * function validates its arguments, allocates the value and appends it to the list of its parent,
 * either the module or a constant buffer. The constructors are private, which leaves create as the
 * way in. Every print starts with the same head of indent and id, and the short form ends there.
 */
#include "ir/Storage.h"

#include "ir/Annotation.h"
#include "ir/BrokenInvariant.h"
#include "ir/Module.h"
#include "support/OutputStream.h"

namespace shadelint {

namespace {

// Gives, for id 12, %12 with no space or newline after it, so the short form can stand inside a
// longer line.
void printHead(OutputStream &stream, const Value *value, uint32_t indent) {
  writeIndent(stream, indent);
  stream.putChar('%');
  stream.writeUnsigned(value->id());
}

// " - 'name'" with the class's text for an absent name.
void printName(OutputStream &stream, const Value *value, const char *absent) {
  stream.writeString(" - '");
  stream.writeString(value->name() ? value->name() : absent);
  stream.writeString("'\n");
}

} // namespace

ConstantVariable::ConstantVariable(ConstantBuffer *buffer, const Type *type, const char *name,
                                   SourceLocation position)
    : Value(ValueConstantVariable, type, position), buffer_(buffer) {
  setName(name);
}

ConstantVariable *ConstantVariable::create(ConstantBuffer *buffer, const Type *type,
                                           const char *name, SourceLocation position) {
  // The pointer's address space is not looked at here, unlike for samplers and temps.
  if (!buffer || !type || !type->isPointer())
    brokenInvariant();
  auto *variable = new ConstantVariable(buffer, type, name, position);
  buffer->members_.insertBefore(nullptr, variable);
  return variable;
}

OutputStream &ConstantVariable::print(OutputStream &stream, uint32_t indent, bool shortForm) const {
  printHead(stream, this, indent);
  if (shortForm)
    return stream;
  stream.writeString(" const: ");
  printType(stream, type());
  printName(stream, this, "noname");
  printBindingEntries(stream, this, indent + 1);
  return stream;
}

// A buffer has no value type of its own and takes void from the thread's type context, so a
// context must be installed first.
ConstantBuffer::ConstantBuffer(int32_t index, int32_t registerClass, int32_t readwrite, bool strip,
                               bool symbols)
    : Value(ValueConstantBuffer, getVoidType(), SourceLocation{}), index_(index),
      registerClass_(registerClass), readwrite_(readwrite), strip_(strip), symbols_(symbols) {}

ConstantBuffer *ConstantBuffer::create(Module *module, int32_t index, int32_t registerClass,
                                       int32_t readwrite, bool strip, bool symbols) {
  if (!module)
    brokenInvariant();
  auto *buffer = new ConstantBuffer(index, registerClass, readwrite, strip, symbols);
  module->buffers_.insertBefore(nullptr, buffer);
  return buffer;
}

OutputStream &ConstantBuffer::print(OutputStream &stream, uint32_t indent, bool shortForm) const {
  printHead(stream, this, indent);
  if (shortForm)
    return stream;
  stream.writeString(" constant buffer: ");
  // The reserved negative indices are handled before the cast, which would turn -1 into
  // 4294967295.
  if (index_ == BufferDefault)
    stream.writeString("default");
  else if (index_ == BufferLiteral)
    stream.writeString("literal");
  else
    stream.writeUnsigned(uint32_t(index_));
  stream.putChar('\n');
  // Members are printed in full, one level deeper; a short-form request for the buffer has already
  // returned above.
  for (ConstantVariable *member : members_)
    member->print(stream, indent + 1, false);
  return stream;
}

Sampler::Sampler(const Type *type, const char *name, SourceLocation position)
    : Value(ValueSampler, type, position) {
  setName(name);
}

Sampler *Sampler::create(Module *module, const Type *type, const char *name,
                         SourceLocation position) {
  // asPointer gives null for a null type as well as for one of another kind, so the single test
  // below covers both.
  const PointerType *pointer = Type::asPointer(type);
  if (!module || !pointer || pointer->addressSpace() != AddressSpaceConstant)
    brokenInvariant();
  auto *sampler = new Sampler(type, name, position);
  module->samplers_.insertBefore(nullptr, sampler);
  return sampler;
}

OutputStream &Sampler::print(OutputStream &stream, uint32_t indent, bool shortForm) const {
  printHead(stream, this, indent);
  if (shortForm)
    return stream;
  stream.writeString(" sampler: ");
  printType(stream, type());
  printName(stream, this, "unnamed");
  printBindingEntries(stream, this, indent + 1);
  return stream;
}

Temp::Temp(const Type *type, const char *name, SourceLocation position)
    : Value(ValueTemp, type, position) {
  setName(name);
}

Temp *Temp::create(Module *module, const Type *type, const char *name, SourceLocation position) {
  const PointerType *pointer = Type::asPointer(type);
  // A pointer into the constant space is refused here, the one space Sampler::create takes.
  if (!module || !pointer ||
      (pointer->addressSpace() != AddressSpaceLocal &&
       pointer->addressSpace() != AddressSpaceTemp2 &&
       pointer->addressSpace() != AddressSpaceTemp3))
    brokenInvariant();
  auto *temp = new Temp(type, name, position);
  module->temps_.insertBefore(nullptr, temp);
  return temp;
}

OutputStream &Temp::print(OutputStream &stream, uint32_t indent, bool shortForm) const {
  printHead(stream, this, indent);
  if (shortForm)
    return stream;
  stream.writeString(" temp: ");
  printType(stream, type());
  // Unlike samplers and buffer members, a temp lists no binding entries, so its dump is this one
  // line.
  printName(stream, this, "<unnamed>");
  return stream;
}

} // namespace shadelint
