// libFuzzer target over iapdialog's app.info reader: the input is the whole
// file, loaded as a QBDT document; a loaded one has its element tree checked
// and is read into a catalogue the way the dialog reads it, with every
// attribute of the root looked at too.
#include "catalogue/ProductCatalogue.h"
#include "document/QbdtDocument.h"
#include "objects/DialogRecord.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>

using namespace orv::wmb::core;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0)
    return 0;
  std::FILE *file = fmemopen(const_cast<uint8_t *>(data), size, "rb");
  if (!file)
    return 0;
  QbdtDocument document;
  if (document.load(file) == kQbdtOk) {
    checkElementTree(document);
    DialogRecord dialog(nullptr);
    readProducts(document.root(), dialog);
    for (const char *name : {"default_locale", "label", "type", "value"}) {
      QbdtAttribute attribute;
      const char *text;
      int32_t length;
      if (document.root().findAttribute(name, &attribute) == kQbdtOk)
        attribute.getString(&text, &length);
    }
  }
  document.release();
  std::fclose(file);
  return 0;
}
