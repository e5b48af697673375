/*
 * Turns positions in source text into small locations, an id plus an offset inside a 4 MiB chunk,
 * and turns such locations back into text, lines, columns, names and include sites. Registering a
 * buffer reserves a run of consecutive ids in `entries_`: the first slot holds the `FileEntry`,
 * the rest stay null. A #line alias reserves a run of its own that points back at a plain entry.
 * Lookups share one path: an expansion location becomes its spelling, the id is walked back to the
 * entry that owns the run, and an alias is followed to its base. Macro uses are kept apart, in
 * blocks indexed by expansion number.
 */
#include "diagnostics/SourceManager.h"

#include "diagnostics/CoreMessages.h"
#include "diagnostics/DiagnosticEngine.h"
#include "support/Allocator.h"
#include "support/CharBuffer.h"
#include "support/FatalError.h"
#include "support/LineSplice.h"

#include <algorithm>
#include <cstring>

namespace shadelint {

namespace {

// Expansion entries come in blocks of 2^kExpansionBlockShift; a large input
// makes a hundred thousand of them, so no table of pointers to each.
constexpr uint32_t kExpansionBlockShift = 10;
// Splits an expansion index into block and slot: index 2050 is block 2050 >> 10 = 2, slot 2050 &
// 1023 = 2.
constexpr uint32_t kExpansionBlockMask = (1u << kExpansionBlockShift) - 1;
constexpr uint32_t kInitialEntryCapacity = 16;
constexpr uint32_t kInitialHolderCapacity = 8;

// The engine may be null, in which case the run ends without a message. `internalError` comes last
// on both paths, which is what lets callers treat this as not returning.
[[noreturn]] void reportOutOfFileIds(DiagnosticEngine *engine) {
  if (engine)
    engine->report(msg::core::OutOfFileIds);
  internalError(FatalInternal);
}

// Offsets of the line starts of `text`; counts them when `starts` is null.
// CR-LF and LF-CR pairs are one break.
uint32_t scanLineStarts(const char *text, size_t size, uint32_t *starts) {
  uint32_t count = 1;
  if (starts)
    starts[0] = 0;
  for (size_t i = 0; i < size; ++i) {
    char c = text[i];
    // Every byte above '\r' is no line break: one test for most text.
    if (static_cast<unsigned char>(c) > '\r' || !isLineBreakChar(c))
      continue;
    // Only two different break characters pair up. "a\r\nb" gives the starts 0 and 3, while
    // "a\n\nb" gives 0, 2 and 3.
    if (i + 1 < size && isLineBreakChar(text[i + 1]) && text[i + 1] != c)
      ++i;
    if (starts)
      starts[count] = static_cast<uint32_t>(i + 1);
    ++count;
  }
  return count;
}

} // namespace

// Works from the first id of a run, relying on the run's ids being consecutive. With first id 3,
// byte 5 MiB becomes id 4, offset 1 MiB. First id 0 gives the invalid location; a negative one is
// an internal error.
SourceLocation makeFileLocation(int32_t firstId, uint64_t byteOffset, DiagnosticEngine *engine) {
  if (firstId == 0)
    return {};
  if (firstId < 0)
    internalError(FatalInternal);
  // Summed in 64 bits so that an id past INT32_MAX is seen before the narrowing cast.
  uint64_t id = uint64_t(firstId) + byteOffset / kChunkSize;
  if (id > uint64_t(INT32_MAX))
    reportOutOfFileIds(engine);
  return SourceLocation{static_cast<int32_t>(id), static_cast<uint32_t>(byteOffset % kChunkSize)};
}

void SourceBufferHolderCursor::advance() {
  if (remaining == 0)
    return;
  ++position;
  if (--remaining == 0)
    position = nullptr;
}

// Steps over the null slots of further chunks. `remaining` is tested before `*position`, so the
// slot past the end is not read. The cursor points into the vector's storage, so nothing may be
// registered during a walk.
void FileEntryCursor::advance() {
  if (remaining == 0)
    return;
  do {
    ++position;
    --remaining;
  } while (remaining && !*position);
  if (remaining == 0)
    position = nullptr;
}

SourceManager::SourceManager() {
  holders_.reserve(kInitialHolderCapacity);
  entries_.reserve(kInitialEntryCapacity);
  // Fills slot 0 with null so that the first buffer gets id 1 and id 0 stays free for invalid
  // locations.
  entries_.emplace_back();
}

SourceManager::~SourceManager() = default;

void SourceManager::outOfIds() const { reportOutOfFileIds(engine_); }

int32_t SourceManager::addBuffer(std::unique_ptr<SourceBuffer> buffer, bool isMainFile,
                                 bool noWarnings, SourceLocation includedAt) {
  if (!buffer)
    internalError(FatalInternal);
  // Entries keep raw pointers to the holder. It is allocated on its own so that its address
  // survives growth of `holders_`.
  auto holder = std::make_unique<SourceBufferHolder>();
  holder->buffer = std::move(buffer);
  holders_.push_back(std::move(holder));
  return addEntry(*holders_.back(), isMainFile, noWarnings, includedAt);
}

// Compares buffer addresses, not contents. The new entry shares the holder, and so the line table,
// but gets its own ids, which lets each inclusion keep its own include location and flags.
int32_t SourceManager::addBufferAgain(const SourceBuffer &buffer, bool isMainFile, bool noWarnings,
                                      SourceLocation includedAt) {
  // Newest first: a buffer registered again is usually a recent include.
  for (size_t i = holders_.size(); i-- > 0;)
    if (holders_[i]->buffer.get() == &buffer)
      return addEntry(*holders_[i], isMainFile, noWarnings, includedAt);
  internalError(FatalInternal);
}

int32_t SourceManager::addEntry(SourceBufferHolder &holder, bool isMainFile, bool noWarnings,
                                SourceLocation includedAt) {
  // The extra 1 also gives the end position an id: a text of exactly 4 MiB takes two ids, and its
  // end is offset 0 of the second.
  uint64_t chunks = 1 + holder.buffer->size() / kChunkSize;
  uint64_t firstId = entries_.size();
  if (firstId + chunks - 1 > uint64_t(INT32_MAX))
    outOfIds();

  auto entry = std::make_unique<FileEntry>();
  entry->firstChunkId = static_cast<int32_t>(firstId);
  entry->isMainFile = isMainFile ? 1 : 0;
  entry->noWarnings = noWarnings ? 1 : 0;
  entry->includedAt = includedAt;
  entry->holder = &holder;
  entries_.push_back(std::move(entry));
  // Adds the null slots for the remaining chunks. A 9 MiB text has three chunks, so one entry is
  // followed by two nulls, and `fileEntryOfChunk` depends on that layout.
  entries_.resize(entries_.size() + chunks - 1);
  return static_cast<int32_t>(firstId);
}

int32_t SourceManager::addRootBuffer(std::unique_ptr<SourceBuffer> buffer, bool isMainFile,
                                     bool noWarnings) {
  return addBuffer(std::move(buffer), isMainFile, noWarnings, SourceLocation{});
}

SourceLocation SourceManager::makeLocation(int32_t firstId, uint64_t byteOffset) const {
  return makeFileLocation(firstId, byteOffset, engine_);
}

SourceLocation SourceManager::addExpansion(SourceLocation spelling, SourceRange use) {
  if (!spelling.isValid() || !use.isValid())
    internalError(FatalInternal);
  // Entries store file locations only, so a spelling that is itself an expansion is resolved
  // first. This is why `fileLocationOf` needs just one step.
  SourceLocation file = fileLocationOf(spelling);
  if (!file.isFile())
    internalError(FatalInternal);

  // A long expansion of one macro keeps reusing the entry of its use.
  uint32_t count = expansionCount_;
  // Limits the search to the five newest entries and leaves out slot 0. With a count of 9 it tries
  // indexes 8 down to 4; with a count of 1 it tries none.
  uint32_t oldest = count > 5 ? count - 5 : 1;
  for (uint32_t index = count; index-- > oldest;) {
    const ExpansionEntry &entry = expansionEntry(index);
    if (entry.use != use || entry.spelling.id != file.id)
      continue;
    // Both offsets lie in the same chunk here, so their difference is a byte distance. The new
    // location carries it as a displacement from the entry's spelling; the range is half-open, so
    // `kMaxDisplacement` itself needs a new entry.
    int64_t d = int64_t(file.offset) - int64_t(entry.spelling.offset);
    if (d >= -kMaxDisplacement && d < kMaxDisplacement)
      return makeExpansionLocation(index, static_cast<int32_t>(d));
  }

  return makeExpansionLocation(appendExpansionEntry(file, use), 0);
}

uint32_t SourceManager::appendExpansionEntry(SourceLocation spelling, SourceRange use) {
  if (!spelling.isFile() || !use.isValid())
    internalError(FatalInternal);
  uint32_t count = expansionCount_;
  if (count > 0x7FFFFFFFu)
    outOfIds();
  // True when the next index falls just past the allocated blocks: at count 1 for the first block,
  // then at 1024, 2048 and so on. Growing the outer vector moves only block pointers, so
  // references from `expansionEntry` stay good.
  if ((count >> kExpansionBlockShift) == expansionBlocks_.size())
    expansionBlocks_.push_back(std::make_unique<ExpansionEntry[]>(kExpansionBlockMask + 1));
  expansionBlocks_[count >> kExpansionBlockShift][count & kExpansionBlockMask] =
      ExpansionEntry{spelling, use};
  expansionCount_ = count + 1;
  return count;
}

const ExpansionEntry &SourceManager::expansionEntry(uint32_t index) const {
  if (index == 0 || index >= expansionCount_)
    internalError(FatalInternal);
  return expansionBlocks_[index >> kExpansionBlockShift][index & kExpansionBlockMask];
}

SourceLocation SourceManager::fileLocationOf(SourceLocation location) const {
  if (!location.isExpansion())
    return location;
  const ExpansionEntry &entry = expansionEntry(location.expansionIndex());
  // The displacement undoes the sharing done in `addExpansion`: an entry spelled at offset 100
  // with displacement 7 stands for offset 107.
  return entry.spelling.offsetBy(location.displacement());
}

int32_t SourceManager::fileIdOf(SourceLocation location) const {
  if (!location.isValid())
    return 0;
  SourceLocation file = fileLocationOf(location);
  if (!file.isFile())
    internalError(FatalInternal);
  return file.fileId();
}

FileEntry *SourceManager::entryAt(int32_t id) const {
  if (id <= 0 || uint32_t(id) >= entries_.size())
    internalError(FatalInternal);
  return entries_[id].get();
}

// Walks back over null slots to the start of the run. If a run starts at id 5, id 7 takes two
// steps and so is chunk 2 of that buffer. Slot 0 is null too, hence the stop there.
const FileEntry *SourceManager::fileEntryOfChunk(int32_t id, uint32_t &steps) const {
  steps = 0;
  entryAt(id); // checks the id
  while (!entries_[id]) {
    --id;
    ++steps;
    if (id == 0)
      internalError(FatalInternal);
  }
  return entries_[id].get();
}

// Aliases are one level deep: `applyLineDirective` takes its base from a physical location, and a
// base that is an alias is an internal error here.
const FileEntry &SourceManager::plainEntry(const FileEntry &entry) const {
  if (!entry.isAlias)
    return entry;
  if (!entry.baseEntry || entry.baseEntry->isAlias)
    internalError(FatalInternal);
  return *entry.baseEntry;
}

// The entry that owns the resolved location, the location itself, and the
// chunk index of its byte in the entry's buffer (base chunks for an alias).
const FileEntry &SourceManager::resolveEntry(SourceLocation location, SourceLocation &fileLocation,
                                             uint32_t &chunkIndex) const {
  fileLocation = fileLocationOf(location);
  if (!fileLocation.isFile())
    internalError(FatalInternal);
  uint32_t steps = 0;
  const FileEntry &entry = *fileEntryOfChunk(fileLocation.id, steps);
  chunkIndex = entry.isAlias ? entry.baseChunkIndex + steps : steps;
  return entry;
}

SourceLocation SourceManager::physicalLocation(SourceLocation location) const {
  if (!location.isValid())
    return {};
  SourceLocation file;
  uint32_t chunkIndex = 0;
  const FileEntry &entry = resolveEntry(location, file, chunkIndex);
  if (!entry.isAlias)
    return file;
  const FileEntry &base = plainEntry(entry);
  // Chunk index and offset are joined into a byte position and split again from the base's first
  // id, so the result no longer refers to the alias.
  return makeLocation(base.firstChunkId, uint64_t(chunkIndex) * kChunkSize + file.offset);
}

const char *SourceManager::characterAt(SourceLocation location) const {
  if (!location.isValid())
    return nullptr;
  SourceLocation file;
  uint32_t chunkIndex = 0;
  const FileEntry &entry = plainEntry(resolveEntry(location, file, chunkIndex));
  const SourceBuffer &buffer = *entry.holder->buffer;
  uint64_t byte = uint64_t(chunkIndex) * kChunkSize + file.offset;
  // A position equal to the size is accepted, since a location may name the end of the text.
  if (byte > buffer.size())
    internalError(FatalInternal);
  return buffer.begin + byte;
}

const SourceBuffer *SourceManager::bufferOf(int32_t id) const {
  uint32_t steps = 0;
  return plainEntry(*fileEntryOfChunk(id, steps)).holder->buffer.get();
}

const char *SourceManager::fileNameOf(SourceLocation location) const {
  if (!location.isValid())
    return nullptr;
  SourceLocation file;
  uint32_t chunkIndex = 0;
  const FileEntry &entry = resolveEntry(location, file, chunkIndex);
  if (entry.isAlias && entry.aliasName)
    return entry.aliasName.get();
  return plainEntry(entry).holder->buffer->name;
}

// Scans twice, first to count and then to fill, so the table is allocated once at its exact size.
// It is built from const queries yet writes to the shared holder.
void SourceManager::buildLineTable(SourceBufferHolder &holder) const {
  const SourceBuffer &buffer = *holder.buffer;
  std::vector<uint32_t> starts(scanLineStarts(buffer.begin, buffer.size(), nullptr));
  if (scanLineStarts(buffer.begin, buffer.size(), starts.data()) != starts.size())
    internalError(FatalInternal);
  holder.lineStarts = std::move(starts);
}

uint32_t SourceManager::lineOf(SourceLocation location) const {
  if (!location.isValid())
    return 0;
  SourceLocation file;
  uint32_t chunkIndex = 0;
  const FileEntry &entry = resolveEntry(location, file, chunkIndex);
  SourceBufferHolder &holder = *plainEntry(entry).holder;
  if (holder.lineStarts.empty())
    buildLineTable(holder);
  if (holder.lineStarts.empty())
    internalError(FatalInternal);

  uint64_t byte = uint64_t(chunkIndex) * kChunkSize + file.offset;
  const SourceBuffer &buffer = *holder.buffer;
  if (byte > buffer.size())
    internalError(FatalInternal);
  // A line break, or the end of the text, belongs to the line before it.
  char c = buffer.begin[byte];
  if (byte > 0 && (c == 0 || isLineBreakChar(c)))
    --byte;
  const uint32_t *first = holder.lineStarts.data();
  const uint32_t *last = first + holder.lineStarts.size();
  auto index = static_cast<uint32_t>(std::upper_bound(first, last, byte) - first) - 1;
  uint32_t line = index + 1;
  if (entry.isAlias)
    line += static_cast<uint32_t>(entry.lineOffset);
  return line;
}

// Counts decoded characters, not bytes, from the last line break: in "aéb" the b is three bytes in
// but at column 3, after two characters.
uint32_t SourceManager::columnOf(SourceLocation location) const {
  const char *character = characterAt(location);
  if (!character)
    return 0;
  const char *begin = bufferOf(fileIdOf(location))->begin;
  const char *p = character;
  while (p > begin && !isLineBreakChar(p[-1]))
    --p;
  uint32_t count = 0;
  while (p < character) {
    bool ok = true;
    decodeUtf8(p, ok);
    ++count;
  }
  return count + 1;
}

// Climbs one macro level only. The use may itself be an expansion location, and `liftRangeTo`
// repeats the call to go further up.
SourceRange SourceManager::expansionSite(SourceLocation location) const {
  if (!location.isExpansion())
    return {};
  return expansionEntry(location.expansionIndex()).use;
}

SourceLocation SourceManager::expansionUseLocation(SourceLocation location) const {
  return expansionSite(location).start;
}

SourceLocation SourceManager::includeLocationOf(SourceLocation location) const {
  if (!location.isValid())
    return {};
  SourceLocation file;
  uint32_t chunkIndex = 0;
  return plainEntry(resolveEntry(location, file, chunkIndex)).includedAt;
}

bool SourceManager::isNoWarningsLocation(SourceLocation location) const {
  if (!location.isValid())
    return false;
  SourceLocation file;
  uint32_t chunkIndex = 0;
  return plainEntry(resolveEntry(location, file, chunkIndex)).noWarnings != 0;
}

SourceLocation SourceManager::applyLineDirective(SourceLocation location, TextBlock name,
                                                 uint32_t newLine) {
  SourceLocation place = physicalLocation(location);
  if (!place.isValid())
    internalError(FatalInternal);
  uint32_t steps = 0;
  const FileEntry &base = *fileEntryOfChunk(place.id, steps);
  // Measured on the physical location, so a line already renumbered by an earlier alias counts by
  // its base number.
  uint32_t line = lineOf(place);
  if (line == newLine && !name)
    return {};

  // The alias takes one id for the chunk of the place and one for every
  // further chunk of the base text, so positions past a chunk boundary still
  // map to the right base bytes.
  uint64_t baseChunks = 1 + base.holder->buffer->size() / kChunkSize;
  // Chunks before the place need no ids: a place in chunk 1 of a three-chunk text takes two.
  uint64_t aliasChunks = baseChunks - steps;
  uint64_t aliasId = entries_.size();
  if (aliasId + aliasChunks - 1 > uint64_t(INT32_MAX))
    outOfIds();

  auto alias = std::make_unique<FileEntry>();
  alias->firstChunkId = static_cast<int32_t>(aliasId);
  alias->isAlias = 1;
  alias->aliasName = std::move(name);
  alias->lineOffset = static_cast<int32_t>(newLine - line);
  alias->baseEntry = const_cast<FileEntry *>(&base);
  alias->baseChunkIndex = steps;
  entries_.push_back(std::move(alias));
  entries_.resize(entries_.size() + aliasChunks - 1);
  return SourceLocation{static_cast<int32_t>(aliasId), place.offset};
}

// Compares plain entries, so a target in an alias matches a range in its base, while two
// inclusions of one file stay distinct. Only a range's start is tested, and the line's closing
// break counts as part of it. An invalid argument returns the range unchanged.
SourceRange SourceManager::liftRangeTo(SourceLocation target, SourceRange range) const {
  if (!target.isValid() || !range.isValid())
    return range;
  SourceLocation targetFile;
  uint32_t chunkIndex = 0;
  const FileEntry *targetEntry = &plainEntry(resolveEntry(target, targetFile, chunkIndex));
  const char *targetChar = characterAt(target);
  const char *begin = bufferOf(targetFile.id)->begin;
  const char *lineStart = targetChar;
  while (lineStart > begin && !isLineBreakChar(lineStart[-1]))
    --lineStart;
  const char *lineEnd = targetChar;
  while (*lineEnd && !isLineBreakChar(*lineEnd))
    ++lineEnd;

  for (SourceRange current = range; current.isValid(); current = expansionSite(current.start)) {
    SourceLocation file;
    if (&plainEntry(resolveEntry(current.start, file, chunkIndex)) != targetEntry)
      continue;
    const char *p = characterAt(current.start);
    if (p >= lineStart && p <= lineEnd)
      return current;
  }
  return {};
}

// A range that cannot be brought onto the line of `range` is dropped, leaving `range` as it was.
SourceRange SourceManager::unionRange(SourceRange range, SourceRange other) const {
  SourceRange lifted = liftRangeTo(range.start, other);
  if (!lifted.isValid())
    return range;
  return SourceRange::merge(range, lifted);
}

SourceRange SourceManager::unionRanges(SourceRange range, SourceRange first,
                                       SourceRange second) const {
  return unionRange(unionRange(range, first), second);
}

void SourceManager::copyRangeText(TokenRangeResolver &resolver, SourceLocation location,
                                  CharBuffer &text) {
  text.clear();
  SourceRange range = resolver.rangeAt(*this, location);
  if (range.isValid() && range.length > 0) {
    const char *p = characterAt(range.start);
    const char *bufferEnd = bufferOf(fileIdOf(range.start))->end;
    // The range length counts raw bytes, including spliced line ends, and is cut to what the
    // buffer still holds.
    const char *end = p + std::min<size_t>(size_t(range.length), size_t(bufferEnd - p));
    while (p < end) {
      if (LineSplice splice = lineSpliceAt(p, bufferEnd); splice.length) {
        p += splice.length;
        continue;
      }
      text.appendChar(*p++);
    }
  }
  text.appendChar(0);
}

SourceBufferHolderCursor SourceManager::bufferHolders() const {
  if (holders_.empty())
    return {};
  return {holders_.data(), static_cast<uint32_t>(holders_.size())};
}

FileEntryCursor SourceManager::fileEntries() const {
  // Starts on the null slot 0, so the first `advance` lands on the first real entry or ends the
  // walk.
  FileEntryCursor cursor{entries_.data(), static_cast<uint32_t>(entries_.size())};
  cursor.advance(); // slot 0 is never an entry
  return cursor;
}

} // namespace shadelint
