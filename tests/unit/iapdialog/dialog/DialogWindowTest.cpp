/*
 * Checks the pure parts of the dialog: turning UTF-8 bytes into window text, composing the line
 * shown for a command, and running a command against product records. The text tests compare
 * tables of inputs with exact output, malformed input included. The last test shares the global
 * heap with the code it runs, sizing a label from the free bytes so that one more copy cannot fit.
 */
#include "dialog/DialogWindow.h"
#include "heap/heap_allocator.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace orv::wmb::core;
using namespace orv::wmb::core::environment;

namespace {

std::u16string decode(const std::string &bytes) {
  // An input buffer of exactly its length, so that a read past it shows.
  auto input = std::make_unique<char[]>(bytes.size());
  std::copy(bytes.begin(), bytes.end(), input.get());
  // One unit per input byte plus the terminator is enough, since no sequence yields more units
  // than bytes. The 0x7777 filler makes a terminator that was never written show up in the check
  // below.
  std::vector<WindowChar> out(bytes.size() + 1, WindowChar(0x7777));
  uint32_t units = decodeWindowText(input.get(), static_cast<uint32_t>(bytes.size()), out.data());
  EXPECT_EQ(out[units], 0);
  return std::u16string(out.begin(), out.begin() + units);
}

TEST(DialogWindowTest, WindowTextIsDecodedAsTheDialogDoesIt) {
  struct Case {
    const char *what;
    std::string bytes;
    std::u16string text;
  };
  // Malformed input is dropped or decoded, not refused. In "continuation not checked", C3 gives 3
  // << 6 = 0xC0 and 'A' (0x41) gives its low six bits, 1, hence 0xC1.
  const Case cases[] = {
      {"ASCII", "Purchase coin", u"Purchase coin"},
      {"two bytes", "caf\xC3\xA9", u"caf\u00E9"},
      {"three bytes", "\xE3\x81\x82!", u"\u3042!"},
      {"four bytes vanish",
       "a\xF0\x9F\x98\x80"
       "b",
       u"ab"},
      {"stray continuation", "\x80x\xBF", u"x"},
      {"continuation not checked",
       "\xC3"
       "A",
       u"\u00C1"},
      {"two-byte lead at the end", "a\xC3", u"a"},
      {"three-byte lead one short", "a\xE3\x81", u"a"},
      {"three-byte lead at the end", "a\xE3", u"a"},
      {"empty", "", u""},
  };
  for (const Case &c : cases)
    EXPECT_EQ(decode(c.bytes), c.text) << c.what;
}

TEST(DialogWindowTest, TheTextNamesTheCommandAndTheSelectedLabels) {
  DialogRecord record(nullptr);
  ASSERT_TRUE(record.products.resize(2));
  record.products[0].label.assign("coin");
  record.products[1].label.assign("caf\xC3\xA9");
  struct Case {
    int32_t command;
    std::vector<int32_t> indices;
    const char *text;
  };
  // Labels follow the order of the indices, not of the products. An unnamed command such as 0
  // still leaves the space before its label.
  const Case cases[] = {
      {1, {}, "GetProductInfo"}, {2, {1, 0}, "GetTicketInfo caf\xC3\xA9 coin"},
      {3, {0}, "Purchase coin"}, {4, {1}, "Consume caf\xC3\xA9"},
      {0, {0}, " coin"},         {9, {}, ""},
  };
  for (const Case &c : cases) {
    record.command = c.command;
    ASSERT_TRUE(record.selectedIndices.resize(static_cast<uint32_t>(c.indices.size())));
    for (size_t i = 0; i < c.indices.size(); ++i)
      record.selectedIndices[static_cast<uint32_t>(i)] = c.indices[i];
    Text text = dialogText(record);
    EXPECT_EQ(std::string(text.data(), text.length()), c.text);
  }
}

// Product information the heap has no room for is not retrieved: the run
// ends as an error rather than pass for done or show half a price.
TEST(DialogWindowTest, ProductInformationThatDoesNotFitIsAnError) {
  DialogRecord record(nullptr);
  ASSERT_TRUE(record.products.resize(2));
  record.products[0].label.assign("coin");
  // A label that fits twice in the heap, but not three times.
  std::string label(memory::globalHeap().freeBytes() * 2 / 5, 'x');
  // This label takes two fifths of the free heap, so one copy brings it to four fifths and a
  // second copy fails.
  ASSERT_TRUE(record.products[1].label.assign(label.data(), static_cast<uint32_t>(label.size())));
  record.command = kPurchaseCommandGetProductInfo;
  ASSERT_TRUE(record.selectedIndices.resize(2));
  record.selectedIndices[0] = 0;
  record.selectedIndices[1] = 1;
  EXPECT_FALSE(runCommand(record));
  EXPECT_TRUE(record.products[0].price.equals("$coin", 5));
  EXPECT_TRUE(record.products[0].infoMarker.equals("coin", 4));
  EXPECT_TRUE(record.products[1].price.empty());
  EXPECT_TRUE(record.products[1].infoMarker.empty());
  // With only the small product still selected, the same command succeeds.
  ASSERT_TRUE(record.selectedIndices.resize(1));
  EXPECT_TRUE(runCommand(record));
}

} // namespace
