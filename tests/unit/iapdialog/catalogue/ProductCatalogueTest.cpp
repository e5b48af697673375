#include "catalogue/ProductCatalogue.h"
#include "../IapTestSupport.h"
#include "QbdtWriter.h"
#include "catalogue/DebugOutput.h"
#include "catalogue/UserLocale.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

using namespace orv::wmb::core;

namespace {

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
  // never be bought. The products before keep their places.
  qbdt::Element empty = product("", "consumable");
  for (const qbdt::Element &bad : {unlabelled, numbered, empty}) {
    saveAppInfo(appInfo({product("first", ""), bad, product("after", "")}));
    EXPECT_FALSE(loadAppInfo(dialog));
    EXPECT_EQ(labels(), (std::vector<std::string>{"first"}));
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

class TicketTest : public CatalogueTest {
protected:
  void SetUp() override {
    saveAppInfo(appInfo({product("coin", "consumable"), product("sword", ""), product("gem", "")}));
    ASSERT_TRUE(loadAppInfo(dialog));
  }
  std::string tickets() const { return iaptest::readFile(scratch.path() / "ticket.dat"); }
};

TEST_F(TicketTest, WritesOneLinePerProductInCatalogueOrder) {
  dialog.products[0].purchased = true;
  dialog.products[0].remaining = 2;
  dialog.products[0].consumed = 3;
  dialog.products[1].ticketValueA = 0xABCDEF0123456789ull;
  dialog.products[1].ticketValueB = 1;
  dialog.products[2].remaining = -1;
  ASSERT_TRUE(writeTickets(dialog));
  EXPECT_EQ(tickets(), "coin 1 0000000000000000 0000000000000000 2 3\n"
                       "sword 0 abcdef0123456789 0000000000000001 0 0\n"
                       "gem 0 0000000000000000 0000000000000000 -1 0\n");
  DialogRecord reread(nullptr);
  ASSERT_TRUE(loadAppInfo(reread));
  ASSERT_TRUE(readTickets(reread));
  EXPECT_TRUE(reread.products[0].purchased);
  EXPECT_EQ(reread.products[0].remaining, 2);
  EXPECT_EQ(reread.products[0].consumed, 3);
  EXPECT_EQ(reread.products[1].ticketValueA, 0xABCDEF0123456789ull);
  EXPECT_EQ(reread.products[1].ticketValueB, 1u);
  EXPECT_EQ(reread.products[2].remaining, -1);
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

// A second user of ticket.dat waits for the transaction in progress and
// reads what it wrote, never the counts from before it.
TEST_F(TicketTest, AReadWaitsForTheTransactionInProgress) {
  DialogRecord other(nullptr);
  ASSERT_TRUE(loadAppInfo(other));
  auto first = std::make_unique<TicketTransaction>(dialog);
  ASSERT_TRUE(first->read());
  bool otherRead = false;
  std::thread second([&] { otherRead = readTickets(other); });
  dialog.products[0].remaining = 7;
  EXPECT_TRUE(first->write());
  first.reset();
  second.join();
  EXPECT_TRUE(otherRead);
  EXPECT_EQ(other.products[0].remaining, 7);
}

// Where the lock cannot be made (here a folder in its place), the ticket
// information is still read, but nothing is written on what may be stale.
TEST_F(TicketTest, WithoutTheLockTicketsAreReadButNeverWritten) {
  const std::string line = "coin 1 0000000000000000 0000000000000000 4 0\n";
  iaptest::writeFile(scratch.path() / "ticket.dat", line);
  std::filesystem::create_directory(scratch.path() / "ticket.dat.lock");
  EXPECT_TRUE(readTickets(dialog));
  EXPECT_EQ(dialog.products[0].remaining, 4);
  ++dialog.products[0].remaining;
  EXPECT_FALSE(writeTickets(dialog));
  TicketTransaction purchase(dialog);
  EXPECT_FALSE(purchase.read());
  EXPECT_FALSE(purchase.write());
  EXPECT_EQ(tickets(), line);
}

TEST_F(TicketTest, AFileThatCannotBeReadOrReplacedChangesNothing) {
  dialog.products[0].remaining = 3;
  std::filesystem::create_directory(scratch.path() / "ticket.dat");
  EXPECT_FALSE(readTickets(dialog));
  EXPECT_FALSE(writeTickets(dialog));
  EXPECT_FALSE(resetTickets(dialog));
  EXPECT_EQ(dialog.products[0].remaining, 3);
  EXPECT_TRUE(std::filesystem::is_directory(scratch.path() / "ticket.dat"));
  EXPECT_FALSE(std::filesystem::exists(scratch.path() / "ticket.dat.new"));
}

} // namespace

namespace {

std::string gDebugText;
void recordDebugText(const char *text) { gDebugText += text; }

TEST_F(CatalogueTest, ABrokenAppInfoIsNamedInTheDebuggerOutput) {
  testhooks::setDebugOutputSink(recordDebugText);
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
  testhooks::setDebugOutputSink(nullptr);
}

} // namespace
