#include "catalogue/ProductCatalogue.h"

#include "catalogue/DebugOutput.h"
#include "catalogue/UserLocale.h"
#include "heap/heap_allocator.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <thread>

namespace orv::wmb::core {

namespace {

// One line to the debugger output about a file that could not be used.
template <typename... Args> void report(const char *format, Args... args) {
  char line[512];
  std::snprintf(line, sizeof line, format, args...);
  debugOutput(line);
}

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
         parseDecimal(fields[3][0], fields[3][1], ticket.remaining) &&
         parseDecimal(fields[4][0], fields[4][1], ticket.consumed);
}

// The product a line records, or -1 for a line of no product of this
// catalogue (another game's product, or no ticket line at all).
int32_t productOfLine(const char *line, size_t length, const DialogRecord &dialog,
                      TicketLine &ticket) {
  if (length > UINT32_MAX || !parseTicketLine(line, line + length, ticket))
    return -1;
  return dialog.findProductByLabel(ticket.label, ticket.labelLength);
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
  for (const char *mark : {"\xef\xbb\xbf", "\xff\xfe", "\xfe\xff"}) {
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

void setPurchaseState(ProductRecord &product, const TicketState &state) {
  product.purchased = state.purchased;
  product.ticketValueA = state.valueA;
  product.ticketValueB = state.valueB;
  product.remaining = state.remaining;
  product.consumed = state.consumed;
}

// Room for the state of every product of `dialog`, each as no line gives it;
// null when there is no memory for it.
std::unique_ptr<TicketState[]> newPurchaseStates(const DialogRecord &dialog) {
  uint32_t count = dialog.products.count();
  return std::unique_ptr<TicketState[]>(new (std::nothrow) TicketState[count ? count : 1]);
}

// Every product's state from the file into `states`, one per product; false,
// with `error` set, when the file cannot be read. A line that cannot be read
// changes nothing, as any other, but where it begins with a product's label
// the product may read less than was bought: each such line is named.
bool readPurchaseStates(std::FILE *file, const DialogRecord &dialog, TicketState *states,
                        int &error) {
  LineReader reader(file);
  const char *line;
  size_t length;
  LineReader::Step step;
  uint32_t number = 0;
  uint32_t unread = 0;
  while ((step = reader.next(line, length)) == LineReader::Step::Line) {
    ++number;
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
      report("iapdialog: cannot read line %u of %s, a record of product \"%s\": it is left out\n",
             number, kTicketPath,
             shownLabel(dialog.products[static_cast<uint32_t>(named)].label).c_str());
  }
  if (unread > kUnreadLinesNamed)
    report("iapdialog: cannot read %u more lines of %s that are records of products: they are "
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

// Copies the lines of no product of the catalogue, each ended by a line feed,
// from ticket.dat to its new version; false, with `error` set, when the file
// cannot be read. A failed write is left for the commit to report.
bool copyForeignLines(std::FILE *file, const DialogRecord &dialog,
                      platform::FileReplacement *replacement, int &error) {
  LineReader reader(file);
  const char *line;
  size_t length;
  LineReader::Step step;
  while ((step = reader.next(line, length)) == LineReader::Step::Line) {
    TicketLine ticket;
    if (productOfLine(line, length, dialog, ticket) < 0 &&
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

// Puts a new version of `file`, where ticket.dat leads, in its place: the
// lines of the old one that are no product's of `dialog`, then the
// catalogue's lines; empty without a dialog. False, the file as it was, when
// it cannot be done.
bool replaceTicketFile(const DialogRecord *dialog, const platform::FollowedFile &file) {
  std::string reason;
  platform::ReplacementDetour detour;
  platform::FileReplacement *replacement =
      platform::beginReplacementWide(file.path.c_str(), reason, detour);
  if (!replacement) {
    report("iapdialog: cannot write %s: %s\n", kTicketPath, reason.c_str());
    return false;
  }
  // What is left in the way may be the user's: say where the new file went,
  // and what it took the place of.
  if (!detour.used.empty())
    report("iapdialog: %s is %s; it is left as it is, and the new %s is written as %s\n",
           detour.usual.c_str(), detour.what.c_str(), kTicketPath, detour.used.c_str());
  if (!detour.removed.empty())
    report("iapdialog: %s was %s; it is removed, and the new %s is written in its place\n",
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
      report("iapdialog: cannot read %s: %s\n", kTicketPath, reason.c_str());
      platform::abandonReplacement(replacement);
      return false;
    }
    for (const ProductRecord &product : dialog->products) {
      if (!writeTicketLine(replacement, product))
        break;
    }
  }
  if (!platform::commitReplacement(replacement, reason)) {
    report("iapdialog: cannot write %s: %s\n", kTicketPath, reason.c_str());
    return false;
  }
  // The file holds the new lines: the purchase stands, but may be undone by
  // a power loss.
  if (!reason.empty())
    report("iapdialog: %s is written, but may not survive a power loss: %s\n", kTicketPath,
           reason.c_str());
  return true;
}

std::atomic<uint32_t> gTicketLockWait{kTicketLockWaitMilliseconds};
std::atomic<testhooks::TicketLockBusyHook> gTicketLockBusyHook{nullptr};

// The value of a string attribute; false when missing or not a valid string.
bool stringAttribute(const QbdtElement &element, const char *name, const char **text,
                     int32_t *length) {
  QbdtAttribute attribute;
  return element.findAttribute(name, &attribute) == kQbdtOk &&
         attribute.getString(text, length) == kQbdtOk;
}

bool attributeEquals(const QbdtElement &element, const char *name, const Text &expected) {
  const char *text;
  int32_t length;
  return stringAttribute(element, name, &text, &length) &&
         expected.equals(text, static_cast<uint32_t>(length));
}

} // namespace

namespace {

// The name in the user's locale into `name`; false, with `name` empty, when
// the heap has no room for it.
bool localizedName(const QbdtElement &product, const Text &userTag, const Text &defaultTag,
                   Text &name) {
  name.clear();
  QbdtElement nameElement = product.findChild("name");
  if (nameElement.isNull())
    return true;
  QbdtElement chosen = nameElement;
  nameElement.forEachChild([&](const QbdtElement &item) {
    if (!item.hasName("localized_item"))
      return true;
    if (attributeEquals(item, "locale", userTag)) {
      chosen = item;
      return false;
    }
    if (attributeEquals(item, "locale", defaultTag))
      chosen = item;
    return true;
  });
  const char *text;
  int32_t length;
  return !stringAttribute(chosen, "value", &text, &length) ||
         name.assign(text, static_cast<uint32_t>(length));
}

// One line for a product that ends the reading: it and those after it are
// left out.
void reportLeftOut(uint32_t position, const char *why) {
  report("iapdialog: cannot read %s: product %u of the product list %s; it and the products "
         "after it are left out\n",
         kAppInfoPath, position, why);
}

} // namespace

Text readLocalizedName(const QbdtElement &product, const Text &userTag, const Text &defaultTag) {
  Text name;
  localizedName(product, userTag, defaultTag, name);
  return name;
}

bool readProducts(const QbdtElement &root, DialogRecord &dialog) {
  Text userTag, defaultTag;
  const char *text;
  int32_t length;
  // Without its tags, every name would silently come in another locale.
  if (!userTag.assign(userLocaleTag()) ||
      (stringAttribute(root, "default_locale", &text, &length) &&
       !defaultTag.assign(text, static_cast<uint32_t>(length)))) {
    report("iapdialog: cannot read %s: the library's heap has no room for its locales; no "
           "product is read\n",
           kAppInfoPath);
    return false;
  }
  QbdtElement list = root.findChild("purchase").findChild("product_list");
  if (list.isNull())
    return true;
  bool complete = true;
  uint32_t position = 0;
  list.forEachChild([&](const QbdtElement &element) {
    if (!element.hasName("product"))
      return true;
    ++position;
    complete = false;
    if (!stringAttribute(element, "label", &text, &length)) {
      reportLeftOut(position, "has no label");
      return false;
    }
    // The mark that GetProductInfo leaves is the label: an empty one would
    // leave the product unbought for ever, and every other with it.
    if (length == 0) {
      reportLeftOut(position, "has an empty label");
      return false;
    }
    // A ticket.dat line ends at a line feed, so such a label could never be
    // read back: its purchases would be lost.
    if (std::memchr(text, '\n', static_cast<size_t>(length))) {
      report("iapdialog: cannot read %s: the label of product %u of the product list "
             "holds a line break; it and the products after it are left out\n",
             kAppInfoPath, position);
      return false;
    }
    // Two products with one label would write two lines for it to ticket.dat,
    // and the later line would undo the purchases of the earlier product.
    // Every product kept so far came from a product element, in order, so a
    // catalogue index is its position less one.
    int32_t earlier = dialog.findProductByLabel(text, static_cast<uint32_t>(length));
    if (earlier >= 0) {
      char why[64];
      std::snprintf(why, sizeof why, "has the label of product %u",
                    static_cast<unsigned>(earlier) + 1);
      reportLeftOut(position, why);
      return false;
    }
    // A product is offered whole or not at all: without its label it could
    // never be bought, and the products after it would change places.
    ProductRecord product;
    if (!product.label.assign(text, static_cast<uint32_t>(length))) {
      reportLeftOut(position, "does not fit in the library's heap with its label");
      return false;
    }
    const char *consumable = "consumable";
    if (stringAttribute(element, "type", &text, &length) &&
        static_cast<size_t>(length) == std::strlen(consumable) &&
        std::memcmp(text, consumable, static_cast<size_t>(length)) == 0)
      product.type = 1;
    if (!localizedName(element, userTag, defaultTag, product.name)) {
      reportLeftOut(position, "does not fit in the library's heap with its name");
      return false;
    }
    // Grown with an empty record, which copies without the heap, and then
    // given the product's texts.
    uint32_t count = dialog.products.count();
    if (!dialog.products.resize(count + 1)) {
      reportLeftOut(position, "does not fit in the library's heap");
      return false;
    }
    dialog.products[count] = std::move(product);
    complete = true;
    return true;
  });
  return complete;
}

bool loadAppInfo(DialogRecord &dialog) {
  dialog.products.resize(0);
  std::FILE *file = std::fopen(kAppInfoPath, "rb");
  if (!file) {
    report("iapdialog: cannot read %s: %s\n", kAppInfoPath, std::strerror(errno));
    return false;
  }
  bool read = false;
  if (auto *document = new QbdtDocument) {
    QbdtResult loaded = document->load(file);
    if (loaded == kQbdtOk)
      read = readProducts(document->root(), dialog);
    else if (loaded == kQbdtNoMemory)
      report("iapdialog: cannot read %s: its tables do not fit in the library's heap (error "
             "0x%08x)\n",
             kAppInfoPath, static_cast<unsigned>(loaded));
    else
      report("iapdialog: cannot read %s: not a readable QBDT document (error 0x%08x)\n",
             kAppInfoPath, static_cast<unsigned>(loaded));
    document->release();
    delete document;
  } else {
    report("iapdialog: cannot read %s: the library's heap has no room to read it\n", kAppInfoPath);
  }
  std::fclose(file);
  return read;
}

bool readTicketLines(std::FILE *file, DialogRecord &dialog) {
  int error = 0;
  std::unique_ptr<TicketState[]> states = newPurchaseStates(dialog);
  if (!states || !readPurchaseStates(file, dialog, states.get(), error))
    return false;
  setPurchaseStates(dialog, states.get());
  return true;
}

TicketTransaction::TicketTransaction(DialogRecord &dialog) : m_dialog(dialog) {}

TicketTransaction::~TicketTransaction() { platform::unlockFile(m_lock); }

platform::LockAttempt TicketTransaction::lock(std::string &reason) {
  if (m_lock)
    return platform::LockAttempt::Held;
  using Clock = std::chrono::steady_clock;
  uint32_t wait = gTicketLockWait.load();
  Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(wait);
  uint64_t heldTurn = 0;
  for (;;) {
    if (!platform::followLinksWide(kTicketPathWide, m_file, reason)) {
      // Nothing to put a lock beside: the read says why.
      m_file = {kTicketPathWide, kTicketPath};
      return platform::LockAttempt::Failed;
    }
    std::u16string lockPath = m_file.path + kTicketLockSuffix;
    platform::LockAttempt attempt;
    uint64_t turn;
    m_lock = platform::tryLockFileWide(lockPath.c_str(), attempt, reason, turn);
    if (attempt == platform::LockAttempt::Failed)
      return attempt;
    if (attempt == platform::LockAttempt::Held) {
      // ticket.dat may lead elsewhere by now, and the lock must stand beside
      // the file that is replaced.
      platform::FollowedFile now;
      std::string ignored;
      if (platform::followLinksWide(kTicketPathWide, now, ignored) && now.path == m_file.path)
        return attempt;
      platform::unlockFile(m_lock);
      m_lock = nullptr;
    }
    // The wait is for one holder: games that take turns with it meanwhile
    // are no hung one.
    Clock::time_point now = Clock::now();
    if (attempt == platform::LockAttempt::Busy && turn != heldTurn) {
      heldTurn = turn;
      deadline = now + std::chrono::milliseconds(wait);
    }
    if (now >= deadline) {
      report("iapdialog: cannot use %s: the file is in use by another process, which has held "
             "its lock (%s) for longer than %u ms\n",
             kTicketPath, lockShown().c_str(), static_cast<unsigned>(wait));
      return platform::LockAttempt::Busy;
    }
    if (attempt == platform::LockAttempt::Held)
      continue;
    if (testhooks::TicketLockBusyHook hook = gTicketLockBusyHook.load())
      hook();
    std::this_thread::sleep_for(
        std::min<Clock::duration>(deadline - now, std::chrono::milliseconds(10)));
  }
}

std::string TicketTransaction::lockShown() const { return m_file.shown + ".lock"; }

bool TicketTransaction::load(bool lockRequired) {
  std::string reason;
  platform::LockAttempt locked = lock(reason);
  m_read = false;
  if (locked == platform::LockAttempt::Busy)
    return false;
  if (locked == platform::LockAttempt::Failed && lockRequired) {
    report("iapdialog: cannot use %s: its lock (%s) cannot be made: %s\n", kTicketPath,
           lockShown().c_str(), reason.c_str());
    return false;
  }
  std::unique_ptr<TicketState[]> states = newPurchaseStates(m_dialog);
  reason = std::strerror(ENOMEM);
  if (states) {
    bool missing = false;
    std::FILE *file = platform::openRegularFileWide(m_file.path.c_str(), missing, reason);
    // No file: nothing bought yet.
    m_read = missing;
    if (file) {
      int error = 0;
      m_read = readPurchaseStates(file, m_dialog, states.get(), error);
      std::fclose(file);
      if (!m_read)
        reason = std::strerror(error);
    }
  }
  if (!m_read) {
    report("iapdialog: cannot read %s: %s\n", kTicketPath, reason.c_str());
    return false;
  }
  setPurchaseStates(m_dialog, states.get());
  m_readStates = std::move(states);
  return true;
}

bool TicketTransaction::read() { return load(true); }

bool TicketTransaction::readOnly() { return load(false); }

bool TicketTransaction::write() {
  bool written = false;
  if (m_read && !m_lock) {
    report("iapdialog: cannot write %s: it was read without its lock (%s) and may have changed "
           "since\n",
           kTicketPath, lockShown().c_str());
  } else {
    std::string reason;
    platform::LockAttempt locked = lock(reason);
    if (locked == platform::LockAttempt::Failed)
      report("iapdialog: cannot write %s: its lock (%s) cannot be made: %s\n", kTicketPath,
             lockShown().c_str(), reason.c_str());
    // Records of products this catalogue does not know are kept, ahead of the
    // catalogue's own lines so that those win when read back.
    written = locked == platform::LockAttempt::Held && replaceTicketFile(&m_dialog, m_file);
  }
  // The file is as it was read: so are the products, and a failed purchase
  // never shows counts that were not saved.
  if (!written && m_read)
    setPurchaseStates(m_dialog, m_readStates.get());
  return written;
}

bool TicketTransaction::reset() {
  std::string reason;
  platform::LockAttempt locked = lock(reason);
  if (locked == platform::LockAttempt::Failed)
    report("iapdialog: cannot write %s: its lock (%s) cannot be made: %s\n", kTicketPath,
           lockShown().c_str(), reason.c_str());
  if (locked != platform::LockAttempt::Held || !replaceTicketFile(nullptr, m_file))
    return false;
  for (ProductRecord &product : m_dialog.products)
    setPurchaseState(product, TicketState());
  return true;
}

bool readTickets(DialogRecord &dialog) { return TicketTransaction(dialog).readOnly(); }

bool writeTickets(DialogRecord &dialog) { return TicketTransaction(dialog).write(); }

bool resetTickets(DialogRecord &dialog) { return TicketTransaction(dialog).reset(); }

void testhooks::setTicketLockWait(uint32_t milliseconds) {
  gTicketLockWait.store(milliseconds ? milliseconds : kTicketLockWaitMilliseconds);
}

void testhooks::setTicketLockBusyHook(TicketLockBusyHook hook) { gTicketLockBusyHook.store(hook); }

} // namespace orv::wmb::core
