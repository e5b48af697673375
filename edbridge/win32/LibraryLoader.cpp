#include "LibraryLoader.h"
#include "DebugOutput.h"

#include <windows.h>

#include <shlwapi.h>

#include <atomic>

namespace kld {

const char *const kIapLibraryFileName = "iapdialog.dll";
const char *const kPathSeparator = "\\";

namespace {

std::string lastErrorMessage() {
  char message[260] = {};
  FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                 GetLastError(), MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), message, sizeof message,
                 nullptr);
  return message;
}

} // namespace

bool moduleDirectory(const void *address, std::string &directory, std::string &error) {
  HMODULE module = nullptr;
  if (!GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                              GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                          static_cast<LPCSTR>(address), &module)) {
    error = lastErrorMessage();
    return false;
  }
  char path[MAX_PATH] = {};
  DWORD length = GetModuleFileNameA(module, path, MAX_PATH);
  // A name cut short would name another directory.
  if (length == 0 || length >= MAX_PATH) {
    if (length >= MAX_PATH)
      SetLastError(ERROR_INSUFFICIENT_BUFFER);
    error = lastErrorMessage();
    return false;
  }
  PathRemoveFileSpecA(path);
  directory = path;
  return true;
}

LoadedLibrary *loadLibrary(const std::string &path) {
  return reinterpret_cast<LoadedLibrary *>(
      LoadLibraryExA(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH));
}

LibraryFunction findExport(LoadedLibrary *library, const char *name) {
  return reinterpret_cast<LibraryFunction>(
      GetProcAddress(reinterpret_cast<HMODULE>(library), name));
}

void unloadLibrary(LoadedLibrary *library) { FreeLibrary(reinterpret_cast<HMODULE>(library)); }

namespace {
std::atomic<testhooks::DebugOutputSink> debugOutputSink{nullptr};
} // namespace

void debugOutput(const char *text) {
  OutputDebugStringA(text);
  if (testhooks::DebugOutputSink sink = debugOutputSink.load())
    sink(text);
}

void testhooks::setDebugOutputSink(DebugOutputSink sink) { debugOutputSink.store(sink); }

} // namespace kld
