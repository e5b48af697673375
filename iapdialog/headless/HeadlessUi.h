#pragma once

// A headless window layer that stands in for the few Win32 user-interface
// calls of the purchase dialog on systems without Win32: top-level windows
// with a class and a title, modeless dialogs from a template, window
// properties, enabling, item texts in UTF-16 and a synchronous destroy
// notification. Nothing is drawn. It lives in a shared library of its own,
// as user32 does, so its windows outlive the libraries that create them.

#include <cstdint>

#if defined(HUI_BUILDING)
#define HUI_API __attribute__((visibility("default")))
#else
#define HUI_API
#endif
#if defined(HUI_BUILDING) && defined(HUI_TEST_HOOKS)
#define HUI_TEST_API __attribute__((visibility("default")))
#else
#define HUI_TEST_API
#endif

extern "C" {

typedef struct HuiWindow *HuiHandle;
typedef intptr_t (*HuiProcedure)(HuiHandle window, unsigned message, uintptr_t wParam,
                                 intptr_t lParam);
typedef int (*HuiEnumProcedure)(HuiHandle window, intptr_t data);

// Message numbers, as Win32 numbers them.
enum : unsigned {
  HUI_WM_DESTROY = 0x0002,
  HUI_WM_CLOSE = 0x0010,
  HUI_WM_INITDIALOG = 0x0110,
  HUI_WM_COMMAND = 0x0111,
};
enum : unsigned { HUI_BN_CLICKED = 0 };

struct HuiDialogItem {
  int id;
  const char16_t *className;
  const char16_t *text;
};

struct HuiDialogTemplate {
  const char16_t *title;
  const HuiDialogItem *items;
  int itemCount;
};

// A plain top-level window (no procedure), as an application's main window.
HUI_API HuiHandle hui_CreateWindow(const char16_t *className, const char16_t *title);
// A modeless dialog of class "#32770": WM_INITDIALOG is sent before it returns.
HUI_API HuiHandle hui_CreateDialog(const HuiDialogTemplate *dialogTemplate, HuiHandle owner,
                                   HuiProcedure procedure, intptr_t initParam);
// Sends WM_DESTROY to the window's procedure, then forgets it (and first the
// windows it owns).
HUI_API int hui_DestroyWindow(HuiHandle window);
HUI_API int hui_IsWindow(HuiHandle window);
// In the order of creation; stops when the callback returns 0.
HUI_API int hui_EnumWindows(HuiEnumProcedure procedure, intptr_t data);
// Copies at most size - 1 units and a 0; returns the units copied.
HUI_API int hui_GetClassName(HuiHandle window, char16_t *buffer, int size);
HUI_API int hui_GetWindowText(HuiHandle window, char16_t *buffer, int size);
HUI_API int hui_SetProp(HuiHandle window, const char16_t *name, void *value);
HUI_API void *hui_GetProp(HuiHandle window, const char16_t *name);
HUI_API void *hui_RemoveProp(HuiHandle window, const char16_t *name);
// Returns whether the window was disabled before.
HUI_API int hui_EnableWindow(HuiHandle window, int enable);
HUI_API int hui_ShowWindow(HuiHandle window, int show);
HUI_API int hui_UpdateWindow(HuiHandle window);
HUI_API int hui_SetDlgItemText(HuiHandle dialog, int id, const char16_t *text);
HUI_API intptr_t hui_SendMessage(HuiHandle window, unsigned message, uintptr_t wParam,
                                 intptr_t lParam);
HUI_API HuiHandle hui_GetWindow(HuiHandle window); // the owner

// Test hooks: what a user does and sees.
HUI_TEST_API HuiHandle hui_FindWindow(const char16_t *className, const char16_t *title);
HUI_TEST_API int hui_ClickButton(HuiHandle dialog, int id);
HUI_TEST_API int hui_CloseWindow(HuiHandle window);
HUI_TEST_API int hui_GetDlgItemText(HuiHandle dialog, int id, char16_t *buffer, int size);
HUI_TEST_API int hui_IsWindowEnabled(HuiHandle window);
HUI_TEST_API int hui_IsWindowVisible(HuiHandle window);
HUI_TEST_API int hui_WindowCount(void);
// The next dialog creation fails, as it does without a display.
HUI_TEST_API void hui_FailNextCreate(void);
}
