// Replays the inputs that the app.info and ticket.dat fuzzers once failed on,
// through the same reading as the fuzzers.
#include "../IapTestSupport.h"
#include "catalogue/ProductCatalogue.h"
#include "catalogue/TicketTransaction.h"
#include "document/QbdtDocument.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

using namespace orv::wmb::core;

namespace {

std::filesystem::path regressions(const char *name) {
#ifdef _WIN32
  // Joined by the compiler, so the macro must expand to a string literal.
  return std::filesystem::path("Z:" IAP_FUZZ_REGRESSIONS) / name; // wine's drive for '/'
#else
  return std::filesystem::path(IAP_FUZZ_REGRESSIONS) / name;
#endif
}

// Pairs each file's name with its bytes; the order is whatever the directory gives.
std::vector<std::pair<std::string, std::string>> inputs(const char *name) {
  std::vector<std::pair<std::string, std::string>> found;
  for (const auto &entry : std::filesystem::directory_iterator(regressions(name)))
    if (entry.is_regular_file() && entry.path().filename() != "README")
      found.emplace_back(entry.path().filename().string(), iaptest::readFile(entry.path()));
  return found;
}

TEST(FuzzRegressionTest, AppInfoInputsLoadOrFailCleanly) {
  // Read before ScratchDirectory changes the current directory, which a relative path would not
  // survive.
  auto cases = inputs("appinfo");
  // An empty folder would otherwise pass without testing anything.
  EXPECT_FALSE(cases.empty());
  iaptest::ScratchDirectory scratch;
  for (const auto &[name, bytes] : cases) {
    SCOPED_TRACE(name);
    iaptest::writeFile(scratch.path() / "Temp" / "app.info", bytes);
    DialogRecord dialog(nullptr);
    // The result is ignored since refusing a broken document is fine; what matters is that no
    // product without a label is kept.
    loadAppInfo(dialog);
    for (const ProductRecord &product : dialog.products)
      EXPECT_FALSE(product.label.empty());
  }
}

TEST(FuzzRegressionTest, TicketInputsReadCleanly) {
  auto cases = inputs("ticket");
  EXPECT_FALSE(cases.empty());
  iaptest::ScratchDirectory scratch;
  for (const auto &[name, text] : cases) {
    SCOPED_TRACE(name);
    iaptest::writeFile(scratch.path() / "ticket.dat", text);
    DialogRecord dialog(nullptr);
    // Lines are matched by label, so the products need labels for the inputs' records to be
    // parsed.
    dialog.products.resize(2);
    dialog.products[0].label.assign("coin");
    dialog.products[1].label.assign("sword");
    // Must succeed whatever the text holds, as unusable lines are skipped.
    EXPECT_TRUE(readTickets(dialog));
  }
}

} // namespace
