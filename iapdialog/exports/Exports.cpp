/*
 * Lets Mono managed code create, open, poll and release a single in-app purchase dialog through an
 * integer handle. InitMonoFunction has to come first, since managed arrays and strings are reached
 * only through the functions it resolves. NewNative registers a dialog in the handle table,
 * OpenNative checks the managed parameters and stores them in the dialog's record, and GetResult
 * copies that record back into managed memory. Open, abort, state and result calls hold a
 * reference to the dialog while they run. Refusals that have a readable reason collect in the
 * module's last error, which Error_GetExceptionInfoNative hands out and clears.
 */
#include "exports/Exports.h"

#include "catalogue/ProductCatalogue.h"
#include "dialog/DialogWindow.h"
#include "dialog/InAppPurchaseDialog.h"
#include "exports/ManagedLayout.h"
#include "heap/RecursiveLock.h"
#include "heap/heap_allocator.h"
#include "objects/IntHandleTable.h"

#include <cstring>
#include <type_traits>
#include <utility>

using namespace orv::wmb::core;
using namespace orv::wmb::core::environment;
namespace layout = orv::wmb::core::managed;

namespace {

// NewNative creates only this type; the other two are accepted by OpenNative alone, which then
// reads no parameters.
constexpr int32_t kInAppPurchaseDialogType = 0x101;
constexpr int32_t kOtherDialogTypeA = 0x201;
constexpr int32_t kOtherDialogTypeB = 0x301;
constexpr uint32_t kMostProductInfoSelections = 256;

// Filled by InitMonoFunction. Each pointer stays null until resolved, so callers test it before
// use.
struct MonoRuntimeFunctions {
  void *(*domainGet)();
  char *(*arrayAddrWithSize)(void *array, int32_t size, uintptr_t index);
  void *(*stringNewWrapper)(const char *text);
  void (*gcWbarrierGenericStore)(void *slot, void *value);
  void *(*objectGetClass)(void *object);
  int32_t (*arrayElementSize)(void *arrayClass);
};

// The library's module-wide state, created after the heap and destroyed
// before it; the handle table and the weak-handle lock come after it.
struct IapModule {
  IapModule() { memory::globalHeap(); }
  ~IapModule() { endDialogWindow(); } // no window outlives the library

  Text lastError;
  Text lastErrorDetail;
  RecursiveLock instanceMutex;
  // Zero means that no dialog exists. Read and written under instanceMutex.
  int32_t instanceHandle = 0;
  MonoRuntimeFunctions mono = {};
};

IapModule &iapModule() {
  static IapModule module;
  return module;
}

// Builds the three singletons while the library loads rather than at the first export call, which
// fixes their order of construction and so the reverse order of their destruction.
[[maybe_unused]] const bool gLoaded = [] {
  iapModule();
  handleTable();
  weakHandleLock();
  return true;
}();

// Copies bytes instead of casting the pointer, so the offset needs no particular alignment and no
// aliasing rule is broken.
template <typename T> T readField(const void *record, size_t offset) {
  T value;
  std::memcpy(&value, static_cast<const char *>(record) + offset, sizeof value);
  return value;
}

template <typename T> void writeField(void *record, size_t offset, T value) {
  std::memcpy(static_cast<char *>(record) + offset, &value, sizeof value);
}

// Keeps earlier messages. The reasons already end in a newline, so the separator leaves a blank
// line between two of them.
void appendLastError(const char *text) {
  Text &error = iapModule().lastError;
  if (!error.empty())
    error.append("\n", 1);
  error.append(text, static_cast<uint32_t>(std::strlen(text)));
}

void *newManagedString(const char *text) {
  const MonoRuntimeFunctions &mono = iapModule().mono;
  if (mono.domainGet)
    mono.domainGet();
  return mono.stringNewWrapper ? mono.stringNewWrapper(text) : nullptr;
}

// A reference stored in managed memory has to be reported to the garbage collector through its
// write barrier; the plain write serves only when that function was not resolved.
void storeReference(void *slot, void *value) {
  const MonoRuntimeFunctions &mono = iapModule().mono;
  if (mono.gcWbarrierGenericStore)
    mono.gcWbarrierGenericStore(slot, value);
  else
    writeField(slot, 0, value);
}

// The slot is overwritten even when no string could be made, so a failure leaves null there and
// not an old reference.
int32_t setManagedString(void *slot, const Text &text) {
  if (!slot)
    return kCommonDialogErrorNullArgument;
  void *string = newManagedString(text.data());
  writeField(slot, 0, string);
  if (!string)
    return kCommonDialogErrorOutOfMemory;
  storeReference(slot, string);
  return kCommonDialogOk;
}

// The object behind a handle, with a reference held for the call.
InAppPurchaseDialog *dialogOf(const ObjectReference &reference) {
  return static_cast<InAppPurchaseDialog *>(reference.get());
}

KldObject *lookUp(int32_t handle) {
  return handleTable().lookupWithReference(static_cast<uint32_t>(handle));
}

// The purchase and consume checks of the product at the first index.
int32_t checkPurchase(const DialogRecord &record, const ProductRecord &product) {
  // The tests run in order and only the first failing one is reported. A consumable product may be
  // bought again while it is still marked as purchased; any other product may not.
  const char *reason = nullptr;
  if (product.infoMarker.empty())
    reason = "Product information is invalid or not retrieved\n";
  else if (!record.ticketInfoValid)
    reason = "Ticket information is invalid or not retrieved\n";
  else if (!product.isConsumable() && product.purchased)
    reason = "Product is already purchased\n";
  if (!reason)
    return kCommonDialogOk;
  appendLastError(reason);
  return kCommonDialogErrorInvalidState;
}

int32_t checkConsume(const DialogRecord &record, const ProductRecord &product) {
  const char *reason = nullptr;
  // Consuming needs current ticket information, a consumable product and at least one use left, so
  // a purchased product with remaining 0 is refused.
  if (!record.ticketInfoValid)
    reason = "Ticket information is invalid or not retrieved\n";
  else if (!product.isConsumable())
    reason = "Ticket type is not consumable\n";
  else if (!product.purchased || product.remaining <= 0)
    reason = "Ticket is already consumed or not purchased\n";
  if (!reason)
    return kCommonDialogOk;
  appendLastError(reason);
  return kCommonDialogErrorInvalidState;
}

// Checks the command and the selection of an open and stores them.
int32_t storeOpenParameters(DialogRecord &record, const void *params) {
  int32_t command = readField<int32_t>(params, layout::kOpenCommand);
  void *indices = readField<void *>(params, layout::kOpenProductIndices);
  const char *data = nullptr;
  uint64_t count = 0;
  // A null array counts as an empty selection. So does an array whose data address can't be
  // obtained, which keeps indexAt from reading through a null pointer.
  if (indices) {
    count = readField<uintptr_t>(indices, layout::kArrayLength);
    const MonoRuntimeFunctions &mono = iapModule().mono;
    data = mono.arrayAddrWithSize ? mono.arrayAddrWithSize(indices, 4, 0) : nullptr;
    if (!data)
      count = 0;
  }
  auto indexAt = [&](uint64_t i) { return readField<int32_t>(data, 4 * i); };
  switch (command) {
  // Product information may be asked for 0 to 256 products. Ticket information has no limit of its
  // own, while a purchase or consume needs exactly one product.
  case kPurchaseCommandGetProductInfo:
    if (count > kMostProductInfoSelections)
      return kCommonDialogErrorBadSelection;
    break;
  case kPurchaseCommandGetTicketInfo:
    break;
  case kPurchaseCommandPurchase:
  case kPurchaseCommandConsume:
    if (count != 1)
      return kCommonDialogErrorBadSelection;
    break;
  default:
    return kCommonDialogErrorInvalidValue;
  }
  // Every index is read, by a command or by the dialog's text: each must
  // name a product.
  for (uint64_t i = 0; i < count; ++i) {
    if (!record.isProductIndex(indexAt(i)))
      return kCommonDialogErrorBadSelection;
  }
  if (command == kPurchaseCommandPurchase || command == kPurchaseCommandConsume) {
    // Index 0 can be read here because the switch demanded a count of 1 and the loop has checked
    // that index against the products.
    const ProductRecord &product = record.products[static_cast<uint32_t>(indexAt(0))];
    int32_t checked = command == kPurchaseCommandPurchase ? checkPurchase(record, product)
                                                          : checkConsume(record, product);
    if (checked != kCommonDialogOk)
      return checked;
  }
  // The record is first written here, after the checks, so a refused command or selection leaves
  // the previous one in place.
  record.command = command;
  // The count is compared before it is narrowed to 32 bits: 0x100000001 would otherwise turn into
  // a selection of 1.
  if (count > 0xFFFFFFFFu || !record.selectedIndices.resize(static_cast<uint32_t>(count)))
    return kCommonDialogErrorOutOfMemory;
  for (uint32_t i = 0; i < record.selectedIndices.count(); ++i)
    record.selectedIndices[i] = indexAt(i);
  return kCommonDialogOk;
}

// Moves the two validity flags on according to the stored command and the dialog's result.
// checkPurchase and checkConsume read the ticket flag at the next open.
void updateValidity(DialogRecord &record, int32_t result) {
  switch (record.command) {
  case kPurchaseCommandGetProductInfo:
    if (result == kDialogResultOk && !record.productInfoValid) {
      // Assumes success, then takes it back if one product still lacks its infoMarker. Once set,
      // the flag is not examined again here, and a record without products counts as valid.
      record.productInfoValid = true;
      for (const ProductRecord &product : record.products) {
        if (product.infoMarker.empty())
          record.productInfoValid = false;
      }
    }
    break;
  case kPurchaseCommandGetTicketInfo:
    if (result == kDialogResultOk)
      record.ticketInfoValid = true;
    break;
  case kPurchaseCommandPurchase:
  case kPurchaseCommandConsume:
    // An aborted or failed purchase or consume makes the ticket information stale, so further
    // purchases and consumes are refused until a later result sets the flag again. Other results
    // leave it alone.
    if (result == kDialogResultOk)
      record.ticketInfoValid = true;
    else if (result == kDialogResultAborted || result == kDialogResultError)
      record.ticketInfoValid = false;
    break;
  default:
    break;
  }
}

int32_t fillProductEntries(const DialogRecord &record, void *products) {
  const MonoRuntimeFunctions &mono = iapModule().mono;
  void *arrayClass = mono.objectGetClass ? mono.objectGetClass(products) : nullptr;
  int32_t elementSize = arrayClass && mono.arrayElementSize ? mono.arrayElementSize(arrayClass) : 0;
  uint64_t length = readField<uintptr_t>(products, layout::kArrayLength);
  uint64_t byteSize = arrayClass ? length * static_cast<uint64_t>(elementSize) : 0;
  // The managed array must match the record's products exactly in bytes: three products need 3 *
  // 64 = 192 bytes with 8-byte references. Without a class the size counts as 0, which passes only
  // when there are no products.
  if (byteSize != uint64_t{record.products.count()} * layout::kEntrySize)
    return kCommonDialogErrorInvalidState;
  char *data = mono.arrayAddrWithSize ? mono.arrayAddrWithSize(products, elementSize, 0) : nullptr;
  if (!data)
    return byteSize == 0 ? kCommonDialogOk : kCommonDialogErrorInvalidState;
  // Clears what the loop doesn't write, such as the gap between price and type, bytes 24 to 31 of
  // a 64-byte entry.
  std::memset(data, 0, static_cast<size_t>(byteSize));
  int32_t failure = kCommonDialogOk;
  for (uint32_t i = 0; i < record.products.count(); ++i) {
    const ProductRecord &product = record.products[i];
    char *entry = data + size_t{i} * layout::kEntrySize;
    for (auto [offset, text] : {std::pair{layout::kEntryLabel, &product.label},
                                std::pair{layout::kEntryName, &product.name},
                                std::pair{layout::kEntryPrice, &product.price}}) {
      // A string that fails doesn't stop the loop: the remaining fields and entries are still
      // filled, and the last failure is returned.
      if (int32_t result = setManagedString(entry + offset, *text); result != kCommonDialogOk)
        failure = result;
    }
    writeField<int32_t>(entry, layout::kEntryType, product.type);
    writeField<int32_t>(entry, layout::kEntryPurchased, product.purchased ? 1 : 0);
    writeField<uint64_t>(entry, layout::kEntryTicketValueA, product.ticketValueA);
    writeField<uint64_t>(entry, layout::kEntryTicketValueB, product.ticketValueB);
    writeField<int32_t>(entry, layout::kEntryRemaining, product.remaining);
    writeField<int32_t>(entry, layout::kEntryConsumed, product.consumed);
  }
  return failure;
}

} // namespace

// Creates the dialog and gives out its handle, refusing a second one while instanceHandle is set.
// The handle is written only on success.
IAP_EXPORT int32_t CommonDialog_NewNative(int32_t type, int32_t *handle) {
  if (type != kInAppPurchaseDialogType)
    return kCommonDialogErrorInvalidValue;
  IapModule &module = iapModule();
  InAppPurchaseDialog *dialog;
  {
    LockGuard guard(module.instanceMutex);
    if (module.instanceHandle != 0) {
      appendLastError("InAppPurchaseDialog can have one instance at same time\n");
      return kCommonDialogErrorInvalidState;
    }
    dialog = new InAppPurchaseDialog;
    if (!dialog)
      return kCommonDialogErrorOutOfMemory;
    // The dialog isn't in the handle table yet, so the failure paths here and below have to delete
    // it themselves.
    if (!dialog->impl()) {
      delete dialog;
      return kCommonDialogErrorOutOfMemory;
    }
    loadAppInfo(*dialog->impl());
  }
  auto registered = static_cast<int32_t>(handleTable().registerObject(dialog));
  if (registered == 0) {
    delete dialog;
    return kCommonDialogErrorOutOfMemory;
  }
  *handle = registered;
  LockGuard guard(module.instanceMutex);
  // From here on NewNative refuses another dialog until ReleaseNative is called with this handle.
  module.instanceHandle = registered;
  return kCommonDialogOk;
}

IAP_EXPORT int32_t CommonDialog_ReleaseNative(int32_t type, int32_t handle) {
  if (type == kInAppPurchaseDialogType) {
    IapModule &module = iapModule();
    LockGuard guard(module.instanceMutex);
    // Only the current dialog's handle frees the instance slot; releasing another handle leaves it
    // taken.
    if (module.instanceHandle == handle)
      module.instanceHandle = 0;
  }
  handleTable().releaseHandle(static_cast<uint32_t>(handle));
  return kCommonDialogOk;
}

IAP_EXPORT int32_t CommonDialog_OpenNative(int32_t type, int32_t handle, void *params) {
  ObjectReference reference(lookUp(handle));
  if (!reference)
    return kCommonDialogErrorInvalidHandle;
  if (type != kInAppPurchaseDialogType && type != kOtherDialogTypeA && type != kOtherDialogTypeB)
    return kCommonDialogErrorInvalidValue;
  InAppPurchaseDialog *dialog = dialogOf(reference);
  // An open that will be refused must not touch the showing dialog's record.
  if (showingDialog())
    return kCommonDialogErrorInvalidState;
  // The other two types skip the parameters and open with whatever command and selection the
  // record already holds.
  if (type == kInAppPurchaseDialogType) {
    if (!params)
      return kCommonDialogErrorNullArgument;
    if (int32_t stored = storeOpenParameters(*dialog->impl(), params); stored != kCommonDialogOk)
      return stored;
  }
  return dialog->open();
}

IAP_EXPORT int32_t CommonDialog_AbortNative(int32_t, int32_t handle) {
  ObjectReference reference(lookUp(handle));
  if (!reference)
    return kCommonDialogErrorInvalidHandle;
  return dialogOf(reference)->abort();
}

IAP_EXPORT int32_t CommonDialog_GetState(int32_t, int32_t handle, int32_t *state) {
  if (!state)
    return kCommonDialogErrorNullArgument;
  ObjectReference reference(lookUp(handle));
  if (!reference)
    return kCommonDialogErrorInvalidHandle;
  return dialogOf(reference)->getState(state);
}

IAP_EXPORT int32_t CommonDialog_GetResult(int32_t type, int32_t handle, int32_t *result,
                                          void *record) {
  if (!result || !record)
    return kCommonDialogErrorNullArgument;
  ObjectReference reference(lookUp(handle));
  if (!reference)
    return kCommonDialogErrorInvalidHandle;
  InAppPurchaseDialog *dialog = dialogOf(reference);
  // The result is written before the type is checked, so a caller with another type still receives
  // it along with the error.
  dialog->getResult(result);
  if (type != kInAppPurchaseDialogType)
    return kCommonDialogErrorInvalidValue;
  DialogRecord &impl = *dialog->impl();
  // Has to run before the flags are written below, so that they already reflect this result.
  updateValidity(impl, *result);
  writeField<int32_t>(record, layout::kResultCommand, impl.command);
  // Bit 1 stands for ticket information and bit 0 for product information: 3 means both are valid,
  // 2 only the tickets.
  writeField<int32_t>(record, layout::kResultValidity,
                      (impl.ticketInfoValid ? 2 : 0) | (impl.productInfoValid ? 1 : 0));
  writeField<int32_t>(record, layout::kResultProductCount,
                      static_cast<int32_t>(impl.products.count()));
  // The product count is already written, so a caller may pass a null array to learn the count and
  // then call again with an array of that size.
  void *products = readField<void *>(record, layout::kResultProducts);
  return products ? fillProductEntries(impl, products) : kCommonDialogOk;
}

// An empty text becomes a null reference. Both texts are cleared afterwards, so a message is
// handed out once.
IAP_EXPORT int32_t Error_GetExceptionInfoNative(void **message, void **detail) {
  IapModule &module = iapModule();
  for (auto [slot, text] :
       {std::pair{message, &module.lastError}, std::pair{detail, &module.lastErrorDetail}}) {
    void *string = text->empty() ? nullptr : newManagedString(text->data());
    storeReference(slot, string);
  }
  module.lastError.clear();
  module.lastErrorDetail.clear();
  return kCommonDialogOk;
}

// Returns success even if a name is not found; its pointer is then null and the helpers fall back.
// A null resolver clears all six functions.
IAP_EXPORT int32_t InitMonoFunction(MonoFunctionResolver resolver) {
  MonoRuntimeFunctions &mono = iapModule().mono;
  auto resolve = [&](auto &function, const char *name) {
    function = reinterpret_cast<std::remove_reference_t<decltype(function)>>(
        resolver ? resolver(name) : nullptr);
  };
  resolve(mono.domainGet, "mono_domain_get");
  resolve(mono.arrayAddrWithSize, "mono_array_addr_with_size");
  resolve(mono.stringNewWrapper, "mono_string_new_wrapper");
  resolve(mono.gcWbarrierGenericStore, "mono_gc_wbarrier_generic_store");
  resolve(mono.objectGetClass, "mono_object_get_class");
  resolve(mono.arrayElementSize, "mono_array_element_size");
  return kCommonDialogOk;
}
