// The module instance that holds the dialog's template.
#ifdef _WIN32
#include "dialog/Windowing.h"

#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH)
    orv::wmb::core::environment::windowing::setModuleInstance(instance);
  return TRUE;
}
#endif
