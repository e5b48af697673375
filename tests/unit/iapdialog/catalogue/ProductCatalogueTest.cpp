#include "catalogue/ProductCatalogue.h"
#include "../IapTestSupport.h"
#include "QbdtWriter.h"
#include "catalogue/DebugOutput.h"
#include "catalogue/TicketTransaction.h"
#include "catalogue/UserLocale.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#ifdef _WIN32
#include <windows.h>

#include <sddl.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

using namespace orv::wmb::core;

namespace {

std::string gDebugText;
void recordDebugText(const char *text) { gDebugText += text; }

// The debugger output of one test, from its start.
class DebugTextRecorder {
public:
  DebugTextRecorder() {
    gDebugText.clear();
    testhooks::setDebugOutputSink(recordDebugText);
  }
  ~DebugTextRecorder() { testhooks::setDebugOutputSink(nullptr); }
  const std::string &text() const { return gDebugText; }
};

qbdt::Element product(const std::string &label, const std::string &type,
                      std::vector<qbdt::Element> children = {}) {
  qbdt::Element element{"product", {{"label", label}}, std::move(children)};
  if (!type.empty())
    element.attributes.push_back({"type", type});
  return element;
}

qbdt::Element localized(const std::string &locale, const std::string &value) {
  return {"localized_item", {{"locale", locale}, {"value", value}}, {}};
}

qbdt::Element appInfo(std::vector<qbdt::Element> products, const std::string &defaultLocale = "") {
  qbdt::Element root{"app", {}, {{"purchase", {}, {{"product_list", {}, std::move(products)}}}}};
  if (!defaultLocale.empty())
    root.attributes.push_back({"default_locale", defaultLocale});
  return root;
}

class CatalogueTest : public testing::Test {
protected:
  ~CatalogueTest() override { setUserLanguageIdForTesting(0); }

  void saveAppInfo(const qbdt::Element &root) {
    iaptest::writeBytes(scratch.path() / "Temp" / "app.info", qbdt::write(root).bytes);
  }

  std::vector<std::string> labels() const {
    std::vector<std::string> result;
    for (const ProductRecord &p : dialog.products)
      result.emplace_back(p.label.data(), p.label.length());
    return result;
  }

  iaptest::ScratchDirectory scratch;
  DialogRecord dialog{nullptr};
};

TEST(UserLocaleTest, LanguageIdsReadTheirTags) {
  struct Case {
    uint16_t languageId;
    const char *tag;
  };
  const Case cases[] = {
      {0x0804, "zh-Hans"}, {0x1404, "zh-Hant"}, {0x0406, "da-DK"}, {0x0813, "nl-NL"},
      {0x0C09, "en-GB"},   {0x3409, "en-GB"},   {0x040B, "fi-FI"}, {0x180C, "fr-FR"},
      {0x1407, "de-DE"},   {0x0810, "it-IT"},   {0x0411, "ja-JP"}, {0x0412, "ko-KR"},
      {0x0814, "nb-NO"},   {0x0415, "pl-PL"},   {0x0416, "pt-BR"}, {0x0816, "pt-PT"},
      {0x0419, "ru-RU"},   {0x500A, "es-ES"},   {0x081D, "sv-SE"}, {0x0409, "en-US"},
      {0x1009, "en-US"},   {0x0418, "en-US"},   {0x0000, "en-US"}, {0x3809, "en-US"},
  };
  for (const Case &c : cases)
    EXPECT_STREQ(localeTagFor(c.languageId), c.tag) << std::hex << c.languageId;
}

TEST(UserLocaleTest, PosixLocaleNamesMapToLanguageIds) {
  struct Case {
    const char *name;
    uint16_t languageId;
  };
  const Case cases[] = {{"ja_JP.UTF-8", 0x0411},
                        {"de", 0x0407},
                        {"en_AU.UTF-8", 0x0C09},
                        {"C", 0x0409},
                        {"C.UTF-8", 0x0409},
                        {"POSIX", 0x0409},
                        {"zh_TW.Big5", 0x0404},
                        {"sv_FI@euro", 0x081D},
                        {"fr_XX", 0x040C},
                        {"ru_RU.KOI8-R", 0x0419},
                        {"", 0x0409}};
  for (const Case &c : cases)
    EXPECT_EQ(languageIdForLocaleName(c.name), c.languageId) << c.name;
}

#ifndef _WIN32
TEST(UserLocaleTest, PosixTakesLcAllThenLcMessagesThenLang) {
  struct Saved {
    const char *name;
    std::string value;
    bool set;
  };
  std::vector<Saved> saved;
  for (const char *name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char *value = std::getenv(name);
    saved.push_back({name, value ? value : "", value != nullptr});
  }
  setenv("LANG", "ja_JP.UTF-8", 1);
  setenv("LC_MESSAGES", "de_DE.UTF-8", 1);
  setenv("LC_ALL", "ru_RU.UTF-8", 1);
  EXPECT_STREQ(userLocaleTag(), "ru-RU");
  unsetenv("LC_ALL");
  EXPECT_STREQ(userLocaleTag(), "de-DE");
  unsetenv("LC_MESSAGES");
  EXPECT_STREQ(userLocaleTag(), "ja-JP");
  setUserLanguageIdForTesting(0x0C09);
  EXPECT_STREQ(userLocaleTag(), "en-GB");
  setUserLanguageIdForTesting(0);
  for (const Saved &s : saved) {
    if (s.set)
      setenv(s.name, s.value.c_str(), 1);
    else
      unsetenv(s.name);
  }
}
#endif

TEST_F(CatalogueTest, NamesComeInTheUsersLocaleElseTheDefaultElseTheNameItself) {
  qbdt::Element both = product("both", "",
                               {{"name",
                                 {{"value", "plain"}},
                                 {localized("en-US", "english"), localized("ja-JP", "japanese")}}});
  qbdt::Element japaneseFirst =
      product("jfirst", "",
              {{"name", {}, {localized("ja-JP", "japanese"), localized("en-US", "english")}}});
  qbdt::Element none =
      product("none", "", {{"name", {{"value", "plain"}}, {localized("fr-FR", "french")}}});
  qbdt::Element empty = product("empty", "", {{"name", {}, {}}});
  qbdt::Element nameless = product("nameless", "");
  saveAppInfo(appInfo({both, japaneseFirst, none, empty, nameless}, "en-US"));
  struct Case {
    uint16_t languageId;
    std::vector<std::string> names;
  };
  const Case cases[] = {
      {0x0411, {"japanese", "japanese", "plain", "", ""}},
      {0x0407, {"english", "english", "plain", "", ""}},
      {0x040C, {"english", "english", "french", "", ""}},
  };
  for (const Case &c : cases) {
    setUserLanguageIdForTesting(c.languageId);
    ASSERT_TRUE(loadAppInfo(dialog));
    std::vector<std::string> names;
    for (const ProductRecord &p : dialog.products)
      names.emplace_back(p.name.data(), p.name.length());
    EXPECT_EQ(names, c.names) << std::hex << c.languageId;
  }
}

TEST_F(CatalogueTest, ProductsAreReadInDocumentOrderWithTheirTypes) {
  qbdt::Element root = appInfo({product("coin", "consumable"),
                                {"note", {}, {}},
                                product("sword", "Consumable"),
                                product("shield", "durable"),
                                product("gem", "")});
  saveAppInfo(root);
  ASSERT_TRUE(loadAppInfo(dialog));
  EXPECT_EQ(labels(), (std::vector<std::string>{"coin", "sword", "shield", "gem"}));
  std::vector<int32_t> types;
  for (const ProductRecord &p : dialog.products) {
    types.push_back(p.type);
    EXPECT_TRUE(p.price.empty());
    EXPECT_TRUE(p.infoMarker.empty());
    EXPECT_FALSE(p.purchased);
  }
  EXPECT_EQ(types, (std::vector<int32_t>{1, 0, 0, 0}));
}

TEST_F(CatalogueTest, AProductWithoutALabelEndsTheReading) {
  qbdt::Element unlabelled{"product", {{"type", "consumable"}}, {}};
  qbdt::Element numbered{"product", {{"label", "", 2}}, {}};
  // GetProductInfo marks a product with its label, so an empty one could
  // never be bought; a repeated one would give ticket.dat two lines for one
  // label. The products before keep their places.
  qbdt::Element empty = product("", "consumable");
  qbdt::Element repeated = product("first", "consumable");
  for (const qbdt::Element &bad : {unlabelled, numbered, empty, repeated}) {
    saveAppInfo(appInfo({product("first", ""), bad, product("after", "")}));
    EXPECT_FALSE(loadAppInfo(dialog));
    EXPECT_EQ(labels(), (std::vector<std::string>{"first"}));
  }
}

// A catalogue larger than the library's heap is cut where the heap ends, and
// says so; a product whose label or name could not be kept is not offered
// as if it were whole, and the products after it keep no other places.
TEST_F(CatalogueTest, WhatDoesNotFitInTheHeapIsLeftOutAndNamed) {
  std::vector<qbdt::Element> many;
  for (int i = 0; i < 3000; ++i)
    many.push_back(product("product " + std::to_string(i), "consumable"));
  const std::string huge(300000, 'x');
  qbdt::Element hugeName = product("named", "", {{"name", {{"value", huge}}, {}}});
  struct Case {
    const char *what;
    qbdt::Element root;
    const char *why; // after "product N of the product list "
  };
  const Case cases[] = {
      {"3,000 products", appInfo(many), "does not fit in the library's heap"},
      {"a label of 300,000 bytes",
       appInfo({product("coin", "consumable"), product(huge, ""), product("gem", "")}),
       "does not fit in the library's heap with its label"},
      {"a name of 300,000 bytes", appInfo({product("coin", "consumable"), hugeName}),
       "does not fit in the library's heap with its name"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    saveAppInfo(c.root);
    DebugTextRecorder recorder;
    EXPECT_FALSE(loadAppInfo(dialog));
    uint32_t kept = dialog.products.count();
    ASSERT_GT(kept, 0u);
    ASSERT_LT(kept, 3000u);
    for (const ProductRecord &p : dialog.products) {
      EXPECT_GT(p.label.length(), 0u);
      EXPECT_LT(p.label.length(), huge.size());
    }
    EXPECT_EQ(recorder.text(), std::string("iapdialog: cannot read ") + kAppInfoPath +
                                   ": product " + std::to_string(kept + 1) +
                                   " of the product list " + c.why +
                                   "; it and the products after it are left out\n");
  }
}

TEST_F(CatalogueTest, MissingOrIncompleteDocumentsGiveAnEmptyCatalogue) {
  saveAppInfo(appInfo({product("old", "")}));
  ASSERT_TRUE(loadAppInfo(dialog));
  ASSERT_EQ(dialog.products.count(), 1u);

  saveAppInfo({"app", {}, {{"purchase", {}, {}}}});
  EXPECT_TRUE(loadAppInfo(dialog));
  EXPECT_EQ(dialog.products.count(), 0u);

  iaptest::writeFile(scratch.path() / "Temp" / "app.info", "not a document");
  EXPECT_FALSE(loadAppInfo(dialog));
  EXPECT_EQ(dialog.products.count(), 0u);

  std::filesystem::remove(scratch.path() / "Temp" / "app.info");
  EXPECT_FALSE(loadAppInfo(dialog));
  EXPECT_EQ(dialog.products.count(), 0u);
}

// The later of two products with one label is left out, with those after
// it: its line in ticket.dat would undo the earlier product's purchases.
TEST_F(CatalogueTest, ARepeatedLabelLosesNoPurchase) {
  const std::string zeros = " 0000000000000000 0000000000000000 ";
  saveAppInfo(appInfo({product("coin", "consumable"), product("sword", ""),
                       product("coin", "consumable"), product("gem", "")}));
  iaptest::writeFile(scratch.path() / "ticket.dat", "coin 1" + zeros + "4 0\n");
  DebugTextRecorder recorder;
  EXPECT_FALSE(loadAppInfo(dialog));
  EXPECT_EQ(labels(), (std::vector<std::string>{"coin", "sword"}));
  std::string said = std::string("iapdialog: cannot read ") + kAppInfoPath +
                     ": product 3 of the product list has the label of product 1; it and the "
                     "products after it are left out\n";
  EXPECT_NE(recorder.text().find(said), std::string::npos) << recorder.text();
  {
    TicketTransaction purchase(dialog);
    ASSERT_TRUE(purchase.read());
    ++dialog.products[0].remaining;
    ASSERT_TRUE(purchase.write());
  }
  EXPECT_EQ(iaptest::readFile(scratch.path() / "ticket.dat"),
            "coin 1" + zeros + "5 0\nsword 0" + zeros + "0 0\n");
  ASSERT_TRUE(readTickets(dialog));
  EXPECT_EQ(dialog.products[0].remaining, 5);
}

class TicketTest : public CatalogueTest {
protected:
  void SetUp() override {
    saveAppInfo(appInfo({product("coin", "consumable"), product("sword", ""), product("gem", "")}));
    ASSERT_TRUE(loadAppInfo(dialog));
  }
  std::string tickets() const { return iaptest::readFile(scratch.path() / "ticket.dat"); }
  // Buys one more coin, as a purchase does; false where that fails.
  bool buyCoin() {
    TicketTransaction purchase(dialog);
    if (!purchase.read())
      return false;
    ++dialog.products[0].remaining;
    return purchase.write();
  }
};

TEST_F(TicketTest, WritesOneLinePerProductInCatalogueOrder) {
  dialog.products[0].purchased = true;
  dialog.products[0].remaining = 2;
  dialog.products[0].consumed = 3;
  dialog.products[1].ticketValueA = 0xABCDEF0123456789ull;
  dialog.products[1].ticketValueB = 1;
  dialog.products[2].remaining = INT32_MAX;
  ASSERT_TRUE(writeTickets(dialog));
  EXPECT_EQ(tickets(), "coin 1 0000000000000000 0000000000000000 2 3\n"
                       "sword 0 abcdef0123456789 0000000000000001 0 0\n"
                       "gem 0 0000000000000000 0000000000000000 2147483647 0\n");
  DialogRecord reread(nullptr);
  ASSERT_TRUE(loadAppInfo(reread));
  ASSERT_TRUE(readTickets(reread));
  EXPECT_TRUE(reread.products[0].purchased);
  EXPECT_EQ(reread.products[0].remaining, 2);
  EXPECT_EQ(reread.products[0].consumed, 3);
  EXPECT_EQ(reread.products[1].ticketValueA, 0xABCDEF0123456789ull);
  EXPECT_EQ(reread.products[1].ticketValueB, 1u);
  EXPECT_EQ(reread.products[2].remaining, INT32_MAX);
}

TEST_F(TicketTest, ReadingSkipsWhatItCannotUseAndTheLastLineWins) {
  std::string longLine = "gem 1 1 1 1 1" + std::string(300, ' ') + "\n";
  iaptest::writeFile(scratch.path() / "ticket.dat",
                     "coin 1 a b 4\n"                     // five fields
                     "unknown 1 1 1 1 1\n"                // no such product
                     "sword 1 1f 2f 5 6\n"                // kept, then overridden
                     "sword 7 ff 0 8 9\n"                 // the last line for sword
                     "coin x 1 1 1 1\n" +                 // not a number
                         longLine +                       // blanks after the numbers
                         "coin 0 2 3 4 5\r\n"             // a carriage return before the end
                         "coin 1 0 0 2147483648 0\n"      // a count past the largest
                         "coin 1 0x1 0 7 8 trailing\n"    // the label would be "coin 1 0x1 0"
                         "coin 1 0 00000000000000001 9 9" // 17 digits
  );
  ASSERT_TRUE(readTickets(dialog));
  const ProductRecord &coin = dialog.products[0];
  const ProductRecord &sword = dialog.products[1];
  const ProductRecord &gem = dialog.products[2];
  EXPECT_FALSE(coin.purchased);
  EXPECT_EQ(coin.ticketValueA, 2u);
  EXPECT_EQ(coin.ticketValueB, 3u);
  EXPECT_EQ(coin.remaining, 4);
  EXPECT_EQ(coin.consumed, 5);
  EXPECT_TRUE(sword.purchased);
  EXPECT_EQ(sword.ticketValueA, 0xFFu);
  EXPECT_EQ(sword.ticketValueB, 0u);
  EXPECT_EQ(sword.remaining, 8);
  EXPECT_EQ(sword.consumed, 9);
  EXPECT_TRUE(gem.purchased);
  EXPECT_TRUE(sword.label.equals("sword", 5)); // the label and the rest stay
  EXPECT_EQ(gem.type, 0);
}

// A line that begins with a product's label but cannot be read leaves the
// product as if it had no line, which may undo purchases: each reading names
// the line and the product. Lines of products the catalogue lacks are not
// named, nor are lines that are read.
TEST_F(TicketTest, LinesOfProductsThatCannotBeReadAreNamedAtEachReading) {
  const std::string zeros = " 0000000000000000 0000000000000000 ";
  auto utf16 = [](const std::string &text) {
    std::string wide = "\xff\xfe";
    for (char c : text)
      wide.append({c, '\0'});
    return wide;
  };
  struct Case {
    const char *what;
    std::string text;
    int line; // the line named
  };
  const Case cases[] = {
      {"cut short", "sword 1" + zeros + "0 0\ncoin 1 0000000000000000 00000\n", 2},
      {"a count above 2^31-1", "coin 1" + zeros + "2147483648 0\n", 1},
      {"a negative count", "coin 1" + zeros + "-5 0\n", 1},
      {"the smallest count", "sword 1" + zeros + "0 0\ncoin 1" + zeros + "3 -2147483648\n", 2},
      {"a NUL",
       "gem 1" + zeros + "1 0\nshield 1 0\n" + std::string("coin 1\0", 7) + zeros + "4 0\n", 3},
      {"UTF-16", utf16("coin 1" + zeros + "4 0\n"), 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    iaptest::writeFile(scratch.path() / "ticket.dat", c.text);
    DebugTextRecorder recorder;
    for (int reading = 1; reading <= 2; ++reading) {
      ASSERT_TRUE(readTickets(dialog));
      EXPECT_EQ(dialog.products[0].remaining, 0);
    }
    std::string said = "iapdialog: cannot read line " + std::to_string(c.line) +
                       " of ticket.dat, a record of product \"coin\": it is left out\n";
    EXPECT_EQ(recorder.text(), said + said);
  }
  // Past ten lines, the rest are counted; the last line read still counts.
  std::string many;
  for (int i = 0; i < 12; ++i)
    many += "coin 1" + zeros + "99999999999 0\n";
  iaptest::writeFile(scratch.path() / "ticket.dat", many + "coin 1" + zeros + "6 0\n");
  DebugTextRecorder recorder;
  ASSERT_TRUE(readTickets(dialog));
  EXPECT_EQ(dialog.products[0].remaining, 6);
  EXPECT_NE(recorder.text().find("line 10 of ticket.dat"), std::string::npos) << recorder.text();
  EXPECT_EQ(recorder.text().find("line 11 of ticket.dat"), std::string::npos) << recorder.text();
  EXPECT_NE(recorder.text().find("iapdialog: cannot read 2 more lines of ticket.dat that are "
                                 "records of products: they are left out\n"),
            std::string::npos)
      << recorder.text();
}

// A UTF-8 byte-order mark at the start of the file, as editors on Windows
// write it, belongs to no label: the first line is read, and a purchase
// rewrites it rather than adding a line beside it.
TEST_F(TicketTest, AByteOrderMarkAtTheStartIsSkipped) {
  const std::string zeros = " 0000000000000000 0000000000000000 ";
  const std::string mark = "\xef\xbb\xbf";
  const std::string rest = "sword 0" + zeros + "0 0\ngem 0" + zeros + "0 0\n";
  struct Case {
    const char *what;
    std::string before;
    std::string after; // once a coin is bought
  };
  const Case cases[] = {
      {"the coin's line first", mark + "coin 1" + zeros + "3 0\n",
       "coin 1" + zeros + "4 0\n" + rest},
      {"another product's line first", mark + "shield 1" + zeros + "2 0\ncoin 1" + zeros + "3 0\n",
       mark + "shield 1" + zeros + "2 0\ncoin 1" + zeros + "4 0\n" + rest},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    iaptest::writeFile(scratch.path() / "ticket.dat", c.before);
    DebugTextRecorder recorder;
    ASSERT_TRUE(readTickets(dialog));
    EXPECT_TRUE(dialog.products[0].purchased);
    EXPECT_EQ(dialog.products[0].remaining, 3);
    ASSERT_TRUE(buyCoin());
    EXPECT_EQ(tickets(), c.after);
    EXPECT_EQ(recorder.text(), "");
  }
}

// Whatever app.info can give as a label comes back from ticket.dat, and a
// purchase rewrites the product's own line instead of adding one.
TEST_F(TicketTest, EveryLabelRoundTrips) {
  const std::string labels[] = {"gold coin",
                                "big sword",
                                " leading",
                                "trailing ",
                                "",
                                std::string(300, 'x'),
                                "tab\tand\rreturn",
                                "1 0000000000000000 0000000000000000 7 7",
                                std::string("nul\0byte", 8)};
  for (const std::string &label : labels) {
    SCOPED_TRACE(label);
    std::filesystem::remove(scratch.path() / "ticket.dat");
    dialog.products[1].label.assign(label.data(), static_cast<uint32_t>(label.size()));
    for (int purchase = 1; purchase <= 3; ++purchase) {
      ASSERT_TRUE(readTickets(dialog));
      EXPECT_EQ(dialog.products[1].remaining, purchase - 1);
      EXPECT_EQ(dialog.products[1].purchased, purchase > 1);
      dialog.products[1].purchased = true;
      ++dialog.products[1].remaining;
      ASSERT_TRUE(writeTickets(dialog));
    }
    const std::string zeros = " 0000000000000000 0000000000000000 ";
    EXPECT_EQ(tickets(), "coin 0" + zeros + "0 0\n" + label + " 1" + zeros + "3 0\n" + "gem 0" +
                             zeros + "0 0\n");
  }
}

TEST_F(TicketTest, OtherProductsLinesStayAheadOfTheCataloguesOwn) {
  std::string foreign = "shield 1 0000000000000000 0000000000000000 0 0\n"
                        "not a ticket line\n";
  iaptest::writeFile(scratch.path() / "ticket.dat",
                     "coin 1 0000000000000000 0000000000000000 4 2\n" + foreign);
  ASSERT_TRUE(readTickets(dialog));
  ++dialog.products[0].remaining;
  ASSERT_TRUE(writeTickets(dialog));
  EXPECT_EQ(tickets(), foreign + "coin 1 0000000000000000 0000000000000000 5 2\n"
                                 "sword 0 0000000000000000 0000000000000000 0 0\n"
                                 "gem 0 0000000000000000 0000000000000000 0 0\n");
  EXPECT_FALSE(std::filesystem::exists(scratch.path() / "ticket.dat.new"));
}

TEST_F(TicketTest, ResetEmptiesTheFileAndEveryProduct) {
  for (ProductRecord &p : dialog.products) {
    p.purchased = true;
    p.ticketValueA = p.ticketValueB = 5;
    p.remaining = p.consumed = 2;
  }
  ASSERT_TRUE(writeTickets(dialog));
  ASSERT_TRUE(resetTickets(dialog));
  EXPECT_TRUE(std::filesystem::exists(scratch.path() / "ticket.dat"));
  EXPECT_EQ(tickets(), "");
  for (const ProductRecord &p : dialog.products) {
    EXPECT_FALSE(p.purchased);
    EXPECT_EQ(p.ticketValueA + p.ticketValueB, 0u);
    EXPECT_EQ(p.remaining + p.consumed, 0);
  }
}

// The file is the purchase state: one deleted by the user means that nothing
// is bought, whatever an earlier read left in memory.
TEST_F(TicketTest, AMissingFileMeansNothingBought) {
  dialog.products[0].purchased = true;
  dialog.products[0].remaining = 5;
  dialog.products[1].ticketValueA = 9;
  ASSERT_TRUE(writeTickets(dialog));
  ASSERT_TRUE(readTickets(dialog));
  EXPECT_EQ(dialog.products[0].remaining, 5);
  std::filesystem::remove(scratch.path() / "ticket.dat");
  EXPECT_TRUE(readTickets(dialog));
  for (const ProductRecord &p : dialog.products) {
    EXPECT_FALSE(p.purchased);
    EXPECT_EQ(p.ticketValueA + p.ticketValueB, 0u);
    EXPECT_EQ(p.remaining + p.consumed, 0);
  }
}

// Another process of the game in the current folder: it takes the ticket lock
// through a purchase's transaction, says so, and holds it until told to end,
// writing a remaining count of 7 for the coin first or not. On Windows a lock
// belongs to a handle, so a transaction of this process stands in for it.
class LockHolder {
public:
  LockHolder() {
#ifdef _WIN32
    m_held = loadAppInfo(m_dialog) && m_purchase->read();
#else
    int toParent[2], toChild[2];
    if (pipe(toParent) != 0)
      return;
    if (pipe(toChild) != 0) {
      close(toParent[0]);
      close(toParent[1]);
      return;
    }
    m_child = fork();
    if (m_child == 0) {
      close(toParent[0]);
      close(toChild[1]);
      int code = 1;
      {
        DialogRecord dialog(nullptr);
        TicketTransaction purchase(dialog);
        char said = loadAppInfo(dialog) && purchase.read() ? 'h' : 'f';
        char order = 0;
        if (write(toParent[1], &said, 1) == 1 && read(toChild[0], &order, 1) == 1 && said == 'h') {
          dialog.products[0].remaining = 7;
          code = order == 'w' && !purchase.write() ? 1 : 0;
        }
      }
      _exit(code);
    }
    close(toParent[1]);
    close(toChild[0]);
    m_orders = toChild[1];
    char said = 0;
    m_held = m_child > 0 && read(toParent[0], &said, 1) == 1 && said == 'h';
    close(toParent[0]);
#endif
  }
  ~LockHolder() { end(false); }
  LockHolder(const LockHolder &) = delete;
  LockHolder &operator=(const LockHolder &) = delete;

  bool held() const { return m_held; }

  // Ends the holder, which writes first when asked; true when all went well.
  bool end(bool writeFirst) {
    bool ended = m_held;
    m_held = false;
#ifdef _WIN32
    if (ended && writeFirst) {
      m_dialog.products[0].remaining = 7;
      ended = m_purchase->write();
    }
    m_purchase.reset();
#else
    if (m_orders >= 0) {
      char order = writeFirst ? 'w' : 'q';
      ended = write(m_orders, &order, 1) == 1 && ended;
      close(m_orders);
      m_orders = -1;
    }
    if (m_child > 0) {
      int status = 0;
      ended = waitpid(m_child, &status, 0) == m_child && WIFEXITED(status) &&
              WEXITSTATUS(status) == 0 && ended;
      m_child = -1;
    }
#endif
    return ended;
  }

private:
  bool m_held = false;
#ifdef _WIN32
  DialogRecord m_dialog{nullptr};
  std::unique_ptr<TicketTransaction> m_purchase = std::make_unique<TicketTransaction>(m_dialog);
#else
  pid_t m_child = -1;
  int m_orders = -1;
#endif
};

LockHolder *gHolderToEnd = nullptr;
int gLockBusyCalls = 0;

class TicketLockTest : public TicketTest {
protected:
  ~TicketLockTest() override {
    testhooks::setTicketLockBusyHook(nullptr);
    testhooks::setTicketLockWait(0);
  }
};

// A second user of ticket.dat waits for the transaction in progress and
// reads what it wrote, never the counts from before it: the holder ends,
// writing, once the reader has found the lock taken.
TEST_F(TicketLockTest, AReadWaitsForTheTransactionInProgress) {
  testhooks::setTicketLockWait(600000);
  LockHolder holder;
  ASSERT_TRUE(holder.held());
  gHolderToEnd = &holder;
  gLockBusyCalls = 0;
  testhooks::setTicketLockBusyHook([] {
    if (gLockBusyCalls++ == 0) {
      EXPECT_TRUE(gHolderToEnd->end(true));
    }
  });
  EXPECT_TRUE(readTickets(dialog));
  EXPECT_GE(gLockBusyCalls, 1);
  EXPECT_EQ(dialog.products[0].remaining, 7);
  EXPECT_EQ(tickets().substr(0, 45), "coin 0 0000000000000000 0000000000000000 7 0\n");
}

#ifndef _WIN32
// Games whose ticket.dat links to one file take turns on that file, whatever
// folder they run in; and the lock is taken where the link leads when it is
// tried, not where it once led.
TEST_F(TicketLockTest, GamesWhoseTicketsLinkToOneFileTakeTurns) {
  namespace fs = std::filesystem;
  const std::string zeros = " 0000000000000000 0000000000000000 ";
  for (const char *folder : {"shared", "other"})
    fs::create_directory(scratch.path() / folder);
  for (const char *game : {"g1", "g2"}) {
    fs::create_directories(scratch.path() / game / "Temp");
    fs::copy_file(scratch.path() / "Temp" / "app.info",
                  scratch.path() / game / "Temp" / "app.info");
    fs::create_symlink("../shared/ticket.dat", scratch.path() / game / "ticket.dat");
  }
  iaptest::writeFile(scratch.path() / "shared" / "ticket.dat", "coin 1" + zeros + "4 0\n");
  iaptest::writeFile(scratch.path() / "other" / "ticket.dat", "coin 1" + zeros + "20 0\n");
  testhooks::setTicketLockWait(600000);
  gLockBusyCalls = 0;

  // g1's purchase holds the file; g2's waits for it and counts on from it.
  fs::current_path(scratch.path() / "g1");
  auto holder = std::make_unique<LockHolder>();
  ASSERT_TRUE(holder->held());
  fs::current_path(scratch.path() / "g2");
  gHolderToEnd = holder.get();
  testhooks::setTicketLockBusyHook([] {
    if (gLockBusyCalls++ == 0) {
      EXPECT_TRUE(gHolderToEnd->end(true));
    }
  });
  ASSERT_TRUE(buyCoin());
  EXPECT_GE(gLockBusyCalls, 1);
  EXPECT_EQ(iaptest::readFile(scratch.path() / "shared" / "ticket.dat").substr(0, 45),
            "coin 1" + zeros + "8 0\n");

  // While g2 waits, its link is led to another file, which it then uses.
  fs::current_path(scratch.path() / "g1");
  holder = std::make_unique<LockHolder>();
  ASSERT_TRUE(holder->held());
  fs::current_path(scratch.path() / "g2");
  gLockBusyCalls = 0;
  testhooks::setTicketLockBusyHook([] {
    if (gLockBusyCalls++ == 0) {
      fs::remove("ticket.dat");
      fs::create_symlink("../other/ticket.dat", "ticket.dat");
    }
  });
  ASSERT_TRUE(buyCoin());
  EXPECT_EQ(gLockBusyCalls, 1);
  EXPECT_TRUE(holder->end(false));
  EXPECT_EQ(iaptest::readFile(scratch.path() / "other" / "ticket.dat").substr(0, 46),
            "coin 1" + zeros + "21 0\n");
  EXPECT_EQ(iaptest::readFile(scratch.path() / "shared" / "ticket.dat").substr(0, 45),
            "coin 1" + zeros + "8 0\n");
  for (const char *game : {"g1", "g2"})
    EXPECT_TRUE(fs::is_symlink(scratch.path() / game / "ticket.dat"));
}
#endif

std::unique_ptr<LockHolder> gTurnHolder;
int gTurnsLeft = 0;

// A game waits for as long as others take turns on the lock, however long
// that is: the wait gives up only on one holder that keeps it. Here four
// holders keep it, one after the other, for 400 ms each, past a wait of 1 s.
TEST_F(TicketLockTest, TurnsTakenMeanwhileAreWaitedFor) {
  testhooks::setTicketLockWait(1000);
  gTurnHolder = std::make_unique<LockHolder>();
  ASSERT_TRUE(gTurnHolder->held());
  gTurnsLeft = 3;
  gLockBusyCalls = 0;
  testhooks::setTicketLockBusyHook([] {
    ++gLockBusyCalls;
    if (!gTurnHolder)
      return;
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    EXPECT_TRUE(gTurnHolder->end(true));
    gTurnHolder.reset();
    if (gTurnsLeft-- > 0) {
      gTurnHolder = std::make_unique<LockHolder>();
      EXPECT_TRUE(gTurnHolder->held());
    }
  });
  DebugTextRecorder recorder;
  EXPECT_TRUE(buyCoin());
  EXPECT_EQ(gLockBusyCalls, 4);
  EXPECT_EQ(tickets().substr(0, 45), "coin 0 0000000000000000 0000000000000000 8 0\n");
  EXPECT_EQ(recorder.text(), "");
  gTurnHolder.reset();
}

// One hung game must not freeze the others: past the wait every use of the
// file fails, says why, and changes nothing.
TEST_F(TicketLockTest, ALockHeldTooLongFailsEveryUseAndChangesNothing) {
  const std::string line = "coin 1 0000000000000000 0000000000000000 4 0\n";
  iaptest::writeFile(scratch.path() / "ticket.dat", line);
  dialog.products[0].remaining = 3;
  testhooks::setTicketLockWait(100);
  DebugTextRecorder recorder;
  LockHolder holder;
  ASSERT_TRUE(holder.held());
  EXPECT_FALSE(readTickets(dialog));
  {
    TicketTransaction purchase(dialog);
    EXPECT_FALSE(purchase.read());
  }
  EXPECT_FALSE(writeTickets(dialog));
  EXPECT_FALSE(resetTickets(dialog));
  EXPECT_EQ(dialog.products[0].remaining, 3);
  EXPECT_EQ(tickets(), line);
  EXPECT_NE(recorder.text().find("iapdialog: cannot use ticket.dat: the file is in use by another "
                                 "process, which has held its lock (ticket.dat.lock) for longer "
                                 "than 100 ms\n"),
            std::string::npos)
      << recorder.text();
  EXPECT_TRUE(holder.end(false));
  EXPECT_TRUE(readTickets(dialog));
  EXPECT_EQ(dialog.products[0].remaining, 4);
}

#ifndef _WIN32
// Whether another process finds a write lock on the first byte of `path`, as
// the Windows build under wine asks for it: its LockFileEx is such a lock,
// taken by wine's server.
bool firstByteLockedForOthers(const char *path) {
  pid_t child = fork();
  if (child == 0) {
    int descriptor = open(path, O_RDWR);
    struct flock firstByte = {};
    firstByte.l_type = F_WRLCK;
    firstByte.l_whence = SEEK_SET;
    firstByte.l_len = 1;
    _exit(descriptor >= 0 && fcntl(descriptor, F_GETLK, &firstByte) == 0 &&
                  firstByte.l_type == F_WRLCK
              ? 0
              : 1);
  }
  int status = 0;
  return child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) &&
         WEXITSTATUS(status) == 0;
}

// Linux games and Windows games under wine take turns on one lock: a purchase
// holds the first byte's record lock that wine takes for LockFileEx, and
// waits while another process holds it.
TEST_F(TicketLockTest, TheLockIsTheOneWineTakes) {
  const std::string line = "coin 1 0000000000000000 0000000000000000 4 0\n";
  iaptest::writeFile(scratch.path() / "ticket.dat", line);
  {
    TicketTransaction purchase(dialog);
    ASSERT_TRUE(purchase.read());
    EXPECT_TRUE(firstByteLockedForOthers("ticket.dat.lock"));
  }
  EXPECT_FALSE(firstByteLockedForOthers("ticket.dat.lock"));

  // A process that holds the first byte, as wine's server does for a game.
  int toParent[2];
  ASSERT_EQ(pipe(toParent), 0);
  pid_t holder = fork();
  if (holder == 0) {
    int descriptor = open("ticket.dat.lock", O_RDWR);
    struct flock firstByte = {};
    firstByte.l_type = F_WRLCK;
    firstByte.l_whence = SEEK_SET;
    firstByte.l_len = 1;
    char said = descriptor >= 0 && fcntl(descriptor, F_SETLK, &firstByte) == 0 ? 'h' : 'f';
    if (write(toParent[1], &said, 1) == 1)
      sleep(60); // ended by the test
    _exit(0);
  }
  close(toParent[1]);
  char said = 0;
  ASSERT_EQ(read(toParent[0], &said, 1), 1);
  close(toParent[0]);
  EXPECT_EQ(said, 'h');
  testhooks::setTicketLockWait(100);
  DebugTextRecorder recorder;
  EXPECT_FALSE(buyCoin());
  kill(holder, SIGKILL);
  waitpid(holder, nullptr, 0);
  EXPECT_EQ(tickets(), line);
  EXPECT_NE(recorder.text().find("iapdialog: cannot use ticket.dat: the file is in use by another "
                                 "process"),
            std::string::npos)
      << recorder.text();
  EXPECT_TRUE(buyCoin());
  EXPECT_EQ(tickets().substr(0, 45), "coin 1 0000000000000000 0000000000000000 5 0\n");
}
#endif

// Puts the held lock file out of the way, as a cleaner or a sync tool might,
// and another file in its place when asked. On Windows a file that is open
// goes only when its last handle closes, but may be moved away.
void takeTheLockAway(bool replace) {
  namespace fs = std::filesystem;
#ifdef _WIN32
  ASSERT_TRUE(MoveFileExW(L"ticket.dat.lock", L"ticket.dat.lock.old", MOVEFILE_REPLACE_EXISTING));
#else
  ASSERT_TRUE(fs::remove("ticket.dat.lock"));
#endif
  if (replace)
    iaptest::writeFile("ticket.dat.lock", "");
}

// A lock file taken away while its lock is held leaves the holder without a
// lock: before its purchase takes the file's place, it takes the lock again,
// and writes only if no one bought meanwhile, through a lock file of their
// own. Each is said.
TEST_F(TicketLockTest, ALockTakenAwayWhileHeldIsTakenAgain) {
  const std::string zeros = " 0000000000000000 0000000000000000 ";
  const std::string again = "iapdialog: the lock of ticket.dat (ticket.dat.lock) was removed or "
                            "replaced while it was held; it is taken again\n";
  struct Case {
    const char *what;
    bool replace;
    bool otherBuys;
    bool written;
    int32_t remaining; // in the file and in the products afterwards
    std::string said;
  };
  const Case cases[] = {
      {"removed", false, false, true, 5, again},
      {"replaced", true, false, true, 5, again},
      {"replaced, and another buys meanwhile", true, true, false, 5,
       again + "iapdialog: cannot write ticket.dat: another process changed it while its lock "
               "was taken away\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove("ticket.dat.lock");
    iaptest::writeFile(scratch.path() / "ticket.dat", "coin 1" + zeros + "4 0\n");
    DebugTextRecorder recorder;
    TicketTransaction purchase(dialog);
    ASSERT_TRUE(purchase.read());
    takeTheLockAway(c.replace);
    if (c.otherBuys) {
      DialogRecord other(nullptr);
      ASSERT_TRUE(loadAppInfo(other));
      TicketTransaction otherPurchase(other);
      ASSERT_TRUE(otherPurchase.read());
      ++other.products[0].remaining;
      ASSERT_TRUE(otherPurchase.write());
    }
    ++dialog.products[0].remaining;
    EXPECT_EQ(purchase.write(), c.written);
    EXPECT_EQ(dialog.products[0].remaining, c.remaining);
    EXPECT_EQ(tickets().substr(0, 45), "coin 1" + zeros + std::to_string(c.remaining) + " 0\n");
    EXPECT_EQ(recorder.text(), c.said);
  }
}

// A lock file with another name (a hard link to a user's file) is never
// written: no purchase is made through it, and the debugger output says why.
TEST_F(TicketTest, ALockFileWithOtherNamesIsRefused) {
  const std::string diary = "Dear diary, today I bought nothing.\n";
  iaptest::writeFile(scratch.path() / "diary.txt", diary);
  std::error_code error;
  std::filesystem::create_hard_link("diary.txt", "ticket.dat.lock", error);
  ASSERT_FALSE(error) << error.message();
  const std::string line = "coin 1 0000000000000000 0000000000000000 4 0\n";
  iaptest::writeFile(scratch.path() / "ticket.dat", line);
  DebugTextRecorder recorder;
  EXPECT_TRUE(readTickets(dialog));
  EXPECT_EQ(dialog.products[0].remaining, 4);
  EXPECT_FALSE(buyCoin());
  EXPECT_FALSE(resetTickets(dialog));
  EXPECT_EQ(iaptest::readFile(scratch.path() / "diary.txt"), diary);
  EXPECT_EQ(tickets(), line);
  const std::string refused = "its lock (ticket.dat.lock) cannot be made: a file with other "
                              "names (a hard link) stands in its place\n";
  EXPECT_EQ(recorder.text(), "iapdialog: cannot use ticket.dat: " + refused +
                                 "iapdialog: cannot write ticket.dat: " + refused);
}

// The purchase's read keeps no more than a line at a time: a file of any
// size gives the answers of a small one, and a purchase keeps every line of
// other products.
TEST_F(TicketTest, ALargeFileGivesTheAnswersOfASmallOne) {
  std::string others;
  others.reserve(11u << 20);
  for (int i = 0; others.size() < 10u << 20; ++i)
    others.append("other")
        .append(std::to_string(i))
        .append(" 1 0000000000000000 0000000000000000 1 0\n");
  const std::string longLine = std::string(1u << 20, 'x') + " 1 0 0 1 0\n";
  // The gem's own line, its fields 1 MB apart.
  const std::string longGem = "gem 1 0 0" + std::string(1u << 20, ' ') + "2 0\n";
  const std::string zeros = " 0000000000000000 0000000000000000 ";
  const std::string all = others + longLine + longGem;
  struct Case {
    const char *what;
    const std::string &before;
    int32_t gem;
  };
  const Case cases[] = {
      {"10 MB of other products", others, 0},
      {"one 1 MB line", longLine, 0},
      {"both, and a 1 MB line of the gem", all, 2},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    iaptest::writeFile(scratch.path() / "ticket.dat", c.before + "coin 1" + zeros + "4 0\n");
    ASSERT_TRUE(readTickets(dialog));
    EXPECT_TRUE(dialog.products[0].purchased);
    EXPECT_EQ(dialog.products[0].remaining, 4);
    EXPECT_EQ(dialog.products[2].remaining, c.gem);
    TicketTransaction purchase(dialog);
    ASSERT_TRUE(purchase.read());
    ++dialog.products[0].remaining;
    ASSERT_TRUE(purchase.write());
    std::string foreign = c.gem ? others + longLine : c.before;
    std::string expected = foreign + "coin 1" + zeros + "5 0\n" + "sword 0" + zeros + "0 0\n" +
                           "gem " + (c.gem ? "1" : "0") + zeros + std::to_string(c.gem) + " 0\n";
    std::string written = tickets();
    EXPECT_EQ(written.size(), expected.size());
    EXPECT_TRUE(written == expected);
  }
}

#ifndef _WIN32
// A stream that gives `text`, then fails.
std::FILE *failingStream(const std::string &text) {
  struct State {
    std::string text;
    size_t offset = 0;
  };
  cookie_io_functions_t functions = {};
  functions.read = [](void *cookie, char *buffer, size_t size) -> ssize_t {
    auto *state = static_cast<State *>(cookie);
    if (state->offset == state->text.size()) {
      errno = EIO;
      return -1;
    }
    size_t count = std::min(size, state->text.size() - state->offset);
    state->text.copy(buffer, count, state->offset);
    state->offset += count;
    return static_cast<ssize_t>(count);
  };
  functions.close = [](void *cookie) {
    delete static_cast<State *>(cookie);
    return 0;
  };
  return fopencookie(new State{text}, "rb", functions);
}

// A read that fails part-way is an error, never the counts of half a file
// or of none.
TEST_F(TicketTest, AReadThatFailsChangesNothing) {
  dialog.products[0].remaining = 3;
  dialog.products[1].purchased = true;
  std::FILE *stream = failingStream("coin 1 0000000000000000 0000000000000000 9 0\nsword 0");
  ASSERT_NE(stream, nullptr);
  EXPECT_FALSE(readTicketLines(stream, dialog));
  std::fclose(stream);
  EXPECT_EQ(dialog.products[0].remaining, 3);
  EXPECT_TRUE(dialog.products[1].purchased);
}

mode_t modeOf(const std::filesystem::path &path) {
  struct stat status = {};
  stat(path.c_str(), &status);
  return status.st_mode & 07777;
}

// The new file has the old one's permissions, and a link to the file stays a
// link to the file that now holds the purchase.
TEST_F(TicketTest, APurchaseKeepsTheFilesModeAndLink) {
  const std::string zeros = " 0000000000000000 0000000000000000 ";
  for (mode_t mode : {0600, 0640, 0604, 0666}) {
    SCOPED_TRACE(mode);
    iaptest::writeFile(scratch.path() / "ticket.dat", "coin 1" + zeros + "4 0\n");
    ASSERT_EQ(chmod("ticket.dat", mode), 0);
    ASSERT_TRUE(buyCoin());
    EXPECT_EQ(modeOf("ticket.dat"), mode);
    EXPECT_EQ(tickets().substr(0, 45), "coin 1" + zeros + "5 0\n");
  }
  std::filesystem::remove("ticket.dat");
  std::filesystem::create_directory("saves");
  iaptest::writeFile(scratch.path() / "saves" / "real.dat", "coin 1" + zeros + "4 0\n");
  ASSERT_EQ(chmod("saves/real.dat", 0600), 0);
  std::filesystem::create_symlink("saves/real.dat", "ticket.dat");
  ASSERT_TRUE(buyCoin());
  EXPECT_TRUE(std::filesystem::is_symlink("ticket.dat"));
  EXPECT_EQ(std::filesystem::read_symlink("ticket.dat"), "saves/real.dat");
  EXPECT_EQ(iaptest::readFile(scratch.path() / "saves" / "real.dat").substr(0, 45),
            "coin 1" + zeros + "5 0\n");
  EXPECT_EQ(modeOf("saves/real.dat"), 0600u);
  EXPECT_FALSE(std::filesystem::exists("saves/real.dat.new"));
  // A link to a file not made yet: the purchase makes it.
  std::filesystem::remove("saves/real.dat");
  ASSERT_TRUE(buyCoin());
  EXPECT_TRUE(std::filesystem::is_symlink("ticket.dat"));
  EXPECT_EQ(iaptest::readFile(scratch.path() / "saves" / "real.dat").substr(0, 45),
            "coin 0" + zeros + "1 0\n");
  // A link to a file that may not be written: refused as the file itself is.
  ASSERT_EQ(chmod("saves/real.dat", 0444), 0);
  std::string before = tickets();
  EXPECT_FALSE(buyCoin());
  EXPECT_EQ(tickets(), before);
  EXPECT_TRUE(std::filesystem::is_symlink("ticket.dat"));
}

// Only a regular file holds tickets: a link to a FIFO is refused at once,
// never read (which would wait for a writer for ever) nor replaced.
TEST_F(TicketTest, ALinkToAFifoIsRefused) {
  ASSERT_EQ(mkfifo("tickets.fifo", 0600), 0);
  std::filesystem::create_symlink("tickets.fifo", "ticket.dat");
  dialog.products[0].remaining = 3;
  DebugTextRecorder recorder;
  EXPECT_FALSE(readTickets(dialog));
  {
    TicketTransaction purchase(dialog);
    EXPECT_FALSE(purchase.read());
    EXPECT_FALSE(purchase.write());
  }
  EXPECT_FALSE(resetTickets(dialog));
  EXPECT_EQ(dialog.products[0].remaining, 3);
  EXPECT_TRUE(std::filesystem::is_symlink("ticket.dat"));
  EXPECT_TRUE(std::filesystem::is_fifo("tickets.fifo"));
  EXPECT_FALSE(std::filesystem::exists("tickets.fifo.new"));
  EXPECT_FALSE(std::filesystem::exists("tickets.fifo.lock"));
  for (const char *said :
       {"iapdialog: cannot read ticket.dat: it leads to tickets.fifo, which is not a regular "
        "file\n",
        "iapdialog: cannot write ticket.dat: it leads to tickets.fifo, which is not a regular "
        "file\n"})
    EXPECT_NE(recorder.text().find(said), std::string::npos) << recorder.text();
}
#endif

#ifdef _WIN32
// The access list of a file as text, e.g. "D:(A;;FA;;;SY)".
std::wstring accessListText(const wchar_t *path) {
  BYTE descriptor[4096];
  DWORD size = 0;
  LPWSTR text = nullptr;
  if (!GetFileSecurityW(path, DACL_SECURITY_INFORMATION, descriptor, sizeof descriptor, &size) ||
      !ConvertSecurityDescriptorToStringSecurityDescriptorW(
          descriptor, SDDL_REVISION_1, DACL_SECURITY_INFORMATION, &text, nullptr))
    return L"(unreadable)";
  std::wstring result = text;
  LocalFree(text);
  return result;
}

// Gives `path` an access list for this user and the system alone.
bool makePrivate(const wchar_t *path) {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
    return false;
  BYTE user[256];
  DWORD size = 0;
  LPWSTR sid = nullptr;
  bool known = GetTokenInformation(token, TokenUser, user, sizeof user, &size) &&
               ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER *>(user)->User.Sid, &sid);
  CloseHandle(token);
  if (!known)
    return false;
  std::wstring text = L"D:P(A;;FA;;;SY)(A;;FA;;;" + std::wstring(sid) + L")";
  LocalFree(sid);
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(text.c_str(), SDDL_REVISION_1,
                                                            &descriptor, nullptr))
    return false;
  bool set = SetFileSecurityW(path, DACL_SECURITY_INFORMATION, descriptor);
  LocalFree(descriptor);
  return set;
}

// The new file is as private as the old one and keeps its attributes,
// whatever the folder gives a new file.
TEST_F(TicketTest, APurchaseKeepsTheFilesAccessListAndAttributes) {
  const std::string zeros = " 0000000000000000 0000000000000000 ";
  iaptest::writeFile(scratch.path() / "ticket.dat", "coin 1" + zeros + "4 0\n");
  ASSERT_TRUE(makePrivate(L"ticket.dat"));
  ASSERT_TRUE(SetFileAttributesW(L"ticket.dat", FILE_ATTRIBUTE_HIDDEN));
  std::wstring before = accessListText(L"ticket.dat");
  {
    TicketTransaction purchase(dialog);
    ASSERT_TRUE(purchase.read());
    ++dialog.products[0].remaining;
    ASSERT_TRUE(purchase.write());
  }
  EXPECT_EQ(tickets().substr(0, 45), "coin 1" + zeros + "5 0\n");
  EXPECT_EQ(accessListText(L"ticket.dat"), before);
  EXPECT_TRUE(GetFileAttributesW(L"ticket.dat") & FILE_ATTRIBUTE_HIDDEN);
}
#endif

// What a purchase cut short, or a user, left where the new version goes never
// blocks the next purchase, nor passes anything on, nor is lost: a file (on
// Windows hidden and read-only, as the file it was for may be), a link (itself,
// never what it leads to) or an empty folder is removed; anything else is left
// as it is and the new version is made beside it.
TEST_F(TicketTest, ALeftoverNewVersionNeverBlocksAPurchaseNorIsLost) {
  namespace fs = std::filesystem;
  const std::string zeros = " 0000000000000000 0000000000000000 ";
  enum class Kind { CutShort, EmptyFolder, FullFolder, Link, LinkToNothing, LinkToFolder, Fifo };
  struct Case {
    const char *what;
    Kind kind;
    const char *standing; // what the debugger output says is left, or null when removed
  };
  const Case cases[] = {
      {"a purchase cut short", Kind::CutShort, nullptr},
      {"an empty folder", Kind::EmptyFolder, nullptr},
      {"a folder with a file in it", Kind::FullFolder, "a folder that is not empty"},
#ifndef _WIN32
      {"a link to a user's file", Kind::Link, nullptr},
      {"a link to nothing", Kind::LinkToNothing, nullptr},
      {"a link to a folder", Kind::LinkToFolder, nullptr},
      {"a FIFO", Kind::Fifo, "a FIFO"},
#endif
  };
  const fs::path leftover = scratch.path() / "ticket.dat.new";
  const fs::path docs = scratch.path() / "docs";
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(leftover);
    fs::remove_all(docs);
    fs::create_directory(docs);
    iaptest::writeFile(docs / "notes.txt", "the user's own\n");
    iaptest::writeFile(scratch.path() / "ticket.dat", "coin 1" + zeros + "4 0\n");
    switch (c.kind) {
    case Kind::CutShort:
      iaptest::writeFile(leftover, "coin 1" + zeros + "3");
#ifdef _WIN32
      ASSERT_TRUE(SetFileAttributesW(L"ticket.dat.new", FILE_ATTRIBUTE_HIDDEN |
                                                            FILE_ATTRIBUTE_SYSTEM |
                                                            FILE_ATTRIBUTE_READONLY));
#else
      ASSERT_EQ(chmod("ticket.dat.new", 0444), 0);
#endif
      break;
    case Kind::EmptyFolder:
      fs::create_directory(leftover);
      break;
    case Kind::FullFolder:
      fs::create_directory(leftover);
      iaptest::writeFile(leftover / "kept.txt", "kept\n");
      break;
#ifndef _WIN32
    case Kind::Link:
      fs::create_symlink("docs/notes.txt", leftover);
      break;
    case Kind::LinkToNothing:
      fs::create_symlink("docs/nothing.txt", leftover);
      break;
    case Kind::LinkToFolder:
      fs::create_directory_symlink("docs", leftover);
      break;
    case Kind::Fifo:
      ASSERT_EQ(mkfifo("ticket.dat.new", 0600), 0);
      break;
#else
    default:
      break;
#endif
    }
    DebugTextRecorder recorder;
    for (int32_t expected : {5, 6}) {
      ASSERT_TRUE(buyCoin());
      EXPECT_EQ(tickets().substr(0, 45), "coin 1" + zeros + std::to_string(expected) + " 0\n");
    }
    EXPECT_FALSE(fs::exists(scratch.path() / "ticket.dat.new.1"));
    EXPECT_EQ(iaptest::readFile(docs / "notes.txt"), "the user's own\n");
    EXPECT_EQ(std::distance(fs::directory_iterator(docs), fs::directory_iterator()), 1);
    if (!c.standing) {
      EXPECT_FALSE(fs::exists(fs::symlink_status(leftover)));
      EXPECT_EQ(recorder.text(), "");
      continue;
    }
    // Left as it was, and said so at each purchase.
    EXPECT_TRUE(fs::exists(fs::symlink_status(leftover)));
    if (c.kind == Kind::FullFolder) {
      EXPECT_EQ(iaptest::readFile(leftover / "kept.txt"), "kept\n");
    }
    std::string said = std::string("iapdialog: ticket.dat.new is ") + c.standing +
                       "; it is left as it is, and the new ticket.dat is written as "
                       "ticket.dat.new.1\n";
    EXPECT_EQ(recorder.text(), said + said);
  }
  // The new file is not hidden or read-only for what its leftover was.
#ifdef _WIN32
  EXPECT_EQ(GetFileAttributesW(L"ticket.dat") &
                (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_READONLY),
            0u);
#else
  EXPECT_EQ(modeOf("ticket.dat") & 0200, 0200u);
#endif
}

// The new version takes the first place it can have, a leftover there removed
// as in its usual place; where there is none, the purchase fails and says why.
TEST_F(TicketTest, ANewVersionTakesTheFirstFreePlaceAfterItsUsualOne) {
  namespace fs = std::filesystem;
  const std::string zeros = " 0000000000000000 0000000000000000 ";
  auto fullFolder = [&](const std::string &name) {
    fs::create_directory(scratch.path() / name);
    iaptest::writeFile(scratch.path() / name / "kept.txt", "kept\n");
  };
  iaptest::writeFile(scratch.path() / "ticket.dat", "coin 1" + zeros + "4 0\n");
  fullFolder("ticket.dat.new");
  fullFolder("ticket.dat.new.1");
  iaptest::writeFile(scratch.path() / "ticket.dat.new.2", "coin 1" + zeros + "3");
  DebugTextRecorder recorder;
  ASSERT_TRUE(buyCoin());
  EXPECT_EQ(tickets().substr(0, 45), "coin 1" + zeros + "5 0\n");
  // What is removed there may be the user's: it is named.
  EXPECT_EQ(recorder.text(),
            "iapdialog: ticket.dat.new is a folder that is not empty; it is left as it is, and "
            "the new ticket.dat is written as ticket.dat.new.2\n"
            "iapdialog: ticket.dat.new.2 was a file; it is removed, and the new ticket.dat is "
            "written in its place\n");
  EXPECT_FALSE(fs::exists(scratch.path() / "ticket.dat.new.2"));

  for (int taken = 2; taken <= 9; ++taken)
    fullFolder("ticket.dat.new." + std::to_string(taken));
  gDebugText.clear();
  EXPECT_FALSE(buyCoin());
  EXPECT_EQ(dialog.products[0].remaining, 5);
  EXPECT_EQ(tickets().substr(0, 45), "coin 1" + zeros + "5 0\n");
  EXPECT_EQ(recorder.text(),
            "iapdialog: cannot write ticket.dat: ticket.dat.new is a folder that is not empty, "
            "and ticket.dat.new.1 to ticket.dat.new.9 are taken too\n");
  for (int taken = 1; taken <= 9; ++taken)
    EXPECT_EQ(iaptest::readFile(scratch.path() / ("ticket.dat.new." + std::to_string(taken)) /
                                "kept.txt"),
              "kept\n");
}

// A purchase that goes well says nothing, the first one, which makes the
// file, included.
TEST_F(TicketTest, APurchaseThatGoesWellSaysNothing) {
  DebugTextRecorder recorder;
  for (int32_t expected : {1, 2}) {
    ASSERT_TRUE(buyCoin());
    EXPECT_EQ(dialog.products[0].remaining, expected);
  }
  EXPECT_EQ(tickets().substr(0, 45), "coin 0 0000000000000000 0000000000000000 2 0\n");
  EXPECT_EQ(recorder.text(), "");
}

// A ticket file its owner made read-only is kept as it is: the purchase
// fails and says why.
TEST_F(TicketTest, AReadOnlyFileStaysAsItWas) {
  const std::string line = "coin 1 0000000000000000 0000000000000000 4 0\n";
  const std::filesystem::path file = scratch.path() / "ticket.dat";
  iaptest::writeFile(file, line);
  using std::filesystem::perms;
  std::filesystem::permissions(file, perms::owner_read | perms::group_read | perms::others_read);
  DebugTextRecorder recorder;
  ASSERT_TRUE(readTickets(dialog));
  EXPECT_EQ(dialog.products[0].remaining, 4);
  {
    TicketTransaction purchase(dialog);
    ASSERT_TRUE(purchase.read());
    dialog.products[0].purchased = false;
    ++dialog.products[0].remaining;
    ++dialog.products[1].consumed;
    EXPECT_FALSE(purchase.write());
    // What was not saved is not shown: the products hold what the file holds.
    EXPECT_TRUE(dialog.products[0].purchased);
    EXPECT_EQ(dialog.products[0].remaining, 4);
    EXPECT_EQ(dialog.products[1].consumed, 0);
  }
  EXPECT_FALSE(resetTickets(dialog));
  EXPECT_EQ(dialog.products[0].remaining, 4);
  EXPECT_EQ(tickets(), line);
  EXPECT_EQ(std::filesystem::status(file).permissions() & perms::owner_write, perms::none);
  EXPECT_FALSE(std::filesystem::exists(scratch.path() / "ticket.dat.new"));
  EXPECT_NE(recorder.text().find("iapdialog: cannot write ticket.dat: Permission denied\n"),
            std::string::npos)
      << recorder.text();
  std::filesystem::permissions(file, perms::owner_write, std::filesystem::perm_options::add);
}

// Where the lock cannot be made (here a folder in its place), the ticket
// information is still read, but nothing is written on what may be stale.
TEST_F(TicketTest, WithoutTheLockTicketsAreReadButNeverWritten) {
  const std::string line = "coin 1 0000000000000000 0000000000000000 4 0\n";
  iaptest::writeFile(scratch.path() / "ticket.dat", line);
  std::filesystem::create_directory(scratch.path() / "ticket.dat.lock");
  DebugTextRecorder recorder;
  EXPECT_TRUE(readTickets(dialog));
  EXPECT_EQ(dialog.products[0].remaining, 4);
  EXPECT_EQ(recorder.text(), "");
  ++dialog.products[0].remaining;
  EXPECT_FALSE(writeTickets(dialog));
  TicketTransaction purchase(dialog);
  EXPECT_FALSE(purchase.read());
  EXPECT_FALSE(purchase.write());
  EXPECT_EQ(tickets(), line);
  // Each refusal gives the system's reason.
  EXPECT_EQ(recorder.text(),
            "iapdialog: cannot write ticket.dat: its lock (ticket.dat.lock) cannot be made: Not a "
            "regular file\n"
            "iapdialog: cannot use ticket.dat: its lock (ticket.dat.lock) cannot be made: Not a "
            "regular file\n"
            "iapdialog: cannot write ticket.dat: its lock (ticket.dat.lock) cannot be made: Not a "
            "regular file\n");
}

// A folder in the ticket file's place, or a link to one or to a device, is no
// file to read or replace, and is named for what it is; nothing is made
// beside it, not even the lock.
TEST_F(TicketTest, AFileThatCannotBeReadOrReplacedChangesNothing) {
  namespace fs = std::filesystem;
  struct Case {
    const char *what;
    const char *link; // where ticket.dat leads, or null for a folder in its place
    const char *said;
  };
  const Case cases[] = {
      {"a folder", nullptr, "Not a regular file"},
#ifndef _WIN32
      {"a link to a folder", "saves", "it leads to saves, which is not a regular file"},
      {"a link to a device", "/dev/zero", "it leads to /dev/zero, which is not a regular file"},
#endif
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(scratch.path() / "ticket.dat");
    fs::remove_all(scratch.path() / "saves");
    fs::create_directory(scratch.path() / "saves");
    if (c.link)
      fs::create_symlink(c.link, scratch.path() / "ticket.dat");
    else
      fs::create_directory(scratch.path() / "ticket.dat");
    const fs::path beside = std::string(c.link ? c.link : "ticket.dat") + ".lock";
    const bool there = fs::exists(fs::symlink_status(beside));
    dialog.products[0].remaining = 3;
    DebugTextRecorder recorder;
    EXPECT_FALSE(readTickets(dialog));
    EXPECT_FALSE(writeTickets(dialog));
    EXPECT_FALSE(resetTickets(dialog));
    {
      TicketTransaction purchase(dialog);
      EXPECT_FALSE(purchase.read());
    }
    EXPECT_EQ(dialog.products[0].remaining, 3);
    EXPECT_EQ(fs::is_symlink(scratch.path() / "ticket.dat"), c.link != nullptr);
    EXPECT_TRUE(fs::is_empty(scratch.path() / "saves"));
    EXPECT_FALSE(fs::exists(scratch.path() / "ticket.dat.new"));
    EXPECT_FALSE(fs::exists(scratch.path() / "saves.new"));
    // Made where it must never be (as root, even in /dev): taken away again.
    if (!there && fs::exists(fs::symlink_status(beside))) {
      ADD_FAILURE() << beside << " was made";
      fs::remove(beside);
    }
    const std::string said = c.said;
    EXPECT_EQ(recorder.text(), "iapdialog: cannot read ticket.dat: " + said + "\n" +
                                   "iapdialog: cannot write ticket.dat: " + said + "\n" +
                                   "iapdialog: cannot write ticket.dat: " + said + "\n" +
                                   "iapdialog: cannot read ticket.dat: " + said + "\n");
  }
}

} // namespace

namespace {

TEST_F(CatalogueTest, ABrokenAppInfoIsNamedInTheDebuggerOutput) {
  DebugTextRecorder recorder;
  struct Case {
    const char *what;
    std::string bytes;
    const char *said;
  };
  qbdt::Element unlabelled =
      appInfo({product("coin", ""), {"product", {}, {}}, product("gem", "")});
  const Case cases[] = {
      {"truncated", "QBDT",
       "cannot read ./Temp/app.info: not a readable QBDT document (error "
       "0x80af0501)\n"},
      {"unlabelled", "", "cannot read ./Temp/app.info: product 2 of the product list has no label"},
      {"line break", "",
       "cannot read ./Temp/app.info: the label of product 2 of the product list "
       "holds a line break"},
      {"empty label", "",
       "cannot read ./Temp/app.info: product 2 of the product list has an empty label; it and "
       "the products after it are left out\n"},
      {"missing", "", "cannot read ./Temp/app.info: No such file or directory\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    gDebugText.clear();
    if (std::string(c.what) == "missing")
      std::filesystem::remove(scratch.path() / "Temp" / "app.info");
    else if (std::string(c.what) == "line break")
      saveAppInfo(appInfo({product("coin", ""), product("two\nlines", ""), product("gem", "")}));
    else if (std::string(c.what) == "empty label")
      saveAppInfo(appInfo({product("coin", ""), product("", ""), product("gem", "")}));
    else if (c.bytes.empty())
      saveAppInfo(unlabelled);
    else
      iaptest::writeFile(scratch.path() / "Temp" / "app.info", c.bytes);
    EXPECT_FALSE(loadAppInfo(dialog));
    // The line names the file as this system spells it.
    std::string said = c.said;
    said.replace(said.find("./Temp/app.info"), 15, kAppInfoPath);
    EXPECT_NE(gDebugText.find(said), std::string::npos) << gDebugText;
  }
}

} // namespace

namespace {

// An element tree that cannot be walked from its root is named, whatever of
// the catalogue can still be read: the root cut off by its attribute count,
// or a link that leads to the root, between two elements, past the table or
// back to an element reached before.
TEST_F(CatalogueTest, AnElementTreeThatCannotBeWalkedIsNamed) {
  // Elements in order: root, purchase, product_list, coin, sword.
  const qbdt::Document written =
      qbdt::write(appInfo({product("coin", "consumable"), product("sword", "")}));
  const int32_t table = qbdt::readWord(written.bytes, qbdt::tableSizeField(0));
  auto offset = [&](size_t index) { return written.nodeOffsets[index]; };
  struct Case {
    const char *what;
    size_t element;
    size_t field; // 4 the attribute count, 16 the next sibling, 20 the first child
    int32_t value;
    std::string said;
  };
  const std::string at = "its element tree cannot be walked: the element at offset ";
  const Case cases[] = {
      {"the root's attributes past its table", 0, 4, 1000,
       "its element tree cannot be walked: its root element, with its 1000 attributes, does "
       "not fit in its element table (" +
           std::to_string(table) + " bytes)"},
      {"a child that is the root", 2, 20, 0,
       at + std::to_string(offset(2)) + " has its first child at offset 0, the root element"},
      {"a misaligned child", 1, 20, offset(2) + 2,
       at + std::to_string(offset(1)) + " has its first child at offset " +
           std::to_string(offset(2) + 2) + ", which is not a multiple of 4"},
      {"a sibling past the table", 3, 16, table - 8,
       at + std::to_string(offset(3)) + " has its next sibling at offset " +
           std::to_string(table - 8) + ", where no element fits in the element table (" +
           std::to_string(table) + " bytes)"},
      {"a sibling loop", 4, 16, offset(3),
       at + std::to_string(offset(4)) + " has its next sibling at offset " +
           std::to_string(offset(3)) + ", an element reached before\n" + "iapdialog: cannot read " +
           kAppInfoPath +
           ": product 3 of the product list has the label of product 1; it and the products "
           "after it are left out"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<unsigned char> bytes = written.bytes;
    qbdt::writeWord(bytes, qbdt::nodeAt(written, c.element) + c.field, c.value);
    iaptest::writeBytes(scratch.path() / "Temp" / "app.info", bytes);
    DebugTextRecorder recorder;
    EXPECT_FALSE(loadAppInfo(dialog));
    EXPECT_EQ(recorder.text(),
              std::string("iapdialog: cannot read ") + kAppInfoPath + ": " + c.said + "\n");
  }
  // The document as written is walked whole, and says nothing.
  saveAppInfo(appInfo({product("coin", "consumable"), product("sword", "")}));
  DebugTextRecorder recorder;
  EXPECT_TRUE(loadAppInfo(dialog));
  EXPECT_EQ(labels(), (std::vector<std::string>{"coin", "sword"}));
  EXPECT_EQ(recorder.text(), "");
}

} // namespace
