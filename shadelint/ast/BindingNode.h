#pragma once

#include "diagnostics/SourceLocation.h"

#include <cstddef>
#include <cstdint>

namespace shadelint {

class ASTContext;
class CharBuffer;

enum BindingNodeKind : uint8_t {
  BindingRegister = 0, // one of the semantic table's codes, with an index
  BindingUserText = 1, // a semantic that names no table row: its text
};

// The binding semantic or register written after a declarator. Nodes live in
// the ASTContext's arena.
class BindingNode {
public:
  BindingNodeKind kind() const { return kind_; }
  SourceLocation location() const { return location_; }
  // Appends the semantic as the user reads it, then a NUL.
  virtual void print(CharBuffer &out) const = 0;

  static bool classof(const BindingNode *) { return true; }

protected:
  BindingNode(BindingNodeKind kind, SourceLocation location) : kind_(kind), location_(location) {}
  // Arena nodes are never destroyed one by one.
  ~BindingNode() = default;

private:
  BindingNodeKind kind_;
  SourceLocation location_;
};

class RegisterBindingNode final : public BindingNode {
public:
  RegisterBindingNode(uint32_t code, bool hasIndex, uint16_t index, SourceLocation location)
      : BindingNode(BindingRegister, location), code_(code), hasIndex_(hasIndex), index_(index) {}
  // 0-33: the row of the binding-semantic table.
  uint32_t code() const { return code_; }
  bool hasIndex() const { return hasIndex_; }
  uint16_t index() const { return index_; }
  // TEXCOORD3, POSITION, BUFFER[2].
  void print(CharBuffer &out) const override;
  static bool classof(const BindingNode *node) { return node->kind() == BindingRegister; }

private:
  uint32_t code_;
  bool hasIndex_;
  uint16_t index_;
};

class SemanticBindingNode final : public BindingNode {
public:
  SemanticBindingNode(const char *text, SourceLocation location)
      : BindingNode(BindingUserText, location), text_(text) {}
  // Upper-cased, NUL-terminated, in the arena.
  const char *text() const { return text_; }
  void print(CharBuffer &out) const override;
  static bool classof(const BindingNode *node) { return node->kind() == BindingUserText; }

private:
  const char *text_;
};

RegisterBindingNode *createRegisterBindingNode(ASTContext &context, uint32_t code, bool hasIndex,
                                               uint16_t index, SourceLocation location);
// Copies `length` bytes of `text` into the arena, upper-cased (a-z only).
SemanticBindingNode *createSemanticBindingNode(ASTContext &context, const char *text, size_t length,
                                               SourceLocation location);

} // namespace shadelint
