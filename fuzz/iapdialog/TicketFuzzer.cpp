// libFuzzer target over the reading of ticket.dat: the input is the file's
// text, read into a catalogue of three products.
#include "catalogue/DebugOutput.h"
#include "catalogue/TicketFile.h"
#include "objects/DialogRecord.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>

using namespace orv::wmb::core;

// Lines that name a product yet cannot be read are said at every reading:
// kept from the fuzzer's output, but formatted all the same.
extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  testhooks::setDebugOutputSink([](const char *) {});
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0)
    return 0;
  std::FILE *file = fmemopen(const_cast<uint8_t *>(data), size, "rb");
  if (!file)
    return 0;
  DialogRecord dialog(nullptr);
  dialog.products.resize(3);
  dialog.products[0].label.assign("coin");
  dialog.products[1].label.assign("sword");
  dialog.products[2].label.assign("coin"); // never found: the first wins
  readTicketLines(file, dialog);
  std::fclose(file);
  return 0;
}
