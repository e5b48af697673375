#include "catalogue/TicketFile.h"

#include "catalogue/DebugOutput.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>

namespace orv::wmb::core {

namespace {

struct TicketLine {
  const char *label;
  uint32_t labelLength;
  int32_t purchased, remaining, consumed;
  uint64_t valueA, valueB;
};

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

bool parseDecimal(const char *begin, const char *end, int32_t &value) {
  bool negative = *begin == '-';
  if (*begin == '-' || *begin == '+')
    ++begin;
  if (begin == end)
    return false;
  int64_t magnitude = 0;
  for (; begin < end; ++begin) {
    if (*begin < '0' || *begin > '9')
      return false;
    magnitude = magnitude * 10 + (*begin - '0');
    if (magnitude > int64_t(INT32_MAX) + 1)
      return false;
  }
  if (!negative && magnitude > INT32_MAX)
    return false;
  value = static_cast<int32_t>(negative ? -magnitude : magnitude);
  return true;
}

// Units bought or used are never fewer than none: a negative count is no
// count at all, and a purchase must not count on from it.
bool parseCount(const char *begin, const char *end, int32_t &value) {
  return parseDecimal(begin, end, value) && value >= 0;
}

bool parseHex(const char *begin, const char *end, uint64_t &value) {
  if (end - begin > 2 && begin[0] == '0' && (begin[1] == 'x' || begin[1] == 'X'))
    begin += 2;
  if (begin == end || end - begin > 16)
    return false;
  value = 0;
  for (; begin < end; ++begin) {
    char c = *begin;
    int digit = c >= '0' && c <= '9'   ? c - '0'
                : c >= 'a' && c <= 'f' ? c - 'a' + 10
                : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                       : -1;
    if (digit < 0)
      return false;
    value = value << 4 | static_cast<uint64_t>(digit);
  }
  return true;
}

// The five numbers are taken from the end of the line; what comes before the
// blank ahead of the first of them is the label, blanks and all.
bool parseTicketLine(const char *begin, const char *end, TicketLine &ticket) {
  const char *fields[5][2];
  const char *p = end;
  for (int i = 4; i >= 0; --i) {
    while (p > begin && isBlank(p[-1]))
      --p;
    const char *fieldEnd = p;
    while (p > begin && !isBlank(p[-1]))
      --p;
    if (p == fieldEnd || p == begin)
      return false;
    fields[i][0] = p;
    fields[i][1] = fieldEnd;
  }
  ticket.label = begin;
  ticket.labelLength = static_cast<uint32_t>(p - 1 - begin);
  return parseDecimal(fields[0][0], fields[0][1], ticket.purchased) &&
         parseHex(fields[1][0], fields[1][1], ticket.valueA) &&
         parseHex(fields[2][0], fields[2][1], ticket.valueB) &&
         parseCount(fields[3][0], fields[3][1], ticket.remaining) &&
         parseCount(fields[4][0], fields[4][1], ticket.consumed);
}

// The product a line records, or -1 for a line of no product of this
// catalogue (another game's product, or no ticket line at all).
int32_t productOfLine(const char *line, size_t length, const DialogRecord &dialog,
                      TicketLine &ticket) {
  if (length > UINT32_MAX || !parseTicketLine(line, line + length, ticket))
    return -1;
  return dialog.findProductByLabel(ticket.label, ticket.labelLength);
}

constexpr char kUtf8Mark[] = "\xef\xbb\xbf";
constexpr size_t kUtf8MarkBytes = sizeof kUtf8Mark - 1;

// The first line of the file without the UTF-8 byte-order mark that editors
// on Windows put at its start, which belongs to no label; a line that, mark
// and all, is a product's stays as it is.
void skipByteOrderMark(const char *&line, size_t &length, const DialogRecord &dialog) {
  TicketLine ticket;
  if (length < kUtf8MarkBytes || std::memcmp(line, kUtf8Mark, kUtf8MarkBytes) != 0 ||
      productOfLine(line, length, dialog, ticket) >= 0)
    return;
  line += kUtf8MarkBytes;
  length -= kUtf8MarkBytes;
}

// The length of the longest label of the catalogue that, followed by a blank
// or by nothing, begins `text`; sets `index` to its product. 0 when none.
uint32_t longestLabelBeginning(const char *text, size_t length, const DialogRecord &dialog,
                               int32_t &index) {
  uint32_t longest = 0;
  for (uint32_t i = 0; i < dialog.products.count(); ++i) {
    const Text &label = dialog.products[i].label;
    if (label.length() <= longest || label.length() > length ||
        std::memcmp(text, label.data(), label.length()) != 0 ||
        (label.length() < length && !isBlank(text[label.length()])))
      continue;
    longest = label.length();
    index = static_cast<int32_t>(i);
  }
  return longest;
}

// The product whose record a line that cannot be read was meant to be: the
// one whose label begins it, as it stands or, for a file in UTF-16, with its
// NUL bytes and byte-order mark left out; -1 when none does.
int32_t productNamedBy(const char *line, size_t length, const DialogRecord &dialog) {
  int32_t index = -1;
  if (longestLabelBeginning(line, length, dialog, index) || !std::memchr(line, 0, length))
    return index;
  std::string narrow;
  for (size_t i = 0; i < length; ++i)
    if (line[i] != 0)
      narrow.push_back(line[i]);
  for (const char *mark : {kUtf8Mark, "\xff\xfe", "\xfe\xff"}) {
    if (narrow.rfind(mark, 0) == 0) {
      narrow.erase(0, std::strlen(mark));
      break;
    }
  }
  longestLabelBeginning(narrow.data(), narrow.size(), dialog, index);
  return index;
}

// A label as a debugger line shows it: bytes below 0x20, '"' and '\\' escaped.
std::string shownLabel(const Text &label) {
  std::string shown;
  for (uint32_t i = 0; i < label.length(); ++i) {
    unsigned char c = static_cast<unsigned char>(label.data()[i]);
    if (c < 0x20 || c == 0x7f || c == '"' || c == '\\') {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\x%02x", c);
      shown += escape;
    } else {
      shown.push_back(static_cast<char>(c));
    }
  }
  return shown;
}

// How many lines of catalogue products that cannot be read one reading names
// one by one; the rest are counted.
constexpr uint32_t kUnreadLinesNamed = 10;

// The lines of an open file, one at a time, in a buffer that grows to the
// longest line. It lives outside the library's heap, which a large ticket.dat
// would exhaust.
class LineReader {
public:
  explicit LineReader(std::FILE *file) : m_file(file) {}
  ~LineReader() { std::free(m_buffer); }
  LineReader(const LineReader &) = delete;
  LineReader &operator=(const LineReader &) = delete;

  enum class Step { Line, End, Failed };
  // The next line, without its line feed; Failed, with error() set, when the
  // file cannot be read or the line not held.
  Step next(const char *&line, size_t &length);
  int error() const { return m_error; }

private:
  static constexpr size_t kFirstCapacity = 64 * 1024;
  bool fill();

  std::FILE *m_file;
  char *m_buffer = nullptr;
  size_t m_capacity = 0;
  size_t m_start = 0;   // the line being read begins here
  size_t m_end = 0;     // the bytes read so far end here
  size_t m_scanned = 0; // bytes after m_start known to hold no line feed
  bool m_atEnd = false;
  int m_error = 0;
};

LineReader::Step LineReader::next(const char *&line, size_t &length) {
  for (;;) {
    const char *begin = m_buffer + m_start;
    size_t unread = m_end - m_start;
    if (unread > m_scanned) {
      if (const void *newline = std::memchr(begin + m_scanned, '\n', unread - m_scanned)) {
        line = begin;
        length = size_t(static_cast<const char *>(newline) - begin);
        m_start += length + 1;
        m_scanned = 0;
        return Step::Line;
      }
      m_scanned = unread;
    }
    if (m_atEnd) {
      if (unread == 0)
        return Step::End;
      line = begin;
      length = unread;
      m_start = m_end;
      m_scanned = 0;
      return Step::Line;
    }
    if (!fill())
      return Step::Failed;
  }
}

bool LineReader::fill() {
  // The line begun so far moves to the front; the buffer grows when it is full.
  if (m_start > 0) {
    std::memmove(m_buffer, m_buffer + m_start, m_end - m_start);
    m_end -= m_start;
    m_start = 0;
  }
  if (m_end == m_capacity) {
    size_t capacity = m_capacity ? m_capacity * 2 : kFirstCapacity;
    char *grown =
        capacity > m_capacity ? static_cast<char *>(std::realloc(m_buffer, capacity)) : nullptr;
    if (!grown) {
      m_error = ENOMEM;
      return false;
    }
    m_buffer = grown;
    m_capacity = capacity;
  }
  errno = 0;
  size_t got = std::fread(m_buffer + m_end, 1, m_capacity - m_end, m_file);
  m_end += got;
  if (got == 0) {
    if (std::ferror(m_file)) {
      m_error = errno ? errno : EIO;
      return false;
    }
    m_atEnd = true;
  }
  return true;
}

} // namespace

void setPurchaseState(ProductRecord &product, const TicketState &state) {
  product.purchased = state.purchased;
  product.ticketValueA = state.valueA;
  product.ticketValueB = state.valueB;
  product.remaining = state.remaining;
  product.consumed = state.consumed;
}

std::unique_ptr<TicketState[]> newPurchaseStates(const DialogRecord &dialog) {
  uint32_t count = dialog.products.count();
  return std::unique_ptr<TicketState[]>(new (std::nothrow) TicketState[count ? count : 1]);
}

bool readPurchaseStates(std::FILE *file, const DialogRecord &dialog, TicketState *states,
                        int &error) {
  LineReader reader(file);
  const char *line;
  size_t length;
  LineReader::Step step;
  uint32_t number = 0;
  uint32_t unread = 0;
  while ((step = reader.next(line, length)) == LineReader::Step::Line) {
    if (++number == 1)
      skipByteOrderMark(line, length, dialog);
    TicketLine ticket;
    bool parsed = length <= UINT32_MAX && parseTicketLine(line, line + length, ticket);
    int32_t index = parsed ? dialog.findProductByLabel(ticket.label, ticket.labelLength) : -1;
    if (index >= 0) {
      states[index] = {ticket.purchased != 0, ticket.valueA, ticket.valueB, ticket.remaining,
                       ticket.consumed};
      continue;
    }
    int32_t named = parsed ? -1 : productNamedBy(line, length, dialog);
    if (named >= 0 && ++unread <= kUnreadLinesNamed)
      debugOutputf(
          "iapdialog: cannot read line %u of %s, a record of product \"%s\": it is left out\n",
          number, kTicketPath,
          shownLabel(dialog.products[static_cast<uint32_t>(named)].label).c_str());
  }
  if (unread > kUnreadLinesNamed)
    debugOutputf(
        "iapdialog: cannot read %u more lines of %s that are records of products: they are "
        "left out\n",
        unread - kUnreadLinesNamed, kTicketPath);
  if (step == LineReader::Step::Failed) {
    error = reader.error();
    return false;
  }
  return true;
}

void setPurchaseStates(DialogRecord &dialog, const TicketState *states) {
  for (uint32_t i = 0; i < dialog.products.count(); ++i)
    setPurchaseState(dialog.products[i], states[i]);
}

namespace {

// Copies the lines of no product of the catalogue, each ended by a line feed,
// from ticket.dat to its new version; false, with `error` set, when the file
// cannot be read. A failed write is left for the commit to report.
bool copyForeignLines(std::FILE *file, const DialogRecord &dialog,
                      platform::FileReplacement *replacement, int &error) {
  LineReader reader(file);
  const char *line;
  size_t length;
  LineReader::Step step;
  bool first = true;
  while ((step = reader.next(line, length)) == LineReader::Step::Line) {
    // Another product's line keeps the mark before it, so that it stays first.
    const char *unmarked = line;
    size_t unmarkedLength = length;
    if (first)
      skipByteOrderMark(unmarked, unmarkedLength, dialog);
    first = false;
    TicketLine ticket;
    if (productOfLine(unmarked, unmarkedLength, dialog, ticket) < 0 &&
        !(platform::writeReplacement(replacement, line, length) &&
          platform::writeReplacement(replacement, "\n", 1)))
      return true;
  }
  error = reader.error();
  return step == LineReader::Step::End;
}

bool writeTicketLine(platform::FileReplacement *replacement, const ProductRecord &product) {
  char fields[96];
  int length = std::snprintf(
      fields, sizeof fields, " %d %016llx %016llx %d %d\n", product.purchased ? 1 : 0,
      static_cast<unsigned long long>(product.ticketValueA),
      static_cast<unsigned long long>(product.ticketValueB), product.remaining, product.consumed);
  // The label is written by its length: it may hold a NUL byte.
  return platform::writeReplacement(replacement, product.label.data(), product.label.length()) &&
         platform::writeReplacement(replacement, fields, static_cast<size_t>(length));
}

} // namespace

platform::Commit replaceTicketFile(const DialogRecord *dialog, const platform::FollowedFile &file,
                                   const platform::FileLock *heldLock) {
  std::string reason;
  platform::ReplacementDetour detour;
  platform::FileReplacement *replacement =
      platform::beginReplacementWide(file.path.c_str(), reason, detour);
  if (!replacement) {
    debugOutputf("iapdialog: cannot write %s: %s\n", kTicketPath, reason.c_str());
    return platform::Commit::Failed;
  }
  // What is left in the way may be the user's: say where the new file went,
  // and what it took the place of.
  if (!detour.used.empty())
    debugOutputf("iapdialog: %s is %s; it is left as it is, and the new %s is written as %s\n",
                 detour.usual.c_str(), detour.what.c_str(), kTicketPath, detour.used.c_str());
  if (!detour.removed.empty())
    debugOutputf("iapdialog: %s was %s; it is removed, and the new %s is written in its place\n",
                 detour.used.c_str(), detour.removed.c_str(), kTicketPath);
  if (dialog) {
    int error = 0;
    bool missing = false;
    std::FILE *old = platform::openRegularFileWide(file.path.c_str(), missing, reason);
    bool copied = old ? copyForeignLines(old, *dialog, replacement, error) : missing;
    if (old) {
      std::fclose(old);
      if (!copied)
        reason = std::strerror(error);
    }
    if (!copied) {
      debugOutputf("iapdialog: cannot read %s: %s\n", kTicketPath, reason.c_str());
      platform::abandonReplacement(replacement);
      return platform::Commit::Failed;
    }
    for (const ProductRecord &product : dialog->products) {
      if (!writeTicketLine(replacement, product))
        break;
    }
  }
  platform::Commit committed = platform::commitReplacement(replacement, reason, heldLock);
  if (committed == platform::Commit::Failed)
    debugOutputf("iapdialog: cannot write %s: %s\n", kTicketPath, reason.c_str());
  if (committed != platform::Commit::Done)
    return committed;
  // The file holds the new lines: the purchase stands, but may be undone by
  // a power loss.
  if (!reason.empty())
    debugOutputf("iapdialog: %s is written, but may not survive a power loss: %s\n", kTicketPath,
                 reason.c_str());
  return platform::Commit::Done;
}
bool readTicketLines(std::FILE *file, DialogRecord &dialog) {
  int error = 0;
  std::unique_ptr<TicketState[]> states = newPurchaseStates(dialog);
  if (!states || !readPurchaseStates(file, dialog, states.get(), error))
    return false;
  setPurchaseStates(dialog, states.get());
  return true;
}

} // namespace orv::wmb::core
