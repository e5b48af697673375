#pragma once

#include "diagnostics/SourceLocation.h"
#include "support/InlineVector.h"

#include <cstdint>

namespace shadelint {

class SourceManager;

// The expansion entries of one macro use. A token shares an entry of the use
// spelled in its chunk when its displacement from that entry's spelling fits,
// so each piece of text a use draws on costs one entry, not one per token.
class UseExpansionEntries {
public:
  // Starts over for another use; the entries handed out stay valid.
  void reset(SourceRange use) {
    use_ = use;
    entries_.clear();
  }
  const SourceRange &use() const { return use_; }

  // Where `spelling` stands as produced by the use.
  SourceLocation locationOf(SourceLocation spelling, SourceManager &sourceManager) {
    SourceLocation file = spelling.isFile() ? spelling : resolve(spelling, sourceManager);
    // Newest first: past the displacement's reach one chunk may need several.
    for (size_t i = entries_.size(); i-- > 0;) {
      const Entry &entry = entries_[i];
      if (entry.spelling.id != file.id)
        continue;
      int64_t d = int64_t(file.offset) - int64_t(entry.spelling.offset);
      if (d >= -kMaxDisplacement && d < kMaxDisplacement)
        return makeExpansionLocation(entry.index, static_cast<int32_t>(d));
    }
    return append(file, sourceManager);
  }

private:
  struct Entry {
    SourceLocation spelling; // a file location
    uint32_t index;
  };

  static SourceLocation resolve(SourceLocation spelling, const SourceManager &sourceManager);
  SourceLocation append(SourceLocation file, SourceManager &sourceManager);

  SourceRange use_;
  InlineVector<Entry, 4> entries_;
};

} // namespace shadelint
