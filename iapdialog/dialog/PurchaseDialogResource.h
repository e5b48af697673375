// Identifiers of the purchase dialog's template (resource 101); read by the
// resource script and the code alike.
#pragma once

#define IDD_INAPPPURCHASE 101
#define IDC_BUTTON_ERROR 1001
#define IDC_BUTTON_ABORT 1002
#define IDC_BUTTON_RESET 1003
#define IDC_RESULT_TEXT 1005
#ifndef IDOK
#define IDOK 1
#define IDCANCEL 2
#endif
