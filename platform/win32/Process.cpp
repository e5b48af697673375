#include "platform/Process.h"

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <windows.h>
// windows.h first: these need its types.
#include <dbghelp.h>
#include <shlwapi.h>

namespace platform {

namespace {

SignalHandler gHandler = nullptr;
char gDumpName[MAX_PATH];
LPTOP_LEVEL_EXCEPTION_FILTER gPreviousFilter = nullptr;

extern "C" void dispatchSignal(int number) {
  if (gHandler)
    gHandler(number == SIGABRT ? Signal::Abort : Signal::Segmentation);
  _exit(1);
}

bool writeMinidump(EXCEPTION_POINTERS *exception) {
  char path[MAX_PATH];
  DWORD length = GetTempPathA(MAX_PATH, path);
  if (length == 0 || length >= MAX_PATH || !PathAppendA(path, gDumpName))
    return false;
  // CREATE_ALWAYS replaces a reparse point rather than writing through it.
  HANDLE file =
      CreateFileA(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                  CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE)
    return false;
  MINIDUMP_EXCEPTION_INFORMATION info;
  info.ThreadId = GetCurrentThreadId();
  info.ExceptionPointers = exception;
  info.ClientPointers = TRUE;
  BOOL ok =
      MiniDumpWriteDump(GetCurrentProcess(), GetCurrentProcessId(), file, MiniDumpWithFullMemory,
                        exception ? &info : nullptr, nullptr, nullptr);
  CloseHandle(file);
  return ok != FALSE;
}

LONG WINAPI crashDumpFilter(EXCEPTION_POINTERS *exception) {
  writeMinidump(exception);
  // Continue the search: the runtime's own filter turns an access violation
  // into SIGSEGV.
  return gPreviousFilter ? gPreviousFilter(exception) : EXCEPTION_CONTINUE_SEARCH;
}

} // namespace

void installSignalHandlers(SignalHandler handler) {
  gHandler = handler;
  std::signal(SIGABRT, dispatchSignal);
  std::signal(SIGSEGV, dispatchSignal);
  // The runtime's abort message box and report would hide the D403A line.
  _set_abort_behavior(0, _WRITE_ABORT_MSG | _CALL_REPORTFAULT);
}

void armCrashDump(const char *fileName) {
  std::strncpy(gDumpName, fileName, MAX_PATH - 1);
  gDumpName[MAX_PATH - 1] = '\0';
  gPreviousFilter = SetUnhandledExceptionFilter(crashDumpFilter);
}

bool writeCrashDump(const char *) { return gDumpName[0] && writeMinidump(nullptr); }

void exitNow(int code) { _exit(code); }

std::string temporaryDirectory() {
  char path[MAX_PATH];
  DWORD length = GetTempPathA(MAX_PATH, path);
  std::string result = length > 0 && length < MAX_PATH ? std::string(path, length) : ".";
  while (result.size() > 3 && (result.back() == '\\' || result.back() == '/'))
    result.pop_back();
  return result;
}

bool userInterfaceIsJapanese() { return (GetUserDefaultLangID() & 0x3FF) == 0x11; }

void selectRuntimeLocale(int language) {
  std::setlocale(LC_ALL, language == 1 ? "English" : language == 2 ? "Japanese" : "");
  // Numbers are still parsed and printed in the "C" locale.
  std::setlocale(LC_NUMERIC, "C");
}

} // namespace platform
