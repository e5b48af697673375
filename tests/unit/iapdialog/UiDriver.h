/*
 * Offers the same window operations under the same names on both platforms, so a test is written
 * once against Window, UI_TEXT and the control ids. Both branches return text as UTF-16 and must
 * be kept in step when an operation is added. On Windows, click and closeBox empty the message
 * queue before they return, so their effects can be checked straight away.
 */
#pragma once

// What a developer does with the purchase dialog and sees of it, for tests
// and test hosts: Win32 messages on Windows, the headless layer's hooks
// elsewhere.

#include <string>

#ifdef _WIN32
#include <windows.h>
#else
#include "headless/HeadlessUi.h"
#endif

namespace uidriver {

#ifdef _WIN32
using Window = HWND;

inline Window createEditorWindow(const wchar_t *className, const wchar_t *title) {
  WNDCLASSW windowClass = {};
  windowClass.lpfnWndProc = DefWindowProcW;
  windowClass.hInstance = GetModuleHandleW(nullptr);
  windowClass.lpszClassName = className;
  RegisterClassW(&windowClass); // fails harmlessly when already registered
  return CreateWindowExW(0, className, title, WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 320, 240,
                         nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
}
inline void destroyWindow(Window window) { DestroyWindow(window); }
// #32770 is the window class Windows gives to dialogs; the title tells this one from others.
inline Window findDialog() { return FindWindowW(L"#32770", L"InAppPurchase Result"); }
inline void pump() {
  MSG message;
  // Stops when the queue is empty instead of waiting. It sees only the calling thread's messages,
  // so it must run on the thread that owns the windows.
  while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
}
inline void click(Window dialog, int id) {
  // Sent straight to the dialog, so its handler has run when this returns. The button itself is
  // bypassed: a disabled one would not stop the command, and a test that cares must ask isEnabled.
  SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED),
               reinterpret_cast<LPARAM>(GetDlgItem(dialog, id)));
  pump();
}
inline void closeBox(Window dialog) {
  SendMessageW(dialog, WM_SYSCOMMAND, SC_CLOSE, 0);
  pump();
}
inline std::u16string itemText(Window dialog, int id) {
  wchar_t buffer[512] = {};
  // Holds at most 511 characters and the terminator; longer text is cut. The cast works because
  // wchar_t has 16 bits on Windows.
  int length = GetDlgItemTextW(dialog, id, buffer, 512);
  return std::u16string(reinterpret_cast<const char16_t *>(buffer), length);
}
inline std::u16string title(Window window) {
  wchar_t buffer[512] = {};
  int length = GetWindowTextW(window, buffer, 512);
  return std::u16string(reinterpret_cast<const char16_t *>(buffer), length);
}
inline bool isEnabled(Window window) { return IsWindowEnabled(window) != FALSE; }
inline bool isVisible(Window window) { return IsWindowVisible(window) != FALSE; }
inline bool exists(Window window) { return IsWindow(window) != FALSE; }
// The owner, not the parent; null when the window has none.
inline Window owner(Window window) { return GetWindow(window, GW_OWNER); }
// Pastes the prefix onto its argument, which must be a string literal.
#define UI_TEXT(text) L##text
#else
using Window = HuiHandle;

inline Window createEditorWindow(const char16_t *className, const char16_t *title) {
  return hui_CreateWindow(className, title);
}
inline void destroyWindow(Window window) { hui_DestroyWindow(window); }
inline Window findDialog() { return hui_FindWindow(u"#32770", u"InAppPurchase Result"); }
// Kept so that shared tests can call it on both platforms.
inline void pump() {}
inline void click(Window dialog, int id) { hui_ClickButton(dialog, id); }
inline void closeBox(Window dialog) { hui_CloseWindow(dialog); }
inline std::u16string itemText(Window dialog, int id) {
  char16_t buffer[512] = {};
  int length = hui_GetDlgItemText(dialog, id, buffer, 512);
  return std::u16string(buffer, length);
}
inline std::u16string title(Window window) {
  char16_t buffer[512] = {};
  int length = hui_GetWindowText(window, buffer, 512);
  return std::u16string(buffer, length);
}
inline bool isEnabled(Window window) { return hui_IsWindowEnabled(window) != 0; }
inline bool isVisible(Window window) { return hui_IsWindowVisible(window) != 0; }
inline bool exists(Window window) { return hui_IsWindow(window) != 0; }
inline Window owner(Window window) { return hui_GetWindow(window); }
#define UI_TEXT(text) u##text
#endif

// 1 and 2 are the standard IDOK and IDCANCEL.
enum Button { kOk = 1, kCancel = 2, kError = 1001, kAbort = 1002, kReset = 1003 };
constexpr int kTextField = 1005;

} // namespace uidriver
