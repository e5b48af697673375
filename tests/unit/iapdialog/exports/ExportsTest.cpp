/*
 * Drives the exported dialog functions as a managed caller would, with a fake Mono runtime, a
 * window that plays the editor and a scratch directory that holds the catalogue and the ticket
 * file. A typical test opens a command, finds the dialog window, presses a button, then reads the
 * state, the result record, the pending error text or ticket.dat. Buying and consuming depend on
 * what earlier runs retrieved, so most such tests call prepare() first. The error text and the
 * fake runtime outlive a single test, which is why the fixture clears both.
 */
#include "exports/Exports.h"
#include "../FakeMono.h"
#include "../IapTestSupport.h"
#include "../UiDriver.h"
#include "QbdtWriter.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

constexpr int32_t kPurchaseType = 0x101;
// These literals have the top bit set and so are unsigned; the cast gives the negative int32_t
// that the calls return.
constexpr int32_t kInvalidValue = static_cast<int32_t>(0x80580001);
constexpr int32_t kNullArgument = static_cast<int32_t>(0x80580002);
constexpr int32_t kBadSelection = static_cast<int32_t>(0x80580003);
constexpr int32_t kInvalidState = static_cast<int32_t>(0x80580004);
constexpr int32_t kInvalidHandle = static_cast<int32_t>(0x80580005);
constexpr int32_t kNotSupported = static_cast<int32_t>(0x80580006);
enum Command { kGetProductInfo = 1, kGetTicketInfo = 2, kPurchase = 3, kConsume = 4 };
// The values are positions in catalogue() and also index the entries of the result array, so the
// two orders must change together. With three products, 3 is the first index out of range.
enum Product { kCoin = 0, kSword = 1, kGem = 2 }; // coin and gem are consumable

// Ticket lines and result entries come out in the order of this list. The products carry no price,
// yet the result record reports one, made of a dollar sign and the label.
qbdt::Element catalogue() {
  auto product = [](const char *label, const char *type, const char *name) {
    return qbdt::Element{
        "product", {{"label", label}, {"type", type}}, {{"name", {{"value", name}}, {}}}};
  };
  return {"app",
          {{"default_locale", "en-US"}},
          {{"purchase",
            {},
            {{"product_list",
              {},
              {product("coin", "consumable", "Coin"), product("sword", "durable", "Sword"),
               product("gem", "consumable", "Gem")}}}}}};
}

class ExportsTest : public testing::Test {
protected:
  // Runs once for the whole suite, so what it learns about windows has to live in a static member.
  static void SetUpTestSuite() {
    ASSERT_TRUE(uidriver::useOwnDesktop());
#ifdef _WIN32
    // A window is made and destroyed at once, just to learn whether that works; SetUp then fails
    // with advice instead of each test failing on a missing dialog.
    uidriver::Window probe = uidriver::createEditorWindow(L"IapdialogWindowProbe", L"probe");
    windowsCanBeMade = probe != nullptr;
    uidriver::destroyWindow(probe);
#endif
  }
  // A failed ASSERT here skips the test body, but TearDown still runs, then perhaps with a null
  // editor and a handle of 0.
  void SetUp() override {
    iaptest::writeBytes(scratch.path() / "Temp" / "app.info", qbdt::write(catalogue()).bytes);
    // The fake runtime is global and one test ends with noClass still set, so it is reset before
    // the functions are resolved from it.
    fakemono::runtime() = {};
    ASSERT_EQ(InitMonoFunction(fakemono::resolve), 0);
    // Every test here shows the dialog. Run by hand under wine without a
    // display, that takes the prefix's null graphics driver, which the test
    // run's wine.start sets up.
    ASSERT_TRUE(windowsCanBeMade)
        << "no window can be made here. Under wine without a display, give the prefix wine's "
           "null graphics driver: WINEPREFIX=<prefix> wine reg add "
           "'HKCU\\Software\\Wine\\Drivers' /v Graphics /d null /f";
    editor = uidriver::createEditorWindow(UI_TEXT("MirelContainerWndClass"),
                                          UI_TEXT("Mirel Editor - Game"));
    ASSERT_EQ(CommonDialog_NewNative(kPurchaseType, &handle), 0);
  }
  // The object goes first, because releasing it must also close a dialog that still shows; the
  // check after it relies on that. A release with an unknown handle returns 0, so tests may have
  // released the object themselves.
  void TearDown() override {
    CommonDialog_ReleaseNative(kPurchaseType, handle);
    EXPECT_EQ(uidriver::findDialog(), nullptr) << "a dialog outlived its object";
    uidriver::destroyWindow(editor);
    // Reading the pending error text also empties it. Without this, text that a test left unread
    // could turn up in the lastError() of the next one.
    void *message, *detail;
    Error_GetExceptionInfoNative(&message, &detail);
  }

  // The array and the parameters are locals, so they last just for the call. An empty vector still
  // passes an array, one without elements; a null array needs OpenParams built without one.
  int32_t open(int32_t command, std::vector<int32_t> indices) {
    auto array = fakemono::Array::ofIndices(indices);
    fakemono::OpenParams params(command, &array);
    return CommonDialog_OpenNative(kPurchaseType, handle, params.bytes);
  }
  int32_t state() {
    // Starts at -1, which is none of the states the tests expect, so a call that wrote nothing
    // would show.
    int32_t value = -1;
    EXPECT_EQ(CommonDialog_GetState(kPurchaseType, handle, &value), 0);
    return value;
  }
  int32_t result() {
    int32_t value = -1;
    // A record without a product array is accepted, so the result can be read without room for the
    // entries.
    fakemono::Result record;
    EXPECT_EQ(CommonDialog_GetResult(kPurchaseType, handle, &value, record.bytes), 0);
    return value;
  }
  // Opens `command` and presses `button`; the dialog's result.
  int32_t run(int32_t command, std::vector<int32_t> indices, int button = uidriver::kOk) {
    // Expects the command to open, so a command that is refused at once has to go through open()
    // instead. One that is refused when OK is pressed does belong here and gives 3.
    EXPECT_EQ(open(command, indices), 0);
    uidriver::Window dialog = uidriver::findDialog();
    EXPECT_NE(dialog, nullptr);
    uidriver::click(dialog, button);
    return result();
  }
  // Product information and ticket information retrieved, as a game does first.
  void prepare() {
    // All three products are named because information for just some of them does not count as
    // retrieved. The ticket run needs no selection.
    EXPECT_EQ(run(kGetProductInfo, {kCoin, kSword, kGem}), 0);
    EXPECT_EQ(run(kGetTicketInfo, {}), 0);
  }
  // Taking the text empties it, so a second call returns an empty string unless something failed
  // in between. Texts of several failures arrive joined in one string.
  std::string lastError() {
    void *message = nullptr, *detail = nullptr;
    EXPECT_EQ(Error_GetExceptionInfoNative(&message, &detail), 0);
    EXPECT_EQ(detail, nullptr);
    return message ? fakemono::text(message) : "";
  }
  std::string tickets() { return iaptest::readFile(scratch.path() / "ticket.dat"); }

  static inline bool windowsCanBeMade = true;
  iaptest::ScratchDirectory scratch;
  uidriver::Window editor = nullptr;
  // A test that replaces the object must store the new handle here, or TearDown releases the wrong
  // one and the single instance stays taken for the next test.
  int32_t handle = 0;
};

TEST_F(ExportsTest, OneInstanceAtATime) {
  int32_t other = 0;
  // SetUp has already made the one instance, yet the wrong type is what gets reported, and without
  // a text: the message read below comes from the second call alone.
  EXPECT_EQ(CommonDialog_NewNative(0x201, &other), kInvalidValue);
  EXPECT_EQ(CommonDialog_NewNative(kPurchaseType, &other), kInvalidState);
  EXPECT_EQ(other, 0);
  EXPECT_EQ(lastError(), "InAppPurchaseDialog can have one instance at same time\n");
  EXPECT_EQ(CommonDialog_ReleaseNative(kPurchaseType, 12345), 0); // unknown: still 0
  // Another type releases the handle but leaves the instance in place.
  EXPECT_EQ(CommonDialog_ReleaseNative(0x201, handle), 0);
  EXPECT_EQ(CommonDialog_AbortNative(kPurchaseType, handle), kInvalidHandle);
  EXPECT_EQ(CommonDialog_NewNative(kPurchaseType, &other), kInvalidState);
  // The handle is no longer known, but releasing it with the purchase type frees the instance,
  // which the unknown 12345 above did not do.
  EXPECT_EQ(CommonDialog_ReleaseNative(kPurchaseType, handle), 0);
  ASSERT_EQ(CommonDialog_NewNative(kPurchaseType, &other), 0);
  EXPECT_NE(other, handle);
  EXPECT_NE(other, 0);
  handle = other;
}

// States are 0 before the first run, 1 while the dialog shows and 2 once a button has ended it.
// The editor window is disabled for exactly the time the dialog shows.
TEST_F(ExportsTest, TheStateRunsFromNoneToRunningToFinished) {
  EXPECT_EQ(state(), 0);
  ASSERT_EQ(open(kGetProductInfo, {kCoin}), 0);
  EXPECT_EQ(state(), 1);
  uidriver::Window dialog = uidriver::findDialog();
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(uidriver::owner(dialog), editor);
  EXPECT_FALSE(uidriver::isEnabled(editor));
  EXPECT_TRUE(uidriver::isVisible(dialog));
  EXPECT_EQ(uidriver::itemText(dialog, uidriver::kTextField), u"GetProductInfo coin");
  // Abort is refused even for a valid handle with a running dialog, and the dialog stays as it is.
  // The Abort button is a different path, with its own result.
  EXPECT_EQ(CommonDialog_AbortNative(kPurchaseType, handle), kNotSupported);
  EXPECT_EQ(open(kGetTicketInfo, {}), kInvalidState); // already showing
  EXPECT_EQ(state(), 1);
  uidriver::click(dialog, uidriver::kError);
  EXPECT_FALSE(uidriver::exists(dialog));
  EXPECT_TRUE(uidriver::isEnabled(editor));
  EXPECT_EQ(state(), 2);
  EXPECT_EQ(result(), 3);
  // A new run shows the previous result until a button is pressed.
  ASSERT_EQ(open(kGetTicketInfo, {kGem, kSword}), 0);
  EXPECT_EQ(state(), 1);
  EXPECT_EQ(result(), 3);
  EXPECT_EQ(uidriver::itemText(uidriver::findDialog(), uidriver::kTextField),
            u"GetTicketInfo gem sword");
  uidriver::click(uidriver::findDialog(), uidriver::kCancel);
  EXPECT_EQ(result(), 1);
}

TEST_F(ExportsTest, EachButtonEndsAPurchaseInItsOwnWay) {
  // A line holds the label, the purchased flag, two 16-digit fields, the remaining count and the
  // consumed count. One purchase writes a line for each catalogue product, so coin ends in "1 0"
  // and the other two in zeros.
  const std::string bought = "coin 1 0000000000000000 0000000000000000 1 0\n"
                             "sword 0 0000000000000000 0000000000000000 0 0\n"
                             "gem 0 0000000000000000 0000000000000000 0 0\n";
  struct Case {
    const char *what;
    int button; // 0: the close box
    int32_t result;
    std::string tickets;
  };
  // The starting text has no final newline. Where the expected text has none either, the file was
  // not rewritten; a rewrite adds the newline before the ticket lines.
  const Case cases[] = {
      // A line the reader does not understand is written back as it stands.
      {"OK", uidriver::kOk, 0, "untouched\n" + bought},
      {"Cancel", uidriver::kCancel, 1, "untouched"},
      {"Error", uidriver::kError, 3, "untouched"},
      {"Abort", uidriver::kAbort, 2, "untouched\n" + bought}, // still carried out and written
      {"Reset", uidriver::kReset, 0, ""},
      {"close box", 0, 1, "untouched"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    iaptest::writeFile(scratch.path() / "ticket.dat", "untouched");
    prepare();
    // Written again so that the purchase starts from this exact text, whatever the two information
    // runs did with the file.
    iaptest::writeFile(scratch.path() / "ticket.dat", "untouched");
    ASSERT_EQ(open(kPurchase, {kCoin}), 0);
    uidriver::Window dialog = uidriver::findDialog();
    EXPECT_EQ(uidriver::itemText(dialog, uidriver::kTextField), u"Purchase coin");
    // The close box has no button number here, and it must end the run just as Cancel does, with
    // result 1 and the file unchanged.
    if (c.button)
      uidriver::click(dialog, c.button);
    else
      uidriver::closeBox(dialog);
    EXPECT_FALSE(uidriver::exists(dialog));
    EXPECT_TRUE(uidriver::isEnabled(editor));
    EXPECT_EQ(state(), 2);
    EXPECT_EQ(result(), c.result);
    EXPECT_EQ(tickets(), c.tickets);
    std::filesystem::remove(scratch.path() / "ticket.dat");
    // A new object for each case, so that retrieved information, tickets and the last result do
    // not carry over. The handle is stored back in the fixture for the next pass and for TearDown.
    CommonDialog_ReleaseNative(kPurchaseType, handle);
    ASSERT_EQ(CommonDialog_NewNative(kPurchaseType, &handle), 0);
  }
}

TEST_F(ExportsTest, PurchasesAndConsumptionsKeepTheTicketFile) {
  prepare();
  EXPECT_EQ(run(kPurchase, {kCoin}), 0);
  EXPECT_EQ(run(kPurchase, {kCoin}), 0); // consumables can be bought again
  // The coin line is 45 characters long: 7 for "coin 1 ", 17 for each 16-digit field with its
  // space, and 4 for "2 0" with its newline. The sword line, one letter longer, starts at 45 and
  // takes 46. The offsets hold while both counts have one digit.
  EXPECT_EQ(tickets().substr(0, 45), "coin 1 0000000000000000 0000000000000000 2 0\n");
  EXPECT_EQ(run(kPurchase, {kSword}), 0);
  EXPECT_EQ(tickets().substr(45, 46), "sword 1 0000000000000000 0000000000000000 0 0\n");
  // A durable product can be bought once. Its flag is already 1, so the command is refused before
  // a dialog opens; its remaining count stays 0 throughout.
  EXPECT_EQ(open(kPurchase, {kSword}), kInvalidState);
  EXPECT_EQ(lastError(), "Product is already purchased\n");
  // The file changed behind the dialog's back: the command reads it first and
  // refuses, leaving the file as it was.
  iaptest::writeFile(scratch.path() / "ticket.dat", "coin 1 0 0 1 0\ngem 1 0 0 0 0\n");
  // Memory holds two coins but the file says one, and the file wins: 1 - 1 leaves 0 remaining,
  // clears the purchased flag and makes the consumed count 1. The short zeros of the handwritten
  // line come back as 16 digits.
  EXPECT_EQ(run(kConsume, {kCoin}), 0);
  EXPECT_EQ(tickets().substr(0, 45), "coin 0 0000000000000000 0000000000000000 0 1\n");
  EXPECT_EQ(open(kConsume, {kCoin}), kInvalidState);
  EXPECT_EQ(lastError(), "Ticket is already consumed or not purchased\n");
  EXPECT_EQ(run(kPurchase, {kGem}), 0);
  // The gem was just bought, so opening passes on what memory holds. The file now has the
  // purchased flag at 0, and the remaining count of 1 beside it does not make up for that.
  iaptest::writeFile(scratch.path() / "ticket.dat", "gem 0 0 0 1 0\n");
  EXPECT_EQ(run(kConsume, {kGem}), 3); // not purchased in the file: refused at OK
  EXPECT_EQ(tickets(), "gem 0 0 0 1 0\n");
  // An error result makes the ticket information invalid again.
  EXPECT_EQ(open(kConsume, {kGem}), kInvalidState);
  EXPECT_EQ(lastError(), "Ticket information is invalid or not retrieved\n");
}

// A ticket file that cannot be read or written ends the command as an error,
// never as OK with the counts of nothing bought, and stays as it was.
TEST_F(ExportsTest, ATicketFileThatCannotBeUsedIsAnError) {
  const std::filesystem::path file = scratch.path() / "ticket.dat";
  const std::string line = "coin 1 0000000000000000 0000000000000000 4 0\n";
  prepare();
  // A directory under the file's name can be neither read nor written as a file, which makes both
  // commands fail on any platform.
  std::filesystem::create_directory(file);
  EXPECT_EQ(run(kGetTicketInfo, {}), 3);
  // The purchase still opens: a failed ticket information run does not discard the information
  // retrieved before it. The failure comes when OK is pressed.
  EXPECT_EQ(run(kPurchase, {kCoin}), 3);
  EXPECT_TRUE(std::filesystem::is_directory(file));
  std::filesystem::remove(file);

  iaptest::writeFile(file, line);
  using std::filesystem::perms;
  // Read-only separates the two failures: reading the tickets works, writing them back does not.
  std::filesystem::permissions(file, perms::owner_read | perms::group_read | perms::others_read);
  // The failed purchase above made the ticket information invalid, so it must be retrieved again
  // before the next purchase can open.
  EXPECT_EQ(run(kGetTicketInfo, {}), 0);
  fakemono::Array products(3, fakemono::kEntrySize);
  fakemono::Result record(&products);
  int32_t value = -1;
  ASSERT_EQ(CommonDialog_GetResult(kPurchaseType, handle, &value, record.bytes), 0);
  EXPECT_EQ(fakemono::read<int32_t>(products.element(kCoin), fakemono::kEntryRemaining), 4);
  EXPECT_EQ(run(kPurchase, {kCoin}), 3);
  EXPECT_EQ(tickets(), line);
  // The error's record holds what the file holds, not the purchase it refused.
  ASSERT_EQ(CommonDialog_GetResult(kPurchaseType, handle, &value, record.bytes), 0);
  EXPECT_EQ(value, 3);
  EXPECT_EQ(fakemono::read<int32_t>(products.element(kCoin), fakemono::kEntryPurchased), 1);
  EXPECT_EQ(fakemono::read<int32_t>(products.element(kCoin), fakemono::kEntryRemaining), 4);
  // Makes the file writable again so that it can be deleted; Windows refuses to delete a read-only
  // file.
  std::filesystem::permissions(file, perms::owner_write, std::filesystem::perm_options::add);
}

TEST_F(ExportsTest, OpenChecksItsArgumentsInOrder) {
  // Built without an index array, so the array pointer is null. Each of the three calls below has
  // one wrong argument, which ties each code to its cause.
  fakemono::OpenParams none(kGetProductInfo);
  EXPECT_EQ(CommonDialog_OpenNative(kPurchaseType, 999, none.bytes), kInvalidHandle);
  EXPECT_EQ(CommonDialog_OpenNative(0x999, handle, none.bytes), kInvalidValue);
  EXPECT_EQ(CommonDialog_OpenNative(kPurchaseType, handle, nullptr), kNullArgument);
  // A selection may hold up to 256 indices and may repeat one. The 257 below are refused for their
  // number alone, since each index is valid.
  std::vector<int32_t> many(256, kGem);
  EXPECT_EQ(open(kGetProductInfo, std::vector<int32_t>(257, kGem)), kBadSelection);
  struct Case {
    const char *what;
    int32_t command;
    std::vector<int32_t> indices;
    int32_t result;
  };
  // Purchase takes exactly one index, and the valid ones are 0 to 2. Nothing has been retrieved
  // yet, but these purchases report the selection and not the missing information, so the
  // selection is checked first.
  const Case cases[] = {
      {"unknown command", 7, {}, kInvalidValue},
      {"purchase of none", kPurchase, {}, kBadSelection},
      {"purchase of two", kPurchase, {kCoin, kGem}, kBadSelection},
      {"consume of none", kConsume, {}, kBadSelection},
      {"index past the catalogue", kGetTicketInfo, {kCoin, 3}, kBadSelection},
      {"negative index", kGetProductInfo, {-1}, kBadSelection},
      {"purchase past the catalogue", kPurchase, {3}, kBadSelection},
  };
  for (const Case &c : cases)
    EXPECT_EQ(open(c.command, c.indices), c.result) << c.what;
  // Such refusals leave no text and do not start a run, unlike the kInvalidState refusals of
  // purchase and consume, which explain themselves.
  EXPECT_EQ(lastError(), "");
  EXPECT_EQ(state(), 0);
  ASSERT_EQ(open(kGetProductInfo, many), 0);
  uidriver::click(uidriver::findDialog(), uidriver::kCancel);
  // A null index array is an empty selection.
  ASSERT_EQ(CommonDialog_OpenNative(kPurchaseType, handle, none.bytes), 0);
  EXPECT_EQ(uidriver::itemText(uidriver::findDialog(), uidriver::kTextField), u"GetProductInfo");
  uidriver::click(uidriver::findDialog(), uidriver::kOk);
  EXPECT_EQ(result(), 0);
  // The other dialog types open without parameters.
  ASSERT_EQ(CommonDialog_OpenNative(0x201, handle, nullptr), 0);
  // With no parameters to read, the dialog shows the command of the run before.
  EXPECT_EQ(uidriver::itemText(uidriver::findDialog(), uidriver::kTextField), u"GetProductInfo");
  uidriver::click(uidriver::findDialog(), uidriver::kCancel);
}

TEST_F(ExportsTest, PurchaseAndConsumeChecksExplainThemselves) {
  struct Case {
    int32_t command;
    int32_t product;
    const char *message;
  };
  // The purchase names the missing product information first, the consumption the missing ticket
  // information. Each text ends in a newline and a further one joins them, hence the blank line
  // between.
  EXPECT_EQ(open(kPurchase, {kCoin}), kInvalidState);
  EXPECT_EQ(open(kConsume, {kCoin}), kInvalidState);
  EXPECT_EQ(lastError(), "Product information is invalid or not retrieved\n\n"
                         "Ticket information is invalid or not retrieved\n");
  EXPECT_EQ(lastError(), "");
  EXPECT_EQ(run(kGetProductInfo, {kCoin, kSword, kGem}), 0);
  EXPECT_EQ(open(kPurchase, {kCoin}), kInvalidState);
  EXPECT_EQ(lastError(), "Ticket information is invalid or not retrieved\n");
  EXPECT_EQ(run(kGetTicketInfo, {}), 0);
  // The sword is not bought either, but its type is what gets reported: the type is checked before
  // the purchase.
  const Case cases[] = {
      {kConsume, kSword, "Ticket type is not consumable\n"},
      {kConsume, kCoin, "Ticket is already consumed or not purchased\n"},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(open(c.command, {c.product}), kInvalidState);
    EXPECT_EQ(lastError(), c.message);
  }
  EXPECT_EQ(run(kPurchase, {kCoin}), 0);
  EXPECT_EQ(open(kPurchase, {kCoin}), 0); // a purchased consumable passes
  uidriver::click(uidriver::findDialog(), uidriver::kCancel);
  EXPECT_EQ(run(kConsume, {kCoin}), 0);
  // The cancelled purchase added nothing. One coin was bought and one consumed, so 0 remain; had
  // the cancelled one counted, one would be left.
  EXPECT_EQ(tickets().substr(0, 45), "coin 0 0000000000000000 0000000000000000 0 1\n");
}

TEST_F(ExportsTest, TheResultRecordCarriesTheCatalogue) {
  int32_t value = -1;
  fakemono::Result empty;
  EXPECT_EQ(CommonDialog_GetResult(kPurchaseType, handle, nullptr, empty.bytes), kNullArgument);
  EXPECT_EQ(CommonDialog_GetResult(kPurchaseType, handle, &value, nullptr), kNullArgument);
  EXPECT_EQ(CommonDialog_GetResult(kPurchaseType, 999, &value, empty.bytes), kInvalidHandle);
  EXPECT_EQ(CommonDialog_GetState(kPurchaseType, handle, nullptr), kNullArgument);
  EXPECT_EQ(CommonDialog_GetResult(0x201, handle, &value, empty.bytes), kInvalidValue);
  EXPECT_EQ(value, 0); // written before the type was looked at
  prepare();
  EXPECT_EQ(run(kPurchase, {kGem}), 0);
  // One entry fewer than the catalogue has. The call refuses the array, but it has filled in the
  // command, validity and product count by then, so a caller can learn the right size from them.
  fakemono::Array short_(2, fakemono::kEntrySize);
  fakemono::Result wrong(&short_);
  EXPECT_EQ(CommonDialog_GetResult(kPurchaseType, handle, &value, wrong.bytes), kInvalidState);
  EXPECT_EQ(wrong.command(), kPurchase);
  EXPECT_EQ(wrong.validity(), 3);
  EXPECT_EQ(wrong.productCount(), 3);
  fakemono::Array products(3, fakemono::kEntrySize);
  // Fills the entries with a nonzero pattern, so that the nulls and zeros expected below prove
  // that the call wrote them.
  std::memset(products.element(0), 0x5A, 3 * fakemono::kEntrySize);
  fakemono::Result record(&products);
  ASSERT_EQ(CommonDialog_GetResult(kPurchaseType, handle, &value, record.bytes), 0);
  struct Expected {
    const char *label, *name, *price;
    int32_t type, purchased, remaining;
  };
  // Type is 1 for a consumable and 0 for a durable product. Just the gem was bought, so it alone
  // has the purchased flag and a remaining count of 1.
  const Expected expected[] = {{"coin", "Coin", "$coin", 1, 0, 0},
                               {"sword", "Sword", "$sword", 0, 0, 0},
                               {"gem", "Gem", "$gem", 1, 1, 1}};
  for (int i = 0; i < 3; ++i) {
    const char *entry = products.element(i);
    const Expected &e = expected[i];
    EXPECT_EQ(fakemono::text(fakemono::read<void *>(entry, fakemono::kEntryLabel)), e.label);
    EXPECT_EQ(fakemono::text(fakemono::read<void *>(entry, fakemono::kEntryName)), e.name);
    EXPECT_EQ(fakemono::text(fakemono::read<void *>(entry, fakemono::kEntryPrice)), e.price);
    EXPECT_EQ(fakemono::read<void *>(entry, fakemono::kEntrySlot), nullptr);
    EXPECT_EQ(fakemono::read<int32_t>(entry, fakemono::kEntryType), e.type);
    EXPECT_EQ(fakemono::read<int32_t>(entry, fakemono::kEntryPurchased), e.purchased);
    EXPECT_EQ(fakemono::read<uint64_t>(entry, fakemono::kEntryValueA), 0u);
    EXPECT_EQ(fakemono::read<uint64_t>(entry, fakemono::kEntryValueB), 0u);
    EXPECT_EQ(fakemono::read<int32_t>(entry, fakemono::kEntryRemaining), e.remaining);
    EXPECT_EQ(fakemono::read<int32_t>(entry, fakemono::kEntryConsumed), 0);
  }
  // A string that cannot be made fails the call, after every entry is filled.
  fakemono::runtime().failStrings = true;
  EXPECT_EQ(CommonDialog_GetResult(kPurchaseType, handle, &value, record.bytes),
            static_cast<int32_t>(0x80580013));
  EXPECT_EQ(fakemono::read<int32_t>(products.element(2), fakemono::kEntryRemaining), 1);
  fakemono::runtime().failStrings = false;
  fakemono::runtime().noClass = true; // the array's size is then 0
  EXPECT_EQ(CommonDialog_GetResult(kPurchaseType, handle, &value, record.bytes), kInvalidState);
}

// Validity is 0 at first, 1 once each product has its information and 3 when the tickets have been
// retrieved too.
TEST_F(ExportsTest, ValidityFollowsTheRunsResults) {
  fakemono::Result record;
  int32_t value;
  auto validity = [&] {
    EXPECT_EQ(CommonDialog_GetResult(kPurchaseType, handle, &value, record.bytes), 0);
    return record.validity();
  };
  EXPECT_EQ(validity(), 0);
  EXPECT_EQ(run(kGetProductInfo, {kCoin}), 0); // not every product has its information
  EXPECT_EQ(validity(), 0);
  EXPECT_EQ(run(kGetProductInfo, {kSword, kGem}, uidriver::kCancel), 1);
  EXPECT_EQ(validity(), 0);
  // Information adds up over runs: coin came from the first one, so sword and gem complete the
  // set. The cancelled run between them contributed nothing.
  EXPECT_EQ(run(kGetProductInfo, {kSword, kGem}), 0);
  EXPECT_EQ(validity(), 1);
  EXPECT_EQ(run(kGetTicketInfo, {}, uidriver::kError), 3);
  EXPECT_EQ(validity(), 1);
  EXPECT_EQ(run(kGetTicketInfo, {}), 0);
  EXPECT_EQ(validity(), 3);
  EXPECT_EQ(run(kPurchase, {kCoin}, uidriver::kCancel), 1);
  EXPECT_EQ(validity(), 3);
  // Abort carries the purchase out, yet the ticket information becomes invalid, as after an error,
  // while Cancel keeps it. The new ticket run then finds the coin bought, which lets the
  // consumption below open.
  EXPECT_EQ(run(kPurchase, {kCoin}, uidriver::kAbort), 2);
  EXPECT_EQ(validity(), 1);
  EXPECT_EQ(run(kGetTicketInfo, {}), 0);
  EXPECT_EQ(run(kConsume, {kCoin}, uidriver::kError), 3);
  EXPECT_EQ(validity(), 1);
  EXPECT_EQ(record.productCount(), 3);
  EXPECT_EQ(record.command(), kConsume);
}

TEST_F(ExportsTest, ErrorTextsAreHandedOverOnce) {
  EXPECT_EQ(open(kPurchase, {kCoin}), kInvalidState);
  EXPECT_EQ(open(kPurchase, {kCoin}), kInvalidState);
  // Both start as non-null pointers, so a null afterwards shows that the call wrote it.
  void *message = &handle, *detail = &handle;
  int barriers = fakemono::runtime().barrierCalls;
  ASSERT_EQ(Error_GetExceptionInfoNative(&message, &detail), 0);
  EXPECT_EQ(fakemono::text(message), "Product information is invalid or not retrieved\n\n"
                                     "Product information is invalid or not retrieved\n");
  EXPECT_EQ(detail, nullptr);
  // Both results are stored through the runtime's write barrier, the null detail included, hence
  // two calls.
  EXPECT_EQ(fakemono::runtime().barrierCalls, barriers + 2);
  ASSERT_EQ(Error_GetExceptionInfoNative(&message, &detail), 0);
  EXPECT_EQ(message, nullptr);
  EXPECT_EQ(detail, nullptr);
}

// The window must go with its object, and the editor must be enabled again; otherwise it would
// stay locked with no dialog left to close.
TEST_F(ExportsTest, ReleasingAShowingDialogEndsItsWindow) {
  ASSERT_EQ(open(kGetTicketInfo, {}), 0);
  uidriver::Window dialog = uidriver::findDialog();
  ASSERT_FALSE(uidriver::isEnabled(editor));
  EXPECT_EQ(CommonDialog_ReleaseNative(kPurchaseType, handle), 0);
  EXPECT_FALSE(uidriver::exists(dialog));
  EXPECT_TRUE(uidriver::isEnabled(editor));
  // A new instance can show its window at once.
  ASSERT_EQ(CommonDialog_NewNative(kPurchaseType, &handle), 0);
  ASSERT_EQ(open(kGetTicketInfo, {}), 0);
  uidriver::click(uidriver::findDialog(), uidriver::kOk);
}

TEST_F(ExportsTest, TheOwnerIsTheEditorsWindowOnly) {
  // The fixture's own editor window matches as well and could be found instead of the windows made
  // below.
  uidriver::destroyWindow(editor);
  struct Case {
    const char16_t *className;
    const char16_t *title;
    bool owner;
  };
  // The class name must match in full, while the title must begin with "Mirel" in this exact case.
  // Text before it, a lower-case m or a longer class name leaves the dialog without this owner.
  const Case cases[] = {
      {u"MirelContainerWndClass", u"Mirel", true},
      {u"MirelContainerWndClass", u"Mirel Editor 2026", true},
      {u"MirelContainerWndClass", u"Other Mirel", false},
      {u"MirelContainerWndClass", u"mirel", false},
      {u"MirelContainerWndClassX", u"Mirel", false},
  };
  for (const Case &c : cases) {
    std::u16string className(c.className), title(c.title);
    // Copies one character at a time, which is enough because the names are plain ASCII.
    std::wstring wideClass(className.begin(), className.end()),
        wideTitle(title.begin(), title.end());
#ifdef _WIN32
    editor = uidriver::createEditorWindow(wideClass.c_str(), wideTitle.c_str());
#else
    editor = uidriver::createEditorWindow(c.className, c.title);
#endif
    ASSERT_EQ(open(kGetTicketInfo, {}), 0);
    uidriver::Window dialog = uidriver::findDialog();
    EXPECT_EQ(uidriver::owner(dialog) == editor, c.owner)
        << std::string(title.begin(), title.end());
    // A window that is not the owner must stay enabled while the dialog shows.
    EXPECT_EQ(uidriver::isEnabled(editor), !c.owner);
    uidriver::click(dialog, uidriver::kOk);
    EXPECT_TRUE(uidriver::isEnabled(editor));
    uidriver::destroyWindow(editor);
  }
  // No editor window at all: the dialog opens unowned.
  ASSERT_EQ(open(kGetTicketInfo, {}), 0);
  EXPECT_EQ(uidriver::owner(uidriver::findDialog()), nullptr);
  uidriver::click(uidriver::findDialog(), uidriver::kOk);
  // The loop destroyed its last window, so the fixture gets a live one for TearDown to destroy.
  editor = uidriver::createEditorWindow(UI_TEXT("MirelContainerWndClass"), UI_TEXT("Mirel"));
}

#ifndef _WIN32
TEST_F(ExportsTest, AWindowThatCannotBeCreatedLeavesTheStateAlone) {
  // Makes one creation fail. The failed open must neither disable the editor nor count as a
  // running dialog, and the second open shows both.
  hui_FailNextCreate();
  EXPECT_EQ(open(kGetTicketInfo, {}), static_cast<int32_t>(0x80580013));
  EXPECT_EQ(state(), 0);
  EXPECT_TRUE(uidriver::isEnabled(editor));
  ASSERT_EQ(open(kGetTicketInfo, {}), 0); // nothing is left showing
  uidriver::click(uidriver::findDialog(), uidriver::kOk);
}
#endif

} // namespace
