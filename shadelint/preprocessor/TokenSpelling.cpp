#include "preprocessor/Token.h"

#include "diagnostics/SourceManager.h"
#include "preprocessor/IdentifierTable.h"
#include "support/FatalError.h"
#include "support/LineSplice.h"

#include <cstring>

namespace shadelint {

namespace {

// Whether the line break that ends just before `lineStart` belongs to a
// splice: a backslash, perhaps followed by blanks, ends the line before it.
bool endsSplicedLine(const char *bufferBegin, const char *lineStart) {
  const char *p = lineStart - 1; // the line break
  if (p > bufferBegin && isLineBreakChar(p[-1]) && p[-1] != *p)
    --p;
  while (p > bufferBegin && isSpliceBlank(p[-1]))
    --p;
  return p > bufferBegin && p[-1] == '\\';
}

} // namespace

uint32_t Token::getSpelling(char *storage, const char *&spelling,
                            const SourceManager &sourceManager) const {
  spelling = storage;
  if (length == 0) {
    storage[0] = '\0';
    internalError(FatalInternal);
  }
  // The stored name is the source text unless a size suffix follows it or the
  // table folded its case.
  if (hasIdentifier()) {
    const IdentifierInfo *info = identifier();
    if (suffix == 0 && !(keywordFlags(info->kind) & KeywordFolded)) {
      spelling = info->name();
      return info->nameLength();
    }
  }
  const char *source = sourceManager.characterAt(location);
  if (!source)
    internalError(FatalInternal);
  if (!hasFlag(NeedsCleaning)) {
    std::memcpy(storage, source, length);
    storage[length] = '\0';
    return length;
  }
  return copyWithoutSplices(source, length, storage);
}

bool isAtPhysicalLineStart(const Token &token, const SourceManager &sourceManager) {
  if (!token.location.isValid())
    internalError(FatalInternal);
  if (sourceManager.columnOf(token.location) != 1)
    return false;
  const char *character = sourceManager.characterAt(token.location);
  const char *begin = sourceManager.bufferOf(sourceManager.fileIdOf(token.location))->begin;
  return character == begin || !endsSplicedLine(begin, character);
}

} // namespace shadelint
