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
  char label[256];
  int purchased, remaining, consumed;
  unsigned long long valueA, valueB;
};

bool parseTicketLine(const char *line, TicketLine &ticket) {
  return std::sscanf(line, "%255s %d %llx %llx %d %d", ticket.label, &ticket.purchased,
                     &ticket.valueA, &ticket.valueB, &ticket.remaining, &ticket.consumed) == 6;
}

// Whether the reader takes this line of ticket.dat whole for a product of the
// catalogue; the writer puts every other line back as it stands.
bool isProductLine(const char *begin, size_t length, const DialogRecord &dialog) {
  char line[256];
  if (length >= sizeof line || std::memchr(begin, '\0', length))
    return false;
  std::memcpy(line, begin, length);
  line[length] = '\0';
  TicketLine ticket;
  return parseTicketLine(line, ticket) &&
         dialog.findProductByLabel(ticket.label,
                                   static_cast<uint32_t>(std::strlen(ticket.label))) >= 0;
}

// ticket.dat's lines that name no product of the catalogue (or that the
// reader cannot parse), each ended by a line feed; false when the file is
// there but cannot be read.
bool foreignTicketLines(const DialogRecord &dialog, Text &kept) {
  std::FILE *file = std::fopen(kTicketPath, "rb");
  if (!file)
    return errno == ENOENT;
  Text content;
  char buffer[4096];
  bool read = true;
  for (size_t got; (got = std::fread(buffer, 1, sizeof buffer, file)) > 0;) {
    if (!content.append(buffer, static_cast<uint32_t>(got))) {
      read = false;
      break;
    }
  }
  read = read && !std::ferror(file);
  std::fclose(file);
  if (!read)
    return false;
  const char *p = content.data();
  const char *end = p + content.length();
  while (p < end) {
    const char *newline = static_cast<const char *>(std::memchr(p, '\n', size_t(end - p)));
    const char *lineEnd = newline ? newline : end;
    if (!isProductLine(p, size_t(lineEnd - p), dialog)) {
      if (!kept.append(p, static_cast<uint32_t>(lineEnd - p)) || !kept.append("\n", 1))
        return false;
    }
    p = newline ? newline + 1 : end;
  }
  return true;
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
    if (errno != ENOENT)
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

bool readTicketLines(std::FILE *file, DialogRecord &dialog) {
  char line[256];
  while (std::fgets(line, sizeof line, file)) {
    TicketLine ticket;
    if (!parseTicketLine(line, ticket))
      continue;
    int32_t index =
        dialog.findProductByLabel(ticket.label, static_cast<uint32_t>(std::strlen(ticket.label)));
    if (index < 0)
      continue;
    ProductRecord &product = dialog.products[static_cast<uint32_t>(index)];
    product.purchased = ticket.purchased != 0;
    product.ticketValueA = ticket.valueA;
    product.ticketValueB = ticket.valueB;
    product.remaining = ticket.remaining;
    product.consumed = ticket.consumed;
  }
  return true;
}

bool readTickets(DialogRecord &dialog) {
  std::FILE *file = std::fopen(kTicketPath, "rb");
  if (!file)
    return false;
  readTicketLines(file, dialog);
  std::fclose(file);
  return true;
}

bool writeTickets(const DialogRecord &dialog) {
  // Records of products this catalogue does not know are kept, ahead of the
  // catalogue's own lines so that those win when read back.
  Text kept;
  if (!foreignTicketLines(dialog, kept))
    return false;
  std::FILE *file = std::fopen(kTicketPath, "wb");
  if (!file)
    return false;
  bool written = std::fwrite(kept.data(), 1, kept.length(), file) == kept.length();
  for (const ProductRecord &product : dialog.products)
    written = written && std::fprintf(file, "%s %d %016llx %016llx %d %d\n", product.label.data(),
                                      product.purchased ? 1 : 0,
                                      static_cast<unsigned long long>(product.ticketValueA),
                                      static_cast<unsigned long long>(product.ticketValueB),
                                      product.remaining, product.consumed) >= 0;
  written = !std::ferror(file) && written;
  return std::fclose(file) == 0 && written;
}

bool resetTickets(DialogRecord &dialog) {
  std::FILE *file = std::fopen(kTicketPath, "wb");
  if (!file)
    return false;
  std::fclose(file);
  for (ProductRecord &product : dialog.products) {
    product.purchased = false;
    product.ticketValueA = 0;
    product.ticketValueB = 0;
    product.remaining = 0;
    product.consumed = 0;
  }
  return true;
}

} // namespace orv::wmb::core
