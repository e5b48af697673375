/*
 * Keeps a small window system in memory, so that dialog code can run and be driven without a real
 * desktop. Windows live in one shared list, and a handle is the address of an entry, looked up in
 * that list before it is used. Messages reach a window's procedure as direct calls on the caller's
 * thread, with the desktop's lock held. Besides the calls that mimic Windows, there are some to
 * click buttons, close windows, read state back and make a dialog creation fail.
 */
#include "headless/HeadlessUi.h"

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

struct HuiWindow {
  std::u16string className;
  std::u16string title;
  HuiWindow *owner = nullptr;
  HuiProcedure procedure = nullptr;
  bool enabled = true;
  bool visible = false;
  // Set once destruction starts, so a procedure that destroys its own window again while handling
  // HUI_WM_DESTROY gets 0 instead of recursing.
  bool destroying = false;
  std::map<std::u16string, void *> properties;
  std::vector<std::pair<int, std::u16string>> items; // id, text
};

namespace {

struct Desktop {
  // Recursive because window procedures run under the lock and call back into these functions,
  // which also call one another.
  std::recursive_mutex mutex;
  // Held by pointer so that a window's address, which is its handle, stays the same when the
  // vector grows or closes a gap.
  std::vector<std::unique_ptr<HuiWindow>> windows;
  bool failNextCreate = false;
};

Desktop &desktop() {
  static Desktop instance;
  return instance;
}

using Guard = std::lock_guard<std::recursive_mutex>;

// Compares addresses without following the handle, so a handle to a destroyed window can be
// passed. Callers hold the lock.
bool exists(HuiHandle window) {
  auto &windows = desktop().windows;
  return window && std::any_of(windows.begin(), windows.end(),
                               [&](const auto &w) { return w.get() == window; });
}

// The size includes the terminator and the returned count doesn't: "Purchase" with size 5 stores
// "Purc" and a zero, and returns 4.
int copyText(const std::u16string &text, char16_t *buffer, int size) {
  if (!buffer || size <= 0)
    return 0;
  int count = std::min(static_cast<int>(text.size()), size - 1);
  std::copy_n(text.data(), count, buffer);
  buffer[count] = 0;
  return count;
}

std::u16string textOf(const char16_t *text) { return text ? std::u16string(text) : u""; }

} // namespace

extern "C" {

HuiHandle hui_CreateWindow(const char16_t *className, const char16_t *title) {
  Guard guard(desktop().mutex);
  auto window = std::make_unique<HuiWindow>();
  window->className = textOf(className);
  window->title = textOf(title);
  window->visible = true;
  desktop().windows.push_back(std::move(window));
  return desktop().windows.back().get();
}

HuiHandle hui_CreateDialog(const HuiDialogTemplate *dialogTemplate, HuiHandle owner,
                           HuiProcedure procedure, intptr_t initParam) {
  Guard guard(desktop().mutex);
  if (desktop().failNextCreate || !dialogTemplate || (owner && !exists(owner))) {
    // Any refusal uses up the requested failure, so the next creation is judged normally.
    desktop().failNextCreate = false;
    return nullptr;
  }
  auto window = std::make_unique<HuiWindow>();
  window->className = u"#32770";
  window->title = textOf(dialogTemplate->title);
  window->owner = owner;
  window->procedure = procedure;
  for (int i = 0; i < dialogTemplate->itemCount; ++i)
    window->items.emplace_back(dialogTemplate->items[i].id, textOf(dialogTemplate->items[i].text));
  HuiWindow *created = window.get();
  desktop().windows.push_back(std::move(window));
  // The window joins the list before its procedure runs, so that the procedure can already set
  // texts and properties through the handle.
  if (procedure)
    procedure(created, HUI_WM_INITDIALOG, 0, initParam);
  return created;
}

int hui_DestroyWindow(HuiHandle window) {
  Guard guard(desktop().mutex);
  if (!exists(window) || window->destroying)
    return 0;
  window->destroying = true;
  // Collected first, because each nested destruction erases from the list and would invalidate a
  // loop over it.
  std::vector<HuiHandle> owned;
  for (const auto &w : desktop().windows)
    if (w->owner == window)
      owned.push_back(w.get());
  for (HuiHandle w : owned)
    hui_DestroyWindow(w);
  // Sent after the owned windows are gone but while this one is still listed, so its procedure can
  // still read its properties.
  if (window->procedure)
    window->procedure(window, HUI_WM_DESTROY, 0, 0);
  auto &windows = desktop().windows;
  windows.erase(std::remove_if(windows.begin(), windows.end(),
                               [&](const auto &w) { return w.get() == window; }),
                windows.end());
  return 1;
}

int hui_IsWindow(HuiHandle window) {
  Guard guard(desktop().mutex);
  return exists(window);
}

int hui_EnumWindows(HuiEnumProcedure procedure, intptr_t data) {
  Guard guard(desktop().mutex);
  // Walks a copy, so the callback may create or destroy windows: new ones are not visited and
  // destroyed ones are skipped. Returns 0 if the callback stopped the walk.
  std::vector<HuiHandle> snapshot;
  for (const auto &w : desktop().windows)
    snapshot.push_back(w.get());
  for (HuiHandle window : snapshot) {
    if (exists(window) && !procedure(window, data))
      return 0;
  }
  return 1;
}

int hui_GetClassName(HuiHandle window, char16_t *buffer, int size) {
  Guard guard(desktop().mutex);
  return exists(window) ? copyText(window->className, buffer, size) : 0;
}

int hui_GetWindowText(HuiHandle window, char16_t *buffer, int size) {
  Guard guard(desktop().mutex);
  return exists(window) ? copyText(window->title, buffer, size) : 0;
}

int hui_SetProp(HuiHandle window, const char16_t *name, void *value) {
  Guard guard(desktop().mutex);
  if (!exists(window) || !name)
    return 0;
  window->properties[name] = value;
  return 1;
}

void *hui_GetProp(HuiHandle window, const char16_t *name) {
  Guard guard(desktop().mutex);
  if (!exists(window) || !name)
    return nullptr;
  auto found = window->properties.find(name);
  return found == window->properties.end() ? nullptr : found->second;
}

void *hui_RemoveProp(HuiHandle window, const char16_t *name) {
  Guard guard(desktop().mutex);
  void *value = hui_GetProp(window, name);
  // A value that isn't null proves that the window and the name passed hui_GetProp's checks, so
  // neither is tested again.
  if (value)
    window->properties.erase(name);
  return value;
}

int hui_EnableWindow(HuiHandle window, int enable) {
  Guard guard(desktop().mutex);
  if (!exists(window))
    return 0;
  // As in Windows, the return value tells the earlier state: nonzero if the window was disabled
  // before the call.
  bool wasDisabled = !window->enabled;
  window->enabled = enable != 0;
  return wasDisabled;
}

int hui_ShowWindow(HuiHandle window, int show) {
  Guard guard(desktop().mutex);
  if (!exists(window))
    return 0;
  bool wasVisible = window->visible;
  window->visible = show != 0;
  return wasVisible;
}

int hui_UpdateWindow(HuiHandle window) { return hui_IsWindow(window); }

int hui_SetDlgItemText(HuiHandle dialog, int id, const char16_t *text) {
  Guard guard(desktop().mutex);
  if (!exists(dialog))
    return 0;
  // If several items share an id, the first in template order is the one changed, and also the one
  // hui_GetDlgItemText reads.
  for (auto &[itemId, itemText] : dialog->items) {
    if (itemId == id) {
      itemText = textOf(text);
      return 1;
    }
  }
  return 0;
}

intptr_t hui_SendMessage(HuiHandle window, unsigned message, uintptr_t wParam, intptr_t lParam) {
  Guard guard(desktop().mutex);
  if (!exists(window) || !window->procedure)
    return 0;
  return window->procedure(window, message, wParam, lParam);
}

HuiHandle hui_GetWindow(HuiHandle window) {
  Guard guard(desktop().mutex);
  return exists(window) ? window->owner : nullptr;
}

// A null class name or title matches any window. The oldest match wins.
HuiHandle hui_FindWindow(const char16_t *className, const char16_t *title) {
  Guard guard(desktop().mutex);
  for (const auto &w : desktop().windows) {
    if ((!className || w->className == className) && (!title || w->title == title))
      return w.get();
  }
  return nullptr;
}

int hui_ClickButton(HuiHandle dialog, int id) {
  Guard guard(desktop().mutex);
  if (!exists(dialog))
    return 0;
  // The notification code fills the upper 16 bits and the id the lower: code c with id 5 gives c *
  // 65536 + 5. The mask keeps a large or negative id out of the code.
  hui_SendMessage(dialog, HUI_WM_COMMAND, (uintptr_t{HUI_BN_CLICKED} << 16) | (id & 0xFFFF), 0);
  return 1;
}

int hui_CloseWindow(HuiHandle window) {
  Guard guard(desktop().mutex);
  if (!exists(window))
    return 0;
  // Only asks: the window goes away if its procedure destroys it. One without a procedure stays
  // open.
  hui_SendMessage(window, HUI_WM_CLOSE, 0, 0);
  return 1;
}

int hui_GetDlgItemText(HuiHandle dialog, int id, char16_t *buffer, int size) {
  Guard guard(desktop().mutex);
  if (!exists(dialog))
    return 0;
  for (const auto &[itemId, itemText] : dialog->items) {
    if (itemId == id)
      return copyText(itemText, buffer, size);
  }
  return 0;
}

int hui_IsWindowEnabled(HuiHandle window) {
  Guard guard(desktop().mutex);
  return exists(window) && window->enabled;
}

int hui_IsWindowVisible(HuiHandle window) {
  Guard guard(desktop().mutex);
  return exists(window) && window->visible;
}

int hui_WindowCount(void) {
  Guard guard(desktop().mutex);
  return static_cast<int>(desktop().windows.size());
}

// Affects the next hui_CreateDialog only; hui_CreateWindow ignores it.
void hui_FailNextCreate(void) {
  Guard guard(desktop().mutex);
  desktop().failNextCreate = true;
}
}
