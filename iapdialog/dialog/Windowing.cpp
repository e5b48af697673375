/*
 * Passes the dialog's window calls on, to Win32's wide-character functions in one half and to the
 * headless layer's hui_ functions in the other. Both halves define the same set of functions, so
 * the dialog code above them is written once. On Windows, setModuleInstance has to come before
 * createPurchaseDialog when the template lies in a library rather than in the executable.
 */
#include "dialog/Windowing.h"

#include "dialog/PurchaseDialogResource.h"

namespace orv::wmb::core::environment::windowing {

#ifdef _WIN32

namespace {
HINSTANCE gModuleInstance = nullptr;
}

void setModuleInstance(void *instance) { gModuleInstance = static_cast<HINSTANCE>(instance); }

bool enumTopLevelWindows(EnumProcedure visit, MessageLong data) {
  // EnumWindows also returns FALSE when the callback stops it, so false is no sign of failure:
  // findOwner ends the enumeration that way on a match.
  return EnumWindows(visit, data) != FALSE;
}

int className(WindowHandle window, WindowChar *buffer, int size) {
  return GetClassNameW(window, buffer, size);
}

int windowText(WindowHandle window, WindowChar *buffer, int size) {
  return GetWindowTextW(window, buffer, size);
}

WindowHandle createPurchaseDialog(WindowHandle owner, DialogProcedure procedure) {
  // GetModuleHandleW(nullptr) is the executable's module, so this fallback finds the template only
  // if it is linked in there.
  HINSTANCE instance = gModuleInstance ? gModuleInstance : GetModuleHandleW(nullptr);
  // This returns at once, and the buttons work only while the creating thread goes on dispatching
  // messages.
  return CreateDialogParamW(instance, MAKEINTRESOURCEW(IDD_INAPPPURCHASE), owner, procedure, 0);
}

bool setProperty(WindowHandle window, const WindowChar *name, void *value) {
  return SetPropW(window, name, value) != FALSE;
}

void *property(WindowHandle window, const WindowChar *name) { return GetPropW(window, name); }

void enableWindow(WindowHandle window, bool enable) { EnableWindow(window, enable); }

void showAndUpdate(WindowHandle window) {
  ShowWindow(window, SW_SHOWNORMAL);
  // Has the window painted now instead of when the message loop next gets to it.
  UpdateWindow(window);
}

void destroyWindow(WindowHandle window) { DestroyWindow(window); }

bool isWindow(WindowHandle window) { return IsWindow(window) != FALSE; }

void setItemText(WindowHandle dialog, int id, const WindowChar *text) {
  SetDlgItemTextW(dialog, id, text);
}

#else

namespace {

// The template of resource 101, for the headless layer.
const HuiDialogItem kItems[] = {
    {IDC_RESULT_TEXT, u"Edit", u""},         {IDOK, u"Button", u"OK"},
    {IDCANCEL, u"Button", u"Cancel"},        {IDC_BUTTON_ERROR, u"Button", u"Error"},
    {IDC_BUTTON_ABORT, u"Button", u"Abort"}, {IDC_BUTTON_RESET, u"Button", u"Reset"},
};
// The count is taken from the array, so a control added to kItems needs no second change.
const HuiDialogTemplate kTemplate = {u"InAppPurchase Result", kItems,
                                     static_cast<int>(sizeof kItems / sizeof kItems[0])};

} // namespace

// The template here is compiled in as kTemplate, so no module is needed to find it.
void setModuleInstance(void *) {}

bool enumTopLevelWindows(EnumProcedure visit, MessageLong data) {
  return hui_EnumWindows(visit, data) != 0;
}

int className(WindowHandle window, WindowChar *buffer, int size) {
  return hui_GetClassName(window, buffer, size);
}

int windowText(WindowHandle window, WindowChar *buffer, int size) {
  return hui_GetWindowText(window, buffer, size);
}

WindowHandle createPurchaseDialog(WindowHandle owner, DialogProcedure procedure) {
  return hui_CreateDialog(&kTemplate, owner, procedure, 0);
}

bool setProperty(WindowHandle window, const WindowChar *name, void *value) {
  return hui_SetProp(window, name, value) != 0;
}

void *property(WindowHandle window, const WindowChar *name) { return hui_GetProp(window, name); }

void enableWindow(WindowHandle window, bool enable) { hui_EnableWindow(window, enable); }

void showAndUpdate(WindowHandle window) {
  hui_ShowWindow(window, 1);
  hui_UpdateWindow(window);
}

void destroyWindow(WindowHandle window) { hui_DestroyWindow(window); }

bool isWindow(WindowHandle window) { return hui_IsWindow(window) != 0; }

void setItemText(WindowHandle dialog, int id, const WindowChar *text) {
  hui_SetDlgItemText(dialog, id, text);
}

#endif

} // namespace orv::wmb::core::environment::windowing
