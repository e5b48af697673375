#include "catalogue/ProductCatalogue.h"

#include "catalogue/DebugOutput.h"
#include "catalogue/UserLocale.h"
#include "heap/heap_allocator.h"

#include <cerrno>
#include <cstdio>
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
  debugOutputf("iapdialog: cannot read %s: product %u of the product list %s; it and the products "
               "after it are left out\n",
               kAppInfoPath, position, why);
}

// Names in the debugger output what keeps the element tree from being walked
// from its root; true when nothing does.
bool reportTreeFault(const QbdtDocument &document) {
  const QbdtTreeCheck check = checkElementTree(document);
  if (check.fault == QbdtTreeFault::None)
    return true;
  const unsigned tableSize = document.tableSize(kQbdtElementTable);
  char what[160];
  if (check.fault == QbdtTreeFault::RootDoesNotFit) {
    if (tableSize < static_cast<unsigned>(kQbdtNodeBytes))
      std::snprintf(what, sizeof what, "its element table (%u bytes) cannot hold its root element",
                    tableSize);
    else
      std::snprintf(what, sizeof what,
                    "its root element, with its %u attributes, does not fit in its element "
                    "table (%u bytes)",
                    static_cast<unsigned>(document.word(4)), tableSize);
  } else {
    char where[96] = "";
    switch (check.fault) {
    case QbdtTreeFault::LinkToRoot:
      std::snprintf(where, sizeof where, "the root element");
      break;
    case QbdtTreeFault::MisalignedLink:
      std::snprintf(where, sizeof where, "which is not a multiple of 4");
      break;
    case QbdtTreeFault::LinkOutsideTable:
      std::snprintf(where, sizeof where, "where no element fits in the element table (%u bytes)",
                    tableSize);
      break;
    default:
      std::snprintf(where, sizeof where, "an element reached before");
      break;
    }
    std::snprintf(what, sizeof what, "the element at offset %d has its %s at offset %d, %s",
                  static_cast<int>(check.element),
                  check.firstChild ? "first child" : "next sibling", static_cast<int>(check.link),
                  where);
  }
  debugOutputf("iapdialog: cannot read %s: its element tree cannot be walked: %s\n", kAppInfoPath,
               what);
  return false;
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
    debugOutputf("iapdialog: cannot read %s: the library's heap has no room for its locales; no "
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
      debugOutputf("iapdialog: cannot read %s: the label of product %u of the product list "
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
    debugOutputf("iapdialog: cannot read %s: %s\n", kAppInfoPath, std::strerror(errno));
    return false;
  }
  bool read = false;
  if (auto *document = new QbdtDocument) {
    QbdtResult loaded = document->load(file);
    if (loaded == kQbdtOk) {
      // What can still be read is read: the fault is named first.
      bool walkable = reportTreeFault(*document);
      read = readProducts(document->root(), dialog) && walkable;
    } else if (loaded == kQbdtNoMemory)
      debugOutputf("iapdialog: cannot read %s: its tables do not fit in the library's heap (error "
                   "0x%08x)\n",
                   kAppInfoPath, static_cast<unsigned>(loaded));
    else
      debugOutputf("iapdialog: cannot read %s: not a readable QBDT document (error 0x%08x)\n",
                   kAppInfoPath, static_cast<unsigned>(loaded));
    document->release();
    delete document;
  } else {
    debugOutputf("iapdialog: cannot read %s: the library's heap has no room to read it\n",
                 kAppInfoPath);
  }
  std::fclose(file);
  return read;
}

} // namespace orv::wmb::core
