/*
 * Builds the two kinds of binding node in the context's arena and prints them, one through the
 * binding-semantic table and the other from its stored text.
 */
#include "ast/BindingNode.h"

#include "ast/ASTContext.h"
#include "preprocessor/BindingSemantic.h"
#include "support/CharBuffer.h"
#include "support/FatalError.h"
#include "support/TextConversion.h"

#include <cstring>

namespace shadelint {

namespace {
constexpr uint32_t kBufferCode = 5;
}

void RegisterBindingNode::print(CharBuffer &out) const {
  // The buffer code prints its index even when hasIndex_ is false; other codes without an index
  // pass -1.
  bool withIndex = hasIndex_ || code_ == kBufferCode;
  formatBindingSemantic(out, code_, withIndex ? int32_t(index_) : -1, code_ == kBufferCode, false);
}

void SemanticBindingNode::print(CharBuffer &out) const {
  out.appendString(text_);
  out.appendChar('\0');
}

RegisterBindingNode *createRegisterBindingNode(ASTContext &context, uint32_t code, bool hasIndex,
                                               uint16_t index, SourceLocation location) {
  if (code >= kBindingSemanticCount)
    internalError(FatalInternal);
  return context.make<RegisterBindingNode>(code, hasIndex, index, location);
}

SemanticBindingNode *createSemanticBindingNode(ASTContext &context, const char *text, size_t length,
                                               SourceLocation location) {
  // One extra byte holds the NUL, so a length of 0 still gives a valid empty string.
  auto *copy = static_cast<char *>(context.arena().allocate(length + 1));
  for (size_t i = 0; i < length; ++i)
    copy[i] = toUpperAscii(text[i]);
  copy[length] = '\0';
  return context.make<SemanticBindingNode>(copy, location);
}

} // namespace shadelint
