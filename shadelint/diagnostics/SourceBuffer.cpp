#include "diagnostics/SourceBuffer.h"

#include "diagnostics/CoreMessages.h"
#include "diagnostics/DiagnosticEngine.h"
#include "support/Allocator.h"
#include "support/FatalError.h"
#include "support/TextBlock.h"

#include <cstring>
#include <ctime>

namespace shadelint {

const char kInternalBufferName[] = "<internal>";
const char kCommandLineBufferName[] = "<command-line>";
const char kPrologueBufferName[] = "<prologue>";

namespace {

const char kEmptyText[] = "";

const char *staticNameFor(const char *name) {
  for (const char *candidate : {kInternalBufferName, kCommandLineBufferName, kPrologueBufferName})
    if (name == candidate || std::strcmp(name, candidate) == 0)
      return candidate;
  return nullptr;
}

void reportControlCharacter(DiagnosticEngine *engine);
void reportUnsupportedEncoding(DiagnosticEngine *engine, const char *name);
void reportUnmarkedUtf16(DiagnosticEngine *engine, const char *name);

// The text being built: the storage block, where the text starts in it, and
// whether the block is owned (and freed unless it is handed over).
struct Storage {
  const char *block;
  uint8_t markLength;
  const char *end;
  bool owned;

  Storage(const char *block, const char *end, bool owned)
      : block(block), markLength(0), end(end), owned(owned) {}
  Storage(const Storage &) = delete;
  Storage &operator=(const Storage &) = delete;
  ~Storage() {
    if (owned)
      release(const_cast<char *>(block));
  }

  void replace(const char *newBlock, uint8_t newMarkLength, const char *newEnd, bool ownsNew) {
    if (owned)
      release(const_cast<char *>(block));
    block = newBlock;
    markLength = newMarkLength;
    end = newEnd;
    owned = ownsNew;
  }
};

// Sixteen bytes in one vector register where the target has them; the compiler
// falls back to plain words where it has not.
typedef signed char ByteVector __attribute__((vector_size(16)));

// How many bytes from `text` on are plain text: tab, line feed, carriage
// return and everything from the space up to 0x7F. The check runs a vector at
// a time; the rest of a text shorter than a vector is left to the caller.
size_t plainTextLength(const char *text, const char *limit) {
  const char *cursor = text;
  while (limit - cursor >= 16) {
    ByteVector bytes;
    std::memcpy(&bytes, cursor, sizeof bytes);
    // Bytes from 0x80 on are negative here, so one comparison takes them
    // together with the control characters.
    ByteVector unusual = (bytes < 0x20) & ~((bytes == '\t') | (bytes == '\n') | (bytes == '\r'));
    uint64_t halves[2];
    std::memcpy(halves, &unusual, sizeof halves);
    if ((halves[0] | halves[1]) != 0) {
      for (size_t i = 0; i < 16; ++i)
        if (unusual[i])
          return static_cast<size_t>(cursor - text) + i;
    }
    cursor += 16;
  }
  return static_cast<size_t>(cursor - text);
}

// Checks the text for malformed UTF-8 and control characters; copies it with
// repairs only when something has to change.
void repairUtf8(Storage &storage, size_t length, DiagnosticEngine *engine) {
  const char *text = storage.block + storage.markLength;
  const char *limit = storage.block + length;
  bool warned = false;
  auto noteControl = [&](bool isControl) {
    if (isControl && !warned) {
      warned = true;
      reportControlCharacter(engine);
    }
  };

  // Embedded NULs are text like any other byte: the scan runs to the
  // terminating NUL at `limit`, which no sequence can step over.
  bool mustCopy = false;
  for (const char *source = text; source < limit;) {
    // Plain ASCII text is the common case and never changes: a word at a time.
    source += plainTextLength(source, limit);
    if (source >= limit)
      break;
    auto byte = static_cast<unsigned char>(*source);
    if ((byte >= 0x20 && byte < 0x80) || byte == '\t' || byte == '\n' || byte == '\r') {
      ++source;
      continue;
    }
    char scratch[8];
    char *sink = scratch;
    bool isControl = false;
    bool changed = copyUtf8Char(source, sink, &isControl);
    noteControl(isControl);
    if (changed) {
      mustCopy = true;
      break;
    }
  }
  if (!mustCopy)
    return;

  TextBlock block(static_cast<char *>(allocate(length + 1)));
  std::memcpy(block.get(), storage.block, storage.markLength);
  char *out = block.get() + storage.markLength;
  for (const char *source = text; source < limit;) {
    bool isControl = false;
    copyUtf8Char(source, out, &isControl);
    noteControl(isControl);
  }
  *out = 0;
  storage.replace(block.release(), storage.markLength, out, true);
}

uint32_t readUnit(const uint8_t *p, bool bigEndian) {
  return bigEndian ? (uint32_t(p[0]) << 8) | p[1] : (uint32_t(p[1]) << 8) | p[0];
}

// Walks the UTF-16 text after the mark, handing each character to `sink`. A
// surrogate pair is one character; a lone surrogate is passed on as it is.
template <typename Sink>
void forEachUtf16Character(const Storage &storage, size_t length, bool bigEndian, Sink sink) {
  const auto *units = reinterpret_cast<const uint8_t *>(storage.block) + 2;
  size_t count = (length - 2) / 2; // a trailing odd byte is ignored
  for (size_t i = 0; i < count; ++i) {
    uint32_t unit = readUnit(units + 2 * i, bigEndian);
    if (isHighSurrogate(unit) && i + 1 < count) {
      uint32_t next = readUnit(units + 2 * (i + 1), bigEndian);
      if (isLowSurrogate(next)) {
        sink(joinSurrogates(unit, next));
        ++i;
        continue;
      }
    }
    sink(unit);
  }
}

void convertUtf16(Storage &storage, size_t length, bool bigEndian) {
  size_t size = 0;
  forEachUtf16Character(storage, length, bigEndian,
                        [&size](uint32_t unit) { size += utf8Length(unit); });
  char *block = static_cast<char *>(allocate(size + 1));
  char *out = block;
  forEachUtf16Character(storage, length, bigEndian,
                        [&out](uint32_t unit) { encodeUtf8(out, unit); });
  *out = 0;
  storage.replace(block, 0, out, true);
}

} // namespace

bool isStaticBufferName(const char *name) { return name && staticNameFor(name); }

std::unique_ptr<SourceBuffer> createSourceBuffer(const char *bytes, size_t length, const char *name,
                                                 bool ownsBytes, const char *displayName,
                                                 int64_t createdTime, int64_t modifiedTime,
                                                 DiagnosticEngine *engine) {
  // Owned bytes are freed from here on, whatever happens next.
  Storage storage(bytes, bytes ? bytes + length : nullptr, ownsBytes);
  if (!bytes || bytes[length] != 0)
    internalError(FatalInternal);
  int64_t now = static_cast<int64_t>(std::time(nullptr));
  if (createdTime == -1)
    createdTime = now;
  if (modifiedTime == -1)
    modifiedTime = now;

  TextEncoding encoding = detectEncodingOrDefault(bytes, length, storage.markLength);
  bool unmarkedUtf16 = false;
  if (encoding == EncodingUtf8 && storage.markLength == 0) {
    // Read as UTF-8, such a text is a NUL and a warning at every other byte.
    TextEncoding guessed = guessUnmarkedUtf16(bytes, length);
    if (guessed != EncodingNone) {
      encoding = guessed;
      unmarkedUtf16 = true;
    }
  }
  switch (encoding) {
  case EncodingUtf8:
    repairUtf8(storage, length, engine);
    break;
  case EncodingUtf16BigEndian:
  case EncodingUtf16LittleEndian:
    if (unmarkedUtf16) {
      reportUnmarkedUtf16(engine, name);
      storage.replace(kEmptyText, 0, kEmptyText, false);
      break;
    }
    convertUtf16(storage, length, encoding == EncodingUtf16BigEndian);
    break;
  default:
    reportUnsupportedEncoding(engine, name);
    storage.replace(kEmptyText, 0, kEmptyText, false);
    break;
  }

  auto buffer = std::make_unique<SourceBuffer>();
  buffer->begin = storage.block + storage.markLength;
  buffer->end = storage.end;
  buffer->encoding = encoding;
  buffer->createdTime = createdTime;
  buffer->modifiedTime = modifiedTime;
  buffer->bomLength = storage.markLength;
  buffer->ownsStorage = storage.owned ? 1 : 0;
  buffer->unmarkedUtf16 = unmarkedUtf16;
  storage.owned = false;
  if (name) {
    const char *staticName = staticNameFor(name);
    buffer->name = staticName ? staticName : copyText(name).release();
  }
  buffer->displayName = displayName ? copyText(displayName).release() : buffer->name;
  return buffer;
}

std::unique_ptr<SourceBuffer> createZeroedSourceBuffer(size_t length) {
  TextBlock block(static_cast<char *>(allocate(length + 1)));
  std::memset(block.get(), 0, length + 1);
  auto buffer = std::make_unique<SourceBuffer>();
  buffer->begin = block.release();
  buffer->end = buffer->begin + length;
  buffer->ownsStorage = 1;
  buffer->encoding = EncodingUtf8;
  buffer->createdTime = buffer->modifiedTime = static_cast<int64_t>(std::time(nullptr));
  buffer->name = buffer->displayName = kInternalBufferName;
  return buffer;
}

SourceBuffer::~SourceBuffer() {
  if (ownsStorage)
    release(const_cast<char *>(begin - bomLength));
  if (displayName != name)
    release(const_cast<char *>(displayName));
  if (name && !isStaticBufferName(name))
    release(const_cast<char *>(name));
}

int64_t calendarTimeToSeconds(int year, int month, int day, int hour, int minute, int second) {
  std::tm calendar{};
  calendar.tm_year = year - 1900;
  calendar.tm_mon = month - 1;
  calendar.tm_mday = day;
  calendar.tm_hour = hour;
  calendar.tm_min = minute;
  calendar.tm_sec = second;
  calendar.tm_isdst = 0;
  return static_cast<int64_t>(std::mktime(&calendar));
}

namespace {

void reportControlCharacter(DiagnosticEngine *engine) {
  if (engine)
    engine->report(msg::core::UnexpectedControlCharacter);
}

void reportUnsupportedEncoding(DiagnosticEngine *engine, const char *name) {
  if (engine)
    engine->report(msg::core::UnsupportedCharacterEncoding).addString(name);
}

void reportUnmarkedUtf16(DiagnosticEngine *engine, const char *name) {
  if (engine)
    engine->report(msg::core::UnmarkedUtf16Encoding).addString(name);
}

} // namespace

} // namespace shadelint
