#include "catalogue/ProductCatalogue.h"

#include "catalogue/UserLocale.h"
#include "heap/heap_allocator.h"

#include <cstring>

namespace orv::wmb::core {

namespace {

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
  list.forEachChild([&](const QbdtElement &element) {
    if (!element.hasName("product"))
      return true;
    ProductRecord product;
    if (!stringAttribute(element, "label", &text, &length)) {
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
  if (!file)
    return false;
  bool read = false;
  if (auto *document = new QbdtDocument) {
    if (document->load(file) == kQbdtOk)
      read = readProducts(document->root(), dialog);
    document->release();
    delete document;
  }
  std::fclose(file);
  return read;
}

bool readTicketLines(std::FILE *file, DialogRecord &dialog) {
  char line[256];
  while (std::fgets(line, sizeof line, file)) {
    char label[256];
    int purchased, remaining, consumed;
    unsigned long long valueA, valueB;
    if (std::sscanf(line, "%255s %d %llx %llx %d %d", label, &purchased, &valueA, &valueB,
                    &remaining, &consumed) != 6)
      continue;
    int32_t index = dialog.findProductByLabel(label, static_cast<uint32_t>(std::strlen(label)));
    if (index < 0)
      continue;
    ProductRecord &product = dialog.products[static_cast<uint32_t>(index)];
    product.purchased = purchased != 0;
    product.ticketValueA = valueA;
    product.ticketValueB = valueB;
    product.remaining = remaining;
    product.consumed = consumed;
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
  std::FILE *file = std::fopen(kTicketPath, "wb");
  if (!file)
    return false;
  for (const ProductRecord &product : dialog.products)
    std::fprintf(file, "%s %d %016llx %016llx %d %d\n", product.label.data(),
                 product.purchased ? 1 : 0, static_cast<unsigned long long>(product.ticketValueA),
                 static_cast<unsigned long long>(product.ticketValueB), product.remaining,
                 product.consumed);
  std::fclose(file);
  return true;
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
