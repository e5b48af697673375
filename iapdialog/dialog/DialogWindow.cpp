/*
 * Runs the purchase dialog's window from creation to end, and the commands its buttons start.
 * createDialogWindow disables the owner window it finds, attaches the record to the new window as
 * a property and fills the text field. dialogProcedure later takes the record back from that
 * property, stores a result in it and, for OK, Abort and Reset, runs the command. The window
 * handles and the showing dialog are shared by the whole file, which therefore follows one window
 * at a time.
 */
#include "dialog/DialogWindow.h"

#include "catalogue/TicketTransaction.h"
#include "dialog/InAppPurchaseDialog.h"
#include "dialog/PurchaseDialogResource.h"
#include "heap/heap_allocator.h"

#include <cstdint>
#include <cstring>

namespace orv::wmb::core::environment {

namespace {

#ifdef _WIN32
// Literals must have the character type of WindowChar, which differs between the two platforms.
#define IAP_WIDE(text) L##text
#else
#define IAP_WIDE(text) u##text
#endif

const WindowChar kRecordProperty[] = IAP_WIDE("InAppPurchaseDialog::Impl");
const WindowChar kOwnerClass[] = IAP_WIDE("MirelContainerWndClass");
const WindowChar kOwnerTitlePrefix[] = IAP_WIDE("Mirel");
constexpr int kTextBufferUnits = 256;

WindowHandle gDialogWindow = nullptr;
WindowHandle gOwnerWindow = nullptr;
InAppPurchaseDialog *gShowingDialog = nullptr;
// Windows whose record has been detached, which only end when asked.
bool gDialogEverCreated = false;

// The loop stops at the first difference or at the end of `a`. The last comparison is then true
// only where both texts ended together, so a prefix does not match.
bool sameText(const WindowChar *a, const WindowChar *b) {
  for (; *a && *a == *b; ++a, ++b) {
  }
  return *a == *b;
}

// Returns 1 to go on with the enumeration and 0 to stop at the first window whose class matches
// whole and whose title begins with the prefix. A title cut to the buffer's size still matches, as
// only its beginning counts.
EnumResult IAP_CALLBACK findOwner(WindowHandle window, MessageLong) {
  WindowChar name[kTextBufferUnits] = {};
  WindowChar title[kTextBufferUnits] = {};
  windowing::className(window, name, kTextBufferUnits);
  windowing::windowText(window, title, kTextBufferUnits);
  if (!sameText(name, kOwnerClass))
    return 1;
  for (int i = 0; kOwnerTitlePrefix[i]; ++i) {
    if (title[i] != kOwnerTitlePrefix[i])
      return 1;
  }
  gOwnerWindow = window;
  return 0;
}

DialogRecord *recordOf(WindowHandle window) {
  return static_cast<DialogRecord *>(windowing::property(window, kRecordProperty));
}

// The owner is enabled before the window is destroyed. In the other order Windows would find the
// owner still disabled when it looks for a window to activate, and could bring another application
// to the front.
void commonEnding(WindowHandle window) {
  if (gOwnerWindow)
    windowing::enableWindow(gOwnerWindow, true);
  windowing::destroyWindow(window);
}

void setResult(DialogRecord *record, int32_t result) {
  if (record)
    record->result = result;
}

int32_t resultOfRun(DialogRecord *record) {
  return runCommand(*record) ? kDialogResultOk : kDialogResultError;
}

// Returns 1 for a message handled here and 0 to leave it to the default handling. The record is
// null until createDialogWindow has set the property and again after detachDialogWindow; the
// buttons then still close the window but run nothing.
MessageResult IAP_CALLBACK dialogProcedure(WindowHandle window, unsigned message,
                                           MessageWord wParam, MessageLong) {
  DialogRecord *record = recordOf(window);
  switch (message) {
  // commonEnding's destroyWindow leads here, so the finished state is set in one place whichever
  // button ended the dialog. Clearing gShowingDialog is what lets the next open() succeed.
  case kMessageDestroy:
    if (record)
      record->state = kDialogStateFinished;
    gShowingDialog = nullptr;
    if (window == gDialogWindow)
      gDialogWindow = nullptr;
    return 1;
  case kMessageClose:
    setResult(record, kDialogResultCanceled);
    commonEnding(window);
    return 1;
  case kMessageCommand:
    break;
  default:
    return 0;
  }
  // The low word of wParam is the control's id; the high word carries a notification code and is
  // masked off.
  switch (static_cast<int>(wParam & 0xFFFF)) {
  case IDOK:
    if (record)
      record->result = resultOfRun(record);
    break;
  case IDCANCEL:
    setResult(record, kDialogResultCanceled);
    break;
  case IDC_BUTTON_ERROR:
    setResult(record, kDialogResultError);
    break;
  case IDC_BUTTON_ABORT:
    // An aborted purchase or consumption is still carried out and written.
    setResult(record, kDialogResultAborted);
    // The outcome is dropped on purpose of the result set above: it stays Aborted even when the
    // command fails.
    if (record)
      runCommand(*record);
    break;
  case IDC_BUTTON_RESET:
    if (record) {
      // The result is that of the command, not of the reset after it. A purchase is thus carried
      // out and reported first, and its ticket is then cleared along with the others.
      record->result = resultOfRun(record);
      resetTickets(*record);
    }
    break;
  default:
    // Notifications from other controls, such as the text field, must not end the dialog.
    return 1;
  }
  commonEnding(window);
  return 1;
}

const char *commandWord(int32_t command) {
  switch (command) {
  case kPurchaseCommandGetProductInfo:
    return "GetProductInfo";
  case kPurchaseCommandGetTicketInfo:
    return "GetTicketInfo";
  case kPurchaseCommandPurchase:
    return "Purchase";
  case kPurchaseCommandConsume:
    return "Consume";
  default:
    return "";
  }
}

// Does no check of its own: runCommand refuses the whole run beforehand if a selected index names
// no product.
ProductRecord &selected(DialogRecord &record, uint32_t i) {
  return record.products[static_cast<uint32_t>(record.selectedIndices[i])];
}

} // namespace

InAppPurchaseDialog *showingDialog() { return gShowingDialog; }
void setShowingDialog(InAppPurchaseDialog *dialog) { gShowingDialog = dialog; }
bool dialogWindowExists() { return gDialogWindow && windowing::isWindow(gDialogWindow); }

// Each sequence of one to three bytes gives one unit, so the units never outnumber the bytes. For
// E3 81 82 the lead gives 3 << 12 = 0x3000, the next byte 1 << 6 = 0x40 and the last 2, together
// the single unit 0x3042.
uint32_t decodeWindowText(const char *text, uint32_t length, WindowChar *out) {
  const auto *bytes = reinterpret_cast<const unsigned char *>(text);
  uint32_t units = 0;
  for (uint32_t i = 0; i < length;) {
    unsigned lead = bytes[i];
    uint32_t more = lead < 0x80 ? 0 : lead < 0xC0 ? 0 : lead < 0xE0 ? 1 : lead < 0xF0 ? 2 : 0;
    // A four-byte sequence drops out whole: its lead is skipped here, and its continuation bytes
    // are then skipped one by one as strays.
    if ((lead >= 0x80 && lead < 0xC0) || lead >= 0xF0) {
      ++i; // a stray continuation byte, or a four-byte sequence's lead
      continue;
    }
    if (more > length - i - 1)
      break; // a sequence cut off by the end of the text
    unsigned unit = lead;
    if (more == 1)
      unit = ((lead & 0x1Fu) << 6) | (bytes[i + 1] & 0x3Fu);
    else if (more == 2)
      unit = ((lead & 0x0Fu) << 12) | ((bytes[i + 1] & 0x3Fu) << 6) | (bytes[i + 2] & 0x3Fu);
    out[units++] = static_cast<WindowChar>(unit);
    i += 1 + more;
  }
  out[units] = 0;
  return units;
}

Text dialogText(const DialogRecord &record) {
  Text text;
  text.assign(commandWord(record.command));
  for (int32_t index : record.selectedIndices) {
    // The text is built before runCommand has checked the selection, so a bad index is passed over
    // here rather than used.
    if (!record.isProductIndex(index))
      continue;
    const Text &label = record.products[static_cast<uint32_t>(index)].label;
    text.append(" ", 1);
    text.append(label.data(), label.length());
  }
  return text;
}

bool createDialogWindow(DialogRecord &record) {
  gOwnerWindow = nullptr;
  windowing::enumTopLevelWindows(findOwner, 0);
  WindowHandle window = windowing::createPurchaseDialog(gOwnerWindow, dialogProcedure);
  if (!window)
    return false;
  gDialogWindow = window;
  gDialogEverCreated = true;
  windowing::setProperty(window, kRecordProperty, &record);
  if (gOwnerWindow)
    windowing::enableWindow(gOwnerWindow, false);
  windowing::showAndUpdate(window);
  Text text = dialogText(record);
  // One unit per byte of text, and one for the terminator, is the most decodeWindowText writes.
  // When there is no room for the buffer the dialog still opens, only without this text.
  auto *wide = static_cast<WindowChar *>(
      orv_kld_malloc(static_cast<uint32_t>((text.length() + 1) * sizeof(WindowChar))));
  if (wide) {
    decodeWindowText(text.data(), text.length(), wide);
    windowing::setItemText(window, IDC_RESULT_TEXT, wide);
    orv_kld_free(wide);
  }
  return true;
}

void detachDialogWindow(DialogRecord &record) {
  // The window may by now belong to another dialog's record, whose property must stay.
  if (gDialogWindow && windowing::isWindow(gDialogWindow) && recordOf(gDialogWindow) == &record)
    windowing::setProperty(gDialogWindow, kRecordProperty, nullptr);
}

void endDialogWindow() {
  if (dialogWindowExists())
    commonEnding(gDialogWindow);
}

// The selection is checked as a whole before any command runs. Purchase and Consume also check
// every selected product before changing the first, so a refusal leaves no part of the selection
// changed.
bool runCommand(DialogRecord &record) {
  uint32_t count = record.selectedIndices.count();
  for (uint32_t i = 0; i < count; ++i) {
    if (!record.isProductIndex(record.selectedIndices[i]))
      return false;
  }
  switch (record.command) {
  case kPurchaseCommandGetProductInfo:
    for (uint32_t i = 0; i < count; ++i) {
      ProductRecord &product = selected(record, i);
      const Text &label = product.label;
      // Information the heap has no room for is not retrieved, and the run
      // says so, rather than show half a price or pass for done.
      if (!product.price.assign("$", 1) || !product.price.append(label.data(), label.length()) ||
          !product.infoMarker.assign(label.data(), label.length())) {
        product.price.clear();
        product.infoMarker.clear();
        return false;
      }
    }
    return true;
  case kPurchaseCommandGetTicketInfo:
    // A ticket file that cannot be read is no file of nothing bought.
    return readTickets(record);
  case kPurchaseCommandPurchase: {
    TicketTransaction tickets(record);
    if (!tickets.read())
      return false;
    for (uint32_t i = 0; i < count; ++i) {
      const ProductRecord &product = selected(record, i);
      if (!product.isConsumable() && product.purchased)
        return false;
      // A count at its largest takes no further purchase rather than wrap.
      if (product.isConsumable() && product.remaining == INT32_MAX)
        return false;
    }
    for (uint32_t i = 0; i < count; ++i) {
      ProductRecord &product = selected(record, i);
      product.purchased = true;
      if (product.isConsumable())
        ++product.remaining;
    }
    return tickets.write();
  }
  case kPurchaseCommandConsume: {
    TicketTransaction tickets(record);
    if (!tickets.read())
      return false;
    for (uint32_t i = 0; i < count; ++i) {
      const ProductRecord &product = selected(record, i);
      if (!product.isConsumable() || !product.purchased || product.remaining <= 0 ||
          product.consumed == INT32_MAX)
        return false;
    }
    for (uint32_t i = 0; i < count; ++i) {
      ProductRecord &product = selected(record, i);
      // This looks at the count before it is lowered. With 1 remaining the product ends as not
      // purchased with 0 left; with 3 it stays purchased with 2 left.
      product.purchased = product.remaining > 1;
      ++product.consumed;
      --product.remaining;
    }
    return tickets.write();
  }
  default:
    return true;
  }
}

} // namespace orv::wmb::core::environment
