#include "catalogue/ProductCatalogue.h"

#include "catalogue/DebugOutput.h"
#include "catalogue/UserLocale.h"
#include "heap/heap_allocator.h"

#include <cerrno>
#include <cstring>

namespace orv::wmb::core {

namespace {

// One line to the debugger output about what of app.info could not be read.
template <typename... Args> void reportAppInfo(const char *format, Args... args) {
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

// Calls `take` with each line of `text` (without its line feed) and the
// index of the product it records, or -1 when it records none of them.
template <typename Take>
void forEachTicketLine(const char *text, uint32_t length, const DialogRecord &dialog, Take take) {
  const char *p = text;
  const char *end = text + length;
  while (p < end) {
    const char *newline = static_cast<const char *>(std::memchr(p, '\n', size_t(end - p)));
    const char *lineEnd = newline ? newline : end;
    TicketLine ticket;
    int32_t index = -1;
    if (parseTicketLine(p, lineEnd, ticket))
      index = dialog.findProductByLabel(ticket.label, ticket.labelLength);
    take(p, lineEnd, index, ticket);
    p = newline ? newline + 1 : end;
  }
}

// The whole of an open file; false when it cannot be read.
bool readWhole(std::FILE *file, Text &content) {
  char buffer[4096];
  for (size_t got; (got = std::fread(buffer, 1, sizeof buffer, file)) > 0;) {
    if (!content.append(buffer, static_cast<uint32_t>(got)))
      return false;
  }
  return !std::ferror(file);
}

// ticket.dat's text; a missing file reads as empty.
bool readTicketFile(Text &content) {
  std::FILE *file = std::fopen(kTicketPath, "rb");
  if (!file)
    return errno == ENOENT;
  bool read = readWhole(file, content);
  std::fclose(file);
  return read;
}

void clearPurchaseState(ProductRecord &product) {
  product.purchased = false;
  product.ticketValueA = 0;
  product.ticketValueB = 0;
  product.remaining = 0;
  product.consumed = 0;
}

bool writeTicketLine(std::FILE *file, const ProductRecord &product) {
  // The label is written by its length: %s would end it at a NUL byte.
  return std::fwrite(product.label.data(), 1, product.label.length(), file) ==
             product.label.length() &&
         std::fprintf(file, " %d %016llx %016llx %d %d\n", product.purchased ? 1 : 0,
                      static_cast<unsigned long long>(product.ticketValueA),
                      static_cast<unsigned long long>(product.ticketValueB), product.remaining,
                      product.consumed) >= 0;
}

// Writes `kept` and the catalogue's lines to a new file and puts it in
// ticket.dat's place.
bool replaceTicketFile(const Text &kept, const DialogRecord *dialog) {
  std::FILE *file = std::fopen(kTicketReplacementPath, "wb");
  if (!file)
    return false;
  bool written = std::fwrite(kept.data(), 1, kept.length(), file) == kept.length();
  if (dialog) {
    for (const ProductRecord &product : dialog->products)
      written = written && writeTicketLine(file, product);
  }
  written = !std::ferror(file) && written;
  written = std::fclose(file) == 0 && written;
  if (written && platform::replaceFileWide(u"ticket.dat.new", u"ticket.dat"))
    return true;
  std::remove(kTicketReplacementPath);
  return false;
}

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

Text readLocalizedName(const QbdtElement &product, const Text &userTag, const Text &defaultTag) {
  Text name;
  QbdtElement nameElement = product.findChild("name");
  if (nameElement.isNull())
    return name;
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
  if (stringAttribute(chosen, "value", &text, &length))
    name.assign(text, static_cast<uint32_t>(length));
  return name;
}

bool readProducts(const QbdtElement &root, DialogRecord &dialog) {
  Text userTag, defaultTag;
  userTag.assign(userLocaleTag());
  const char *text;
  int32_t length;
  if (stringAttribute(root, "default_locale", &text, &length))
    defaultTag.assign(text, static_cast<uint32_t>(length));
  QbdtElement list = root.findChild("purchase").findChild("product_list");
  if (list.isNull())
    return true;
  bool complete = true;
  uint32_t position = 0;
  list.forEachChild([&](const QbdtElement &element) {
    if (!element.hasName("product"))
      return true;
    ++position;
    ProductRecord product;
    if (!stringAttribute(element, "label", &text, &length)) {
      reportAppInfo("iapdialog: cannot read %s: product %u of the product list has no label; "
                    "it and the products after it are left out\n",
                    kAppInfoPath, position);
      complete = false;
      return false;
    }
    // The mark that GetProductInfo leaves is the label: an empty one would
    // leave the product unbought for ever, and every other with it.
    if (length == 0) {
      reportAppInfo("iapdialog: cannot read %s: product %u of the product list has an empty "
                    "label; it and the products after it are left out\n",
                    kAppInfoPath, position);
      complete = false;
      return false;
    }
    // A ticket.dat line ends at a line feed, so such a label could never be
    // read back: its purchases would be lost.
    if (std::memchr(text, '\n', static_cast<size_t>(length))) {
      reportAppInfo("iapdialog: cannot read %s: the label of product %u of the product list "
                    "holds a line break; it and the products after it are left out\n",
                    kAppInfoPath, position);
      complete = false;
      return false;
    }
    product.label.assign(text, static_cast<uint32_t>(length));
    const char *consumable = "consumable";
    if (stringAttribute(element, "type", &text, &length) &&
        static_cast<size_t>(length) == std::strlen(consumable) &&
        std::memcmp(text, consumable, static_cast<size_t>(length)) == 0)
      product.type = 1;
    product.name = readLocalizedName(element, userTag, defaultTag);
    if (!dialog.products.resize(dialog.products.count() + 1, product)) {
      complete = false;
      return false;
    }
    return true;
  });
  return complete;
}

bool loadAppInfo(DialogRecord &dialog) {
  dialog.products.resize(0);
  std::FILE *file = std::fopen(kAppInfoPath, "rb");
  if (!file) {
    reportAppInfo("iapdialog: cannot read %s: %s\n", kAppInfoPath, std::strerror(errno));
    return false;
  }
  bool read = false;
  if (auto *document = new QbdtDocument) {
    QbdtResult loaded = document->load(file);
    if (loaded == kQbdtOk)
      read = readProducts(document->root(), dialog);
    else
      reportAppInfo("iapdialog: cannot read %s: not a readable QBDT document (error 0x%08x)\n",
                    kAppInfoPath, static_cast<unsigned>(loaded));
    document->release();
    delete document;
  }
  std::fclose(file);
  return read;
}

bool readTicketText(const char *text, uint32_t length, DialogRecord &dialog, Text *foreign) {
  bool kept = true;
  for (ProductRecord &product : dialog.products)
    clearPurchaseState(product);
  forEachTicketLine(text, length, dialog,
                    [&](const char *begin, const char *end, int32_t index, const TicketLine &t) {
                      if (index < 0) {
                        if (foreign)
                          kept = kept && foreign->append(begin, uint32_t(end - begin)) &&
                                 foreign->append("\n", 1);
                        return;
                      }
                      ProductRecord &product = dialog.products[static_cast<uint32_t>(index)];
                      product.purchased = t.purchased != 0;
                      product.ticketValueA = t.valueA;
                      product.ticketValueB = t.valueB;
                      product.remaining = t.remaining;
                      product.consumed = t.consumed;
                    });
  return kept;
}

bool readTicketLines(std::FILE *file, DialogRecord &dialog) {
  Text content;
  return readWhole(file, content) &&
         readTicketText(content.data(), content.length(), dialog, nullptr);
}

TicketTransaction::TicketTransaction(DialogRecord &dialog) : m_dialog(dialog) {}

TicketTransaction::~TicketTransaction() { platform::unlockFile(m_lock); }

bool TicketTransaction::lock() {
  if (!m_lock)
    m_lock = platform::lockFileWide(kTicketLockPath);
  return m_lock != nullptr;
}

bool TicketTransaction::load(bool apply, bool lockRequired) {
  Text content;
  m_foreign.clear();
  m_read = (lock() || !lockRequired) && readTicketFile(content);
  if (!m_read)
    return false;
  if (apply)
    return m_read = readTicketText(content.data(), content.length(), m_dialog, &m_foreign);
  bool kept = true;
  forEachTicketLine(content.data(), content.length(), m_dialog,
                    [&](const char *begin, const char *end, int32_t index, const TicketLine &) {
                      if (index < 0)
                        kept = kept && m_foreign.append(begin, uint32_t(end - begin)) &&
                               m_foreign.append("\n", 1);
                    });
  return m_read = kept;
}

bool TicketTransaction::read() { return load(true, true); }

bool TicketTransaction::readOnly() { return load(true, false); }

bool TicketTransaction::write() {
  // What was read without the lock may be stale by now.
  if (m_read && !m_lock)
    return false;
  // Records of products this catalogue does not know are kept, ahead of the
  // catalogue's own lines so that those win when read back.
  return (m_read || load(false, true)) && replaceTicketFile(m_foreign, &m_dialog);
}

bool TicketTransaction::reset() {
  if (!lock() || !replaceTicketFile(Text(), nullptr))
    return false;
  for (ProductRecord &product : m_dialog.products)
    clearPurchaseState(product);
  return true;
}

bool readTickets(DialogRecord &dialog) { return TicketTransaction(dialog).readOnly(); }

bool writeTickets(DialogRecord &dialog) { return TicketTransaction(dialog).write(); }

bool resetTickets(DialogRecord &dialog) { return TicketTransaction(dialog).reset(); }

} // namespace orv::wmb::core
