// Plays a game whose purchase takes a while: buys one "gold coin" in the
// current folder as the purchase dialog does (ticket.dat read under its lock,
// one coin more, the file replaced), but pauses before the replacement with
// the lock held, so that a test can show what another game does meanwhile.
//
// usage: ticketbuyer <seconds> <ready file>
//   Writes <ready file> once the lock is held and ticket.dat read, waits
//   <seconds>, replaces ticket.dat and prints "gold coin: remaining N", the
//   count it wrote; exits with 0, or with 1 after "ticketbuyer: failed".
//   Reads ./Temp/app.info as purchasehost --app-info writes it.

#include "HostEntry.h"
#include "catalogue/ProductCatalogue.h"
#include "catalogue/TicketTransaction.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

using namespace orv::wmb::core;

int hostMain(int argc, char **argv) {
  if (argc != 3) {
    std::printf("usage: ticketbuyer <seconds> <ready file>\n");
    return 2;
  }
  DialogRecord dialog(nullptr);
  const char label[] = "gold coin";
  int32_t coin = loadAppInfo(dialog) ? dialog.findProductByLabel(label, sizeof label - 1) : -1;
  bool bought = false;
  if (coin >= 0) {
    ProductRecord &product = dialog.products[static_cast<uint32_t>(coin)];
    TicketTransaction purchase(dialog);
    if (purchase.read()) {
      product.purchased = true;
      ++product.remaining;
      std::ofstream(hostPath(argv[2])) << "the lock is held\n";
      std::this_thread::sleep_for(std::chrono::seconds(std::atoi(argv[1])));
      bought = purchase.write();
    }
    if (bought)
      std::printf("%s: remaining %d\n", label, product.remaining);
  }
  if (!bought)
    std::printf("ticketbuyer: failed\n");
  std::fflush(stdout);
  return bought ? 0 : 1;
}
