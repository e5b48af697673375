#pragma once

#include "dialog/Windowing.h"
#include "objects/DialogRecord.h"

#include <cstdint>

namespace orv::wmb::core::environment {

class InAppPurchaseDialog;

// Creates the window over the editor's window for a record; false when it
// could not be created.
bool createDialogWindow(DialogRecord &record);
// Runs the record's command on its products; false when a purchase or
// consumption check refused it or ticket.dat could not be read or written,
// the products then holding what the file holds.
bool runCommand(DialogRecord &record);
// The text field's text: the command's word and the selected labels.
Text dialogText(const DialogRecord &record);
// UTF-8 to UTF-16 as the dialog converts it: never reads past `length`.
// `out` holds at least `length` + 1 units; returns the units written.
uint32_t decodeWindowText(const char *text, uint32_t length, WindowChar *out);

void setShowingDialog(InAppPurchaseDialog *dialog);
// The window of the record, when it is still attached to one.
void detachDialogWindow(DialogRecord &record);
// The common ending of a window that still shows: the owner enabled again,
// the window destroyed.
void endDialogWindow();
bool dialogWindowExists();

} // namespace orv::wmb::core::environment
