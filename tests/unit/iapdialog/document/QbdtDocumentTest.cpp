/*
 * Builds small documents in memory, damages chosen bytes or 32-bit fields, loads them through a
 * real file and checks what the reader makes of them. Loading rejects bad table bounds, while bad
 * links and names inside a loaded table surface later, when elements are looked up or the tree is
 * checked. Document order numbers the elements for the writer's node offsets, so the tests depend
 * on the order in which each tree is declared. Heap use is compared before a load and after the
 * release.
 */
#include "document/QbdtDocument.h"
#include "../IapTestSupport.h"
#include "QbdtWriter.h"
#include "heap/heap_allocator.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

using namespace orv::wmb::core;
using orv::wmb::core::memory::globalHeap;

namespace {

// In document order the root is element 0 and purchase is element 1, which the offset test below
// relies on. The second product has only a label.
qbdt::Element catalogue() {
  qbdt::Element product{"product", {{"label", "coin"}, {"type", "consumable"}}, {}};
  qbdt::Element list{"product_list", {}, {product, {"product", {{"label", "sword"}}, {}}}};
  return {"root", {{"default_locale", "en-US"}}, {{"purchase", {}, {list}}}};
}

class QbdtDocumentTest : public testing::Test {
protected:
  // Loads `bytes` through a file, as the library reads app.info.
  QbdtResult load(const std::vector<unsigned char> &bytes) {
    iaptest::writeBytes("doc.qbdt", bytes);
    std::FILE *file = std::fopen("doc.qbdt", "rb");
    EXPECT_NE(file, nullptr);
    QbdtResult result = document.load(file);
    // The file is closed before the tests read any element or string, so the document must hold
    // its tables itself and not go back to the file.
    std::fclose(file);
    return result;
  }

  iaptest::ScratchDirectory scratch;
  QbdtDocument document;
};

TEST_F(QbdtDocumentTest, WalksTheElementTreeAndReadsStrings) {
  ASSERT_EQ(load(qbdt::write(catalogue()).bytes), kQbdtOk);
  QbdtElement root = document.root();
  ASSERT_FALSE(root.isNull());
  EXPECT_TRUE(root.hasName("root"));
  QbdtAttribute attribute;
  ASSERT_EQ(root.findAttribute("default_locale", &attribute), kQbdtOk);
  const char *text = nullptr;
  int32_t length = 0;
  ASSERT_EQ(attribute.getString(&text, &length), kQbdtOk);
  EXPECT_EQ(std::string(text, length), "en-US");
  QbdtElement list = root.findChild("purchase").findChild("product_list");
  ASSERT_FALSE(list.isNull());
  std::vector<std::string> labels;
  // Returning true asks for the next child; the loop test further down returns false to stop
  // early.
  list.forEachChild([&](const QbdtElement &product) {
    QbdtAttribute label;
    EXPECT_EQ(product.findAttribute("label", &label), kQbdtOk);
    EXPECT_EQ(label.getString(&text, &length), kQbdtOk);
    labels.emplace_back(text, length);
    return true;
  });
  EXPECT_EQ(labels, (std::vector<std::string>{"coin", "sword"}));
  // The search covers direct children only: product_list is a grandchild of the root, below
  // purchase.
  EXPECT_TRUE(root.findChild("product_list").isNull());
  // The list has two products, so the step past the second gives a null element rather than an
  // error.
  EXPECT_TRUE(list.firstChild().nextSibling().nextSibling().isNull());
}

TEST_F(QbdtDocumentTest, MalformedFilesGiveTheirCodes) {
  struct Case {
    const char *what;
    void (*damage)(std::vector<unsigned char> &);
    QbdtResult result;
  };
  using Bytes = std::vector<unsigned char>;
  // Each entry changes one freshly written catalogue, so its code comes from that damage alone. A
  // wrong magic is accepted, and version 0x100 loads while 0x101 does not.
  const Case cases[] = {
      {"79 bytes", [](Bytes &b) { b.resize(79); }, kQbdtReadError},
      {"version 0x101", [](Bytes &b) { qbdt::writeWord(b, 4, 0x101); }, kQbdtUnsupportedVersion},
      {"version 0x100", [](Bytes &b) { qbdt::writeWord(b, 4, 0x100); }, kQbdtOk},
      {"any magic", [](Bytes &b) { std::memcpy(b.data(), "ABCD", 4); }, kQbdtOk},
      {"table 6 size 6", [](Bytes &b) { qbdt::writeWord(b, qbdt::tableSizeField(6), 6); },
       kQbdtFormatError},
      {"table 7 size 2", [](Bytes &b) { qbdt::writeWord(b, qbdt::tableSizeField(7), 2); },
       kQbdtFormatError},
      {"string table unterminated", [](Bytes &b) { b.back() = 'x'; }, kQbdtFormatError},
      {"table beyond the end",
       [](Bytes &b) { qbdt::writeWord(b, qbdt::tableOffsetField(0), static_cast<int>(b.size())); },
       kQbdtReadError},
      {"table one byte too long",
       [](Bytes &b) {
         qbdt::writeWord(b, qbdt::tableSizeField(3),
                         qbdt::readWord(b, qbdt::tableSizeField(3)) + 1);
       },
       kQbdtReadError},
      {"offset plus size past 2^31",
       [](Bytes &b) {
         // 0x7FFFFFF0 + 0x20 is 0x80000010, one step beyond what a signed 32-bit sum can hold. The
         // bounds check has to reject it without being misled by a wrapped, negative end.
         qbdt::writeWord(b, qbdt::tableOffsetField(1), 0x7FFFFFF0);
         qbdt::writeWord(b, qbdt::tableSizeField(1), 0x20);
       },
       kQbdtReadError},
      {"huge table", [](Bytes &b) { qbdt::writeWord(b, qbdt::tableSizeField(2), 0x7FFFFFF0); },
       kQbdtReadError},
      {"negative size", [](Bytes &b) { qbdt::writeWord(b, qbdt::tableSizeField(5), -16); },
       kQbdtReadError},
      {"negative offset",
       [](Bytes &b) {
         qbdt::writeWord(b, qbdt::tableOffsetField(5), -8);
         qbdt::writeWord(b, qbdt::tableSizeField(5), 4);
       },
       kQbdtSeekError},
      {"wide table of one byte",
       [](Bytes &b) {
         // Offset 0 points at the start of the file, so the byte itself can be read; the table
         // fails because one byte is less than one 16-bit unit.
         qbdt::writeWord(b, qbdt::tableOffsetField(4), 0);
         qbdt::writeWord(b, qbdt::tableSizeField(4), 1);
       },
       kQbdtReadError},
      {"wide table unterminated",
       [](Bytes &b) {
         qbdt::writeWord(b, qbdt::tableOffsetField(4), 0); // "QB DT": not a 0 unit
         // Five bytes make two whole units and one spare byte. The second unit, bytes 2 and 3, is
         // not 0, so the table has no terminator.
         qbdt::writeWord(b, qbdt::tableSizeField(4), 5);
       },
       kQbdtFormatError},
      {"wide table ending in 0",
       [](Bytes &b) {
         b.insert(b.end(), {'a', 0, 0, 0, 7});
         // The offset is worked out after the insert, so it points at the five new bytes. They
         // form the units 'a' and 0 plus a spare 7, and the spare byte does not spoil the
         // termination.
         qbdt::writeWord(b, qbdt::tableOffsetField(4), static_cast<int>(b.size()) - 5);
         qbdt::writeWord(b, qbdt::tableSizeField(4), 5);
       },
       kQbdtOk},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<unsigned char> bytes = qbdt::write(catalogue()).bytes;
    c.damage(bytes);
    std::string output;
    testing::internal::CaptureStdout();
    EXPECT_EQ(load(bytes), c.result);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), ""); // nothing was asked of the heap
    // The state is 1 even when the load failed, so a release is due in both cases. It brings the
    // state back to 0 before the next entry reuses the document.
    EXPECT_EQ(document.state(), 1);
    EXPECT_EQ(document.release(), kQbdtOk);
    EXPECT_EQ(document.state(), 0);
  }
}

TEST_F(QbdtDocumentTest, ReleaseGivesEveryTableBack) {
  uint32_t before = globalHeap().freeBytes();
  std::vector<unsigned char> bytes = qbdt::write(catalogue()).bytes;
  ASSERT_EQ(load(bytes), kQbdtOk);
  EXPECT_LT(globalHeap().freeBytes(), before);
  EXPECT_EQ(document.release(), kQbdtOk);
  EXPECT_EQ(globalHeap().freeBytes(), before);
  EXPECT_TRUE(document.root().isNull());
  // Release frees the tables but leaves the header readable, here with the version the writer put
  // in.
  EXPECT_EQ(document.header().version, 0x110);
  // A load that fails after reading a table keeps it until the release.
  bytes.back() = 'x';
  // The damaged last byte is found only once its table has been read, so memory is already held
  // when the error comes back.
  ASSERT_EQ(load(bytes), kQbdtFormatError);
  EXPECT_LT(globalHeap().freeBytes(), before);
  document.release();
  EXPECT_EQ(globalHeap().freeBytes(), before);
}

TEST_F(QbdtDocumentTest, TheRootMustHoldItsAttributes) {
  struct Case {
    int32_t tableSize;
    int32_t attributeCount;
    bool found;
  };
  // A node takes 28 bytes and each attribute 16, so one attribute needs 28 + 16 = 44. The count of
  // -1 must be refused by itself: 28 - 16 = 12 would seem to fit in 44.
  const Case cases[] = {
      {27, 0, false}, {28, 0, true}, {28, 1, false}, {44, 1, true}, {44, -1, false}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.tableSize);
    qbdt::Document written = qbdt::write({"root", {{"a", "b"}}, {}});
    qbdt::writeWord(written.bytes, qbdt::tableSizeField(0), c.tableSize);
    qbdt::writeWord(written.bytes, qbdt::nodeAt(written, 0) + 4, c.attributeCount);
    // The load succeeds for all sizes, because the root is measured against its table only when it
    // is asked for. There is no release between rounds, so load must also accept a document that
    // is already loaded.
    ASSERT_EQ(load(written.bytes), kQbdtOk);
    EXPECT_EQ(!document.root().isNull(), c.found);
  }
}

TEST_F(QbdtDocumentTest, OffsetsOutsideTheTablesLeadNowhere) {
  qbdt::Document written = qbdt::write(catalogue());
  size_t root = qbdt::nodeAt(written, 0);
  size_t purchase = qbdt::nodeAt(written, 1);
  int32_t tableSize = qbdt::readWord(written.bytes, qbdt::tableSizeField(0));
  struct Case {
    const char *what;
    size_t field;
    int32_t value;
  };
  // Field 20 of a node is its first child and field 0 its name. A child at tableSize - 27 has 27
  // of its 28 bytes inside the table; at tableSize - 28 it fits, but what is read there is not
  // named purchase.
  const Case cases[] = {{"no child", root + 20, -1},
                        {"child past the table", root + 20, tableSize - 27},
                        {"child at the last whole node", root + 20, tableSize - 28},
                        {"name outside the strings", purchase, 0x7FFFFFFF},
                        {"negative name", purchase, -1}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<unsigned char> bytes = written.bytes;
    qbdt::writeWord(bytes, c.field, c.value);
    ASSERT_EQ(load(bytes), kQbdtOk);
    EXPECT_TRUE(document.root().findChild("purchase").isNull());
  }
  // The undamaged bytes do lead to purchase, which shows that the null results above come from the
  // changed fields.
  ASSERT_EQ(load(written.bytes), kQbdtOk);
  EXPECT_FALSE(document.root().findChild("purchase").isNull());
}

TEST_F(QbdtDocumentTest, AttributeLookupsGiveTheirCodes) {
  qbdt::Document written =
      qbdt::write({"root", {{"number", "", 2}, {"text", "value"}, {"other", "x"}}, {}});
  // Skips the 28-byte node and the 16-byte "number" attribute to reach "text". Within an
  // attribute, offset 8 holds where the string starts and offset 12 its length.
  size_t text = qbdt::nodeAt(written, 0) + 28 + 16;
  QbdtAttribute attribute;
  const char *value = "untouched";
  int32_t length = -7;
  // Default-constructed elements and attributes belong to no document, and report that instead of
  // failing on a missing table.
  EXPECT_EQ(QbdtElement{}.findAttribute("text", &attribute), kQbdtNoDocument);
  EXPECT_EQ(QbdtAttribute{}.getString(&value, &length), kQbdtNoDocument);
  ASSERT_EQ(load(written.bytes), kQbdtOk);
  EXPECT_EQ(document.root().findAttribute("missing", &attribute), kQbdtAttributeNotFound);
  ASSERT_EQ(document.root().findAttribute("number", &attribute), kQbdtOk);
  EXPECT_EQ(attribute.getString(&value, &length), kQbdtWrongType);

  struct Case {
    const char *what;
    size_t field;
    int32_t value;
    QbdtResult result;
  };
  // The string is "value", five characters and a 0. Length 5 finds the 0 at index 5, while length
  // 4 finds 'e' at index 4 and is refused.
  const Case cases[] = {
      {"offset outside", text + 8, 0x7FFFFF00, kQbdtNoDocument},
      {"negative offset", text + 8, -3, kQbdtNoDocument},
      {"not ended by 0", text + 12, 4, kQbdtFormatError},
      {"end outside", text + 12, 0x7FFFFFFF, kQbdtFormatError},
      {"negative length", text + 12, -1, kQbdtFormatError},
      {"whole value", text + 12, 5, kQbdtOk},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<unsigned char> bytes = written.bytes;
    qbdt::writeWord(bytes, c.field, c.value);
    ASSERT_EQ(load(bytes), kQbdtOk);
    ASSERT_EQ(document.root().findAttribute("text", &attribute), kQbdtOk);
    // Reset for each entry, so that the null expected below must have been stored by this call and
    // not left over from an earlier one.
    value = "untouched";
    EXPECT_EQ(attribute.getString(&value, &length), c.result);
    if (c.result == kQbdtNoDocument) {
      EXPECT_EQ(value, nullptr);
    }
    if (c.result == kQbdtOk) {
      EXPECT_EQ(std::string(value, length), "value");
    }
  }
}

TEST_F(QbdtDocumentTest, SiblingLoopsEnd) {
  qbdt::Element root{"root", {}, {{"a", {}, {}}, {"b", {}, {}}, {"c", {}, {}}}};
  qbdt::Document written = qbdt::write(root);
  struct Case {
    const char *what;
    size_t from;
    size_t to;
  };
  // The numbers are document-order indices: root 0, a 1, b 2, c 3. Pointing b back to a also cuts
  // c off, so the searches below use only b and a name that does not exist.
  const Case cases[] = {{"c to a", 3, 1}, {"c to itself", 3, 3}, {"b to a", 2, 1}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<unsigned char> bytes = written.bytes;
    qbdt::writeWord(bytes, qbdt::nodeAt(written, c.from) + 16, written.nodeOffsets[c.to]);
    ASSERT_EQ(load(bytes), kQbdtOk);
    EXPECT_TRUE(document.root().findChild("missing").isNull());
    EXPECT_FALSE(document.root().findChild("b").isNull());
    int visits = 0;
    // Stopping at 100 visits makes an endless walk fail the test instead of hanging it. The limit
    // below is loose: it asks that the walk ends by itself, not after exactly how many elements.
    document.root().forEachChild([&](const QbdtElement &) { return ++visits < 100; });
    EXPECT_LT(visits, 10);
  }
  // An element that is its own first child: its children are its siblings.
  std::vector<unsigned char> bytes = written.bytes;
  qbdt::writeWord(bytes, qbdt::nodeAt(written, 1) + 20, written.nodeOffsets[1]);
  ASSERT_EQ(load(bytes), kQbdtOk);
  QbdtElement a = document.root().findChild("a");
  // The link leads back to the same node, so a is found as its own child. The search for a missing
  // name must still end after going along the siblings.
  EXPECT_EQ(a.findChild("a").node, a.node);
  EXPECT_TRUE(a.findChild("missing").isNull());
}

// The first fault of the tree, in document order, names the element whose
// link it is; a tree as written has none.
TEST_F(QbdtDocumentTest, TheTreeCheckFindsTheFirstBrokenLink) {
  // Elements in document order: root, a, a1, a2, b, b1.
  qbdt::Element root{
      "root", {}, {{"a", {}, {{"a1", {}, {}}, {"a2", {}, {}}}}, {"b", {}, {{"b1", {}, {}}}}}};
  qbdt::Document written = qbdt::write(root);
  auto offset = [&](size_t index) { return written.nodeOffsets[index]; };
  // The size of the node table is also the first offset past it, used below for links that leave
  // the table.
  const int32_t table = qbdt::readWord(written.bytes, qbdt::tableSizeField(0));
  struct Link {
    size_t element;
    size_t field; // 16 the next sibling, 20 the first child
    int32_t value;
  };
  struct Case {
    const char *what;
    std::vector<Link> links;
    QbdtTreeFault fault;
    // The index of the element that holds the bad link, not of the one it points to.
    size_t element;
    bool firstChild;
    int32_t link;
  };
  // Offset 0 is the root, so a link of 0 is a fault, and -1 means no link. At table - 20 only 20
  // of a node's 28 bytes remain, so the link counts as outside although it starts inside. Two
  // parents, loops and self links share one fault: the target was already reached.
  const Case cases[] = {
      {"as written", {}, QbdtTreeFault::None, 0, false, -1},
      {"a child at the root", {{5, 20, 0}}, QbdtTreeFault::LinkToRoot, 5, true, 0},
      {"a sibling at the root", {{2, 16, 0}}, QbdtTreeFault::LinkToRoot, 2, false, 0},
      {"a misaligned child",
       {{1, 20, offset(2) + 1}},
       QbdtTreeFault::MisalignedLink,
       1,
       true,
       offset(2) + 1},
      {"a sibling past the table",
       {{3, 16, table}},
       QbdtTreeFault::LinkOutsideTable,
       3,
       false,
       table},
      {"a child cut off by the table's end",
       {{5, 20, table - 20}},
       QbdtTreeFault::LinkOutsideTable,
       5,
       true,
       table - 20},
      {"two parents of one child",
       {{5, 20, offset(3)}},
       QbdtTreeFault::LinkToReached,
       5,
       true,
       offset(3)},
      {"a sibling loop", {{3, 16, offset(2)}}, QbdtTreeFault::LinkToReached, 3, false, offset(2)},
      {"its own child", {{4, 20, offset(4)}}, QbdtTreeFault::LinkToReached, 4, true, offset(4)},
      // a2's sibling comes before b's child in document order, though b's
      // link is read first when a's subtree is left for later.
      {"the earlier of two",
       {{5, 20, 0}, {3, 16, offset(1)}},
       QbdtTreeFault::LinkToReached,
       3,
       false,
       offset(1)},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<unsigned char> bytes = written.bytes;
    for (const Link &link : c.links)
      qbdt::writeWord(bytes, qbdt::nodeAt(written, link.element) + link.field, link.value);
    // Broken links do not make the load fail; finding them is left to the tree check.
    ASSERT_EQ(load(bytes), kQbdtOk);
    QbdtTreeCheck check = checkElementTree(document);
    EXPECT_EQ(check.fault, c.fault);
    // Without a fault the remaining fields are not compared, so a sound tree promises nothing
    // about them.
    if (c.fault == QbdtTreeFault::None)
      continue;
    EXPECT_EQ(check.element, offset(c.element));
    EXPECT_EQ(check.firstChild, c.firstChild);
    EXPECT_EQ(check.link, c.link);
  }
  // A root that does not fit, by its attribute count or the table's size.
  for (int32_t tableSize : {20, 28}) {
    std::vector<unsigned char> bytes = written.bytes;
    qbdt::writeWord(bytes, qbdt::tableSizeField(0), tableSize);
    // With one attribute the root needs 44 bytes. A table of 20 cannot hold even the node, and one
    // of 28 holds the node but not its attribute.
    qbdt::writeWord(bytes, qbdt::nodeAt(written, 0) + 4, 1);
    ASSERT_EQ(load(bytes), kQbdtOk);
    EXPECT_EQ(checkElementTree(document).fault, QbdtTreeFault::RootDoesNotFit);
  }
}

} // namespace
