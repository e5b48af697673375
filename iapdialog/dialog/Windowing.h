#pragma once

// The user-interface calls of the purchase dialog: Win32 itself on Windows,
// the headless layer elsewhere. Both take the same message numbers.

#include <cstdint>

#ifdef _WIN32
#include <windows.h>
#else
#include "headless/HeadlessUi.h"
#endif

namespace orv::wmb::core::environment {

#ifdef _WIN32
#define IAP_CALLBACK CALLBACK
using WindowHandle = HWND;
using WindowChar = wchar_t;
using MessageResult = INT_PTR;
using MessageWord = WPARAM;
using MessageLong = LPARAM;
using EnumResult = BOOL;
constexpr unsigned kMessageDestroy = WM_DESTROY;
constexpr unsigned kMessageClose = WM_CLOSE;
constexpr unsigned kMessageCommand = WM_COMMAND;
#else
#define IAP_CALLBACK
using WindowHandle = HuiHandle;
using WindowChar = char16_t;
using MessageResult = intptr_t;
using MessageWord = uintptr_t;
using MessageLong = intptr_t;
using EnumResult = int;
constexpr unsigned kMessageDestroy = HUI_WM_DESTROY;
constexpr unsigned kMessageClose = HUI_WM_CLOSE;
constexpr unsigned kMessageCommand = HUI_WM_COMMAND;
#endif

using DialogProcedure = MessageResult(IAP_CALLBACK *)(WindowHandle, unsigned, MessageWord,
                                                      MessageLong);
using EnumProcedure = EnumResult(IAP_CALLBACK *)(WindowHandle, MessageLong);

namespace windowing {

// The library's own module, which holds the dialog template (Windows).
void setModuleInstance(void *instance);

bool enumTopLevelWindows(EnumProcedure visit, MessageLong data);
int className(WindowHandle window, WindowChar *buffer, int size);
int windowText(WindowHandle window, WindowChar *buffer, int size);
// The modeless dialog of template 101, or null.
WindowHandle createPurchaseDialog(WindowHandle owner, DialogProcedure procedure);
bool setProperty(WindowHandle window, const WindowChar *name, void *value);
void *property(WindowHandle window, const WindowChar *name);
void enableWindow(WindowHandle window, bool enable);
void showAndUpdate(WindowHandle window);
void destroyWindow(WindowHandle window);
bool isWindow(WindowHandle window);
void setItemText(WindowHandle dialog, int id, const WindowChar *text);

} // namespace windowing

} // namespace orv::wmb::core::environment
