/*
 * Finds a module's directory, loads libraries and looks up their exports through the Win32 API,
 * and writes debugger output. Paths pass between these functions as UTF-8: moduleDirectory
 * converts from the system's UTF-16, loadLibrary and consoleText convert back. The sink is the
 * only changing state, and it is atomic so that it can be replaced while another thread writes.
 */
#include "LibraryLoader.h"
#include "DebugOutput.h"

#include <windows.h>

#include <shlwapi.h>

#include <atomic>

namespace kld {

const char *const kIapLibraryFileName = "iapdialog.dll";
const char *const kPathSeparator = "\\";

namespace {

// Paths travel as UTF-8 and meet the system as UTF-16, so that a folder
// whose name the ANSI code page cannot spell still works.
std::string utf8FromWide(const wchar_t *text) {
  // With -1 as length the count includes the terminating null: "abc" gives 4 and a string of 3. So
  // 1 means empty text and 0 a failure, and both return an empty string.
  int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (size <= 1)
    return std::string();
  std::string result(size - 1, '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, -1, result.data(), size, nullptr, nullptr);
  return result;
}

std::wstring wideFromUtf8(const std::string &text) {
  int size = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, nullptr, 0);
  if (size <= 1)
    return std::wstring();
  std::wstring result(size - 1, L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, result.data(), size);
  return result;
}

// Must run before another system call can replace the last error. The zeroed buffer makes the
// result empty if no message can be formatted.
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
  // The first flag makes the call read the name argument as an address; the second leaves the
  // reference count alone, so no FreeLibrary is owed.
  if (!GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                              GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                          static_cast<LPCSTR>(address), &module)) {
    error = lastErrorMessage();
    return false;
  }
  wchar_t path[MAX_PATH] = {};
  DWORD length = GetModuleFileNameW(module, path, MAX_PATH);
  // A name cut short would name another directory.
  if (length == 0 || length >= MAX_PATH) {
    // A name that fills the buffer gives a length of MAX_PATH. Setting the code here makes the
    // message report the short buffer.
    if (length >= MAX_PATH)
      SetLastError(ERROR_INSUFFICIENT_BUFFER);
    error = lastErrorMessage();
    return false;
  }
  // "C:\app\x.dll" becomes "C:\app", without a trailing separator; the caller adds one.
  PathRemoveFileSpecW(path);
  directory = utf8FromWide(path);
  return true;
}

std::string consoleText(const std::string &text) {
  std::wstring wide = wideFromUtf8(text);
  // Characters the ANSI code page lacks are replaced, so the result suits printing, not opening
  // files.
  int size = WideCharToMultiByte(CP_ACP, 0, wide.c_str(), -1, nullptr, 0, nullptr, nullptr);
  if (size <= 1)
    return std::string();
  std::string result(size - 1, '\0');
  WideCharToMultiByte(CP_ACP, 0, wide.c_str(), -1, result.data(), size, nullptr, nullptr);
  return result;
}

// The altered search order is defined for absolute paths, so `path` should be a full one.
LoadedLibrary *loadLibrary(const std::string &path) {
  return reinterpret_cast<LoadedLibrary *>(
      LoadLibraryExW(wideFromUtf8(path).c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH));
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
  // The sink is loaded once into a local, so removing it meanwhile cannot turn the call into one
  // through null.
  if (testhooks::DebugOutputSink sink = debugOutputSink.load())
    sink(text);
}

void testhooks::setDebugOutputSink(DebugOutputSink sink) { debugOutputSink.store(sink); }

} // namespace kld
