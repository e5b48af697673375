#pragma once

#include "diagnostics/SourceBuffer.h"
#include "diagnostics/SourceLocation.h"
#include "support/TextBlock.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace shadelint {

class CharBuffer;
class DiagnosticEngine;
class TokenRangeResolver;

// One per distinct registered buffer, with its line-start table built on the
// first line query.
struct SourceBufferHolder {
  std::unique_ptr<SourceBuffer> buffer;
  std::vector<uint32_t> lineStarts; // empty until built
};

// One per id that starts a buffer, or per #line alias.
struct FileEntry {
  int32_t firstChunkId = 0;
  uint8_t isAlias = 0;
  uint8_t isMainFile = 0;
  uint8_t noWarnings = 0; // built-in texts: warnings dropped, left out of dependencies
  SourceBufferHolder *holder = nullptr; // plain entries
  SourceLocation includedAt;            // {0, 0} for root buffers
  TextBlock aliasName;                  // aliases: null to keep the base name
  int32_t lineOffset = 0;               // aliases: added to every line number
  FileEntry *baseEntry = nullptr;       // aliases: the plain entry renamed
  uint32_t baseChunkIndex = 0;          // aliases: the base chunk the alias's first id maps to
};

// The text a macro use produced: where it was spelled and the use itself.
struct ExpansionEntry {
  SourceLocation spelling; // always a file location
  SourceRange use;
};

// A walk over the buffer holders in registration order; {null, 0} at the end.
struct SourceBufferHolderCursor {
  const std::unique_ptr<SourceBufferHolder> *position = nullptr;
  uint32_t remaining = 0;

  bool atEnd() const { return remaining == 0; }
  const SourceBufferHolder &operator*() const { return **position; }
  void advance();
};

// A walk over the non-null file entries in id order; {null, 0} at the end.
struct FileEntryCursor {
  const std::unique_ptr<FileEntry> *position = nullptr;
  uint32_t remaining = 0;

  bool atEnd() const { return remaining == 0; }
  const FileEntry &operator*() const { return **position; }
  void advance();
};

// Owns every source buffer of a run, hands out locations into them, records
// macro expansions and #line aliases, and answers where a location lies.
// Misuse of any operation is internal error 1; source text cannot cause it.
class SourceManager {
public:
  SourceManager();
  ~SourceManager();
  SourceManager(const SourceManager &) = delete;
  SourceManager &operator=(const SourceManager &) = delete;

  // D0417 is reported through it when set.
  void setDiagnosticEngine(DiagnosticEngine *engine) { engine_ = engine; }
  DiagnosticEngine *diagnosticEngine() const { return engine_; }

  // Registers a new buffer, which the manager owns from then on, and returns
  // its first id; a text of L bytes uses 1 + L / 4 MiB ids.
  int32_t addBuffer(std::unique_ptr<SourceBuffer> buffer, bool isMainFile, bool noWarnings,
                    SourceLocation includedAt);
  int32_t addRootBuffer(std::unique_ptr<SourceBuffer> buffer, bool isMainFile, bool noWarnings);
  // Registers a buffer the manager already holds once more (a file included
  // again); internal error 1 for any other.
  int32_t addBufferAgain(const SourceBuffer &buffer, bool isMainFile, bool noWarnings,
                         SourceLocation includedAt);

  SourceLocation makeLocation(int32_t firstId, uint64_t byteOffset) const;
  // A location standing for `spelling` as produced by the macro use `use`.
  // Recent entries of the same use are shared.
  SourceLocation addExpansion(SourceLocation spelling, SourceRange use);
  // Appends an entry for `spelling`, a file location, without looking for
  // one to share, and returns its index: for a use that keeps its own.
  uint32_t appendExpansionEntry(SourceLocation spelling, SourceRange use);
  // Renumbers (and, with `newName`, renames) the lines from the location's
  // line on, so that its line becomes `newLine`. Gives the invalid location
  // when nothing changes.
  SourceLocation applyLineDirective(SourceLocation location, TextBlock newName, uint32_t newLine);

  // Queries resolve an expansion location to the file location it stands for.
  SourceLocation fileLocationOf(SourceLocation location) const;
  int32_t fileIdOf(SourceLocation location) const;
  // The entry owning chunk `id`; `steps` is the chunk's index in its buffer.
  const FileEntry *fileEntryOfChunk(int32_t id, uint32_t &steps) const;
  // For a location in an alias, the same byte in the base entry's ids.
  SourceLocation physicalLocation(SourceLocation location) const;
  const char *characterAt(SourceLocation location) const;
  const SourceBuffer *bufferOf(int32_t id) const;
  const char *fileNameOf(SourceLocation location) const;
  uint32_t lineOf(SourceLocation location) const;   // 1-based; 0 for none
  uint32_t columnOf(SourceLocation location) const; // 1-based; 0 for none
  SourceRange expansionSite(SourceLocation location) const;
  SourceLocation expansionUseLocation(SourceLocation location) const;
  SourceLocation includeLocationOf(SourceLocation location) const;
  bool isNoWarningsLocation(SourceLocation location) const;

  // The first range met following `range` up through the macro uses that
  // produced it that lies on the target's source line.
  SourceRange liftRangeTo(SourceLocation target, SourceRange range) const;
  SourceRange unionRange(SourceRange range, SourceRange other) const;
  SourceRange unionRanges(SourceRange range, SourceRange first, SourceRange second) const;
  // Replaces `text` with the token at the location, backslash-newlines
  // removed, followed by a 0 byte.
  void copyRangeText(TokenRangeResolver &resolver, SourceLocation location, CharBuffer &text);

  SourceBufferHolderCursor bufferHolders() const;
  FileEntryCursor fileEntries() const;
  const ExpansionEntry &expansionEntry(uint32_t index) const;
  // One past the last expansion entry's index (entry 0 is never used).
  uint32_t expansionCount() const { return expansionCount_; }

private:
  int32_t addEntry(SourceBufferHolder &holder, bool isMainFile, bool noWarnings,
                   SourceLocation includedAt);
  FileEntry *entryAt(int32_t id) const;
  const FileEntry &resolveEntry(SourceLocation location, SourceLocation &fileLocation,
                                uint32_t &steps) const;
  const FileEntry &plainEntry(const FileEntry &entry) const;
  void buildLineTable(SourceBufferHolder &holder) const;
  [[noreturn]] void outOfIds() const;

  std::vector<std::unique_ptr<SourceBufferHolder>> holders_;
  // Indexed by id; null for slot 0 and further chunks.
  std::vector<std::unique_ptr<FileEntry>> entries_;
  // Blocks never move, so an entry's address lasts as long as the manager.
  std::vector<std::unique_ptr<ExpansionEntry[]>> expansionBlocks_;
  uint32_t expansionCount_ = 1; // slot 0 unused
  DiagnosticEngine *engine_ = nullptr;
};

} // namespace shadelint
