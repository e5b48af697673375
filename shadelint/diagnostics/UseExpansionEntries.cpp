/*
 * Traces a spelling to the file location it stands for and registers a new expansion entry there
 * when no entry of the current macro use is within reach; a spelling with no file location is an
 * internal error.
 */
#include "diagnostics/UseExpansionEntries.h"

#include "diagnostics/SourceManager.h"
#include "support/FatalError.h"

namespace shadelint {

SourceLocation UseExpansionEntries::resolve(SourceLocation spelling,
                                            const SourceManager &sourceManager) {
  SourceLocation file = sourceManager.fileLocationOf(spelling);
  if (!file.isFile())
    internalError(FatalInternal);
  return file;
}

SourceLocation UseExpansionEntries::append(SourceLocation file, SourceManager &sourceManager) {
  uint32_t index = sourceManager.appendExpansionEntry(file, use_);
  entries_.pushBack(Entry{file, index});
  return makeExpansionLocation(index, 0);
}

} // namespace shadelint
