#pragma once

#include "ir/Value.h"

#include <cstdint>

namespace shadelint {

class Module;
class ConstantBuffer;

enum BufferIndex : int32_t { BufferDefault = -1, BufferLiteral = -2 };

// A uniform input of the shader: a member of a constant buffer.
class ConstantVariable final : public Value {
public:
  static bool classof(const Value *value) { return value->isConstantVariable(); }
  // Appended to the buffer; a type that is not a pointer is internal error 1.
  static ConstantVariable *create(ConstantBuffer *buffer, const Type *type, const char *name,
                                  SourceLocation position);
  OutputStream &print(OutputStream &stream, uint32_t indent, bool shortForm) const override;
  ConstantBuffer *buffer() const { return buffer_; }

private:
  ConstantVariable(ConstantBuffer *buffer, const Type *type, const char *name,
                   SourceLocation position);
  ConstantBuffer *buffer_;
};

class ConstantBuffer final : public Value {
public:
  static bool classof(const Value *value) { return value->isConstantBuffer(); }
  // Appended to the module's buffers.
  static ConstantBuffer *create(Module *module, int32_t index, int32_t registerClass,
                                int32_t readwrite, bool strip, bool symbols);
  OutputStream &print(OutputStream &stream, uint32_t indent, bool shortForm) const override;

  // -1 default, -2 literal, else a numbered buffer.
  int32_t index() const { return index_; }
  int32_t registerClass() const { return registerClass_; }
  int32_t readwrite() const { return readwrite_; }
  bool strip() const { return strip_; }
  bool symbols() const { return symbols_; }
  void setStrip(bool strip) { strip_ = strip; }
  void setSymbols(bool symbols) { symbols_ = symbols; }
  const ValueList<ConstantVariable> &members() const { return members_; }
  // The member must have no users left (internal error 1).
  void eraseMember(ConstantVariable *member) { members_.erase(member); }

private:
  friend class ConstantVariable;
  ConstantBuffer(int32_t index, int32_t registerClass, int32_t readwrite, bool strip, bool symbols);
  int32_t index_;
  int32_t registerClass_;
  int32_t readwrite_;
  ValueList<ConstantVariable> members_;
  bool strip_;
  bool symbols_;
};

class Sampler final : public Value {
public:
  static bool classof(const Value *value) { return value->isSampler(); }
  // The type must be a pointer in address space 1 (internal error 1).
  static Sampler *create(Module *module, const Type *type, const char *name,
                         SourceLocation position);
  OutputStream &print(OutputStream &stream, uint32_t indent, bool shortForm) const override;

private:
  Sampler(const Type *type, const char *name, SourceLocation position);
};

// A module-level variable.
class Temp final : public Value {
public:
  static bool classof(const Value *value) { return value->isTemp(); }
  // The type must be a pointer in address space 0, 2 or 3 (internal error 1).
  static Temp *create(Module *module, const Type *type, const char *name, SourceLocation position);
  OutputStream &print(OutputStream &stream, uint32_t indent, bool shortForm) const override;

private:
  Temp(const Type *type, const char *name, SourceLocation position);
};

} // namespace shadelint
