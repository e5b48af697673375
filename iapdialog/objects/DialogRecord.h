#pragma once

#include "heap/HeapObject.h"
#include "objects/DynamicArray.h"
#include "objects/Text.h"

#include <cstdint>

namespace orv::wmb::core {

namespace environment {
class InAppPurchaseDialog;
}

enum PurchaseCommand : int32_t {
  kPurchaseCommandNone = 0,
  kPurchaseCommandGetProductInfo = 1,
  kPurchaseCommandGetTicketInfo = 2,
  kPurchaseCommandPurchase = 3,
  kPurchaseCommandConsume = 4,
};

enum DialogState : int32_t {
  kDialogStateNone = 0,
  kDialogStateRunning = 1,
  kDialogStateFinished = 2
};

enum DialogResult : int32_t {
  kDialogResultOk = 0,
  kDialogResultCanceled = 1,
  kDialogResultAborted = 2,
  kDialogResultError = 3,
};

struct ProductRecord {
  Text label;
  Text name;
  Text price;       // empty until GetProductInfo
  Text infoMarker;  // empty while the product's information is not retrieved
  int32_t type = 0; // 1 consumable
  bool purchased = false;
  uint64_t ticketValueA = 0;
  uint64_t ticketValueB = 0;
  int32_t remaining = 0;
  int32_t consumed = 0;

  bool isConsumable() const { return type == 1; }
};

// One per dialog object: its state, the last open's command and selection,
// the catalogue and the two validity flags (InAppPurchaseDialog::Impl).
struct DialogRecord : memory::HeapObject {
  explicit DialogRecord(environment::InAppPurchaseDialog *owner) : owner(owner) {}

  int32_t state = kDialogStateNone;
  int32_t result = kDialogResultOk;
  environment::InAppPurchaseDialog *owner;
  int32_t command = kPurchaseCommandNone;
  DynamicArray<int32_t> selectedIndices;
  DynamicArray<ProductRecord> products;
  bool productInfoValid = false;
  bool ticketInfoValid = false;

  // A deep copy of product `index`.
  ProductRecord copyProductRecord(uint32_t index) const { return products[index]; }
  // The position of the first product with this label, byte for byte; -1 when none.
  int32_t findProductByLabel(const char *label, uint32_t length) const;
  bool isProductIndex(int32_t index) const {
    return index >= 0 && static_cast<uint32_t>(index) < products.count();
  }
};

} // namespace orv::wmb::core
