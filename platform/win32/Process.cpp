#include "platform/Process.h"

#include <clocale>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <windows.h>
// windows.h first: these need its types.
#include <dbghelp.h>
#include <shlwapi.h>

namespace platform {

namespace {

SignalHandler gHandler = nullptr;
char gDumpName[MAX_PATH];
PVOID gDumpHandler = nullptr;
LONG gDumpTaken = 0;

extern "C" void dispatchSignal(int number) {
  if (gHandler)
    gHandler(number == SIGABRT ? Signal::Abort : Signal::Segmentation);
  _exit(1);
}

// Appends `number` in decimal; false when it does not fit.
bool appendNumber(char *text, size_t size, unsigned long number) {
  char digits[24];
  size_t count = 0;
  do {
    digits[count++] = static_cast<char>('0' + number % 10);
    number /= 10;
  } while (number > 0);
  size_t length = std::strlen(text);
  if (length + count >= size)
    return false;
  while (count > 0)
    text[length++] = digits[--count];
  text[length] = '\0';
  return true;
}

// A security descriptor that lets only the current user at the file; the SID
// and the access list it points to live beside it.
struct OwnerOnly {
  SECURITY_DESCRIPTOR descriptor;
  alignas(8) unsigned char user[256];
  alignas(8) unsigned char acl[256];
};

bool makeOwnerOnly(OwnerOnly &security) {
  HANDLE token;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
    return false;
  DWORD size = 0;
  bool found = GetTokenInformation(token, TokenUser, security.user, sizeof security.user, &size);
  CloseHandle(token);
  if (!found)
    return false;
  PSID sid = reinterpret_cast<TOKEN_USER *>(security.user)->User.Sid;
  auto *acl = reinterpret_cast<ACL *>(security.acl);
  return InitializeAcl(acl, sizeof security.acl, ACL_REVISION) &&
         AddAccessAllowedAce(acl, ACL_REVISION, FILE_GENERIC_READ | FILE_GENERIC_WRITE | DELETE,
                             sid) &&
         InitializeSecurityDescriptor(&security.descriptor, SECURITY_DESCRIPTOR_REVISION) &&
         SetSecurityDescriptorDacl(&security.descriptor, TRUE, acl, FALSE) &&
         SetSecurityDescriptorControl(&security.descriptor, SE_DACL_PROTECTED, SE_DACL_PROTECTED);
}

// The dump goes into a new file beside its final name and is then moved over
// it, so a link planted at that name is replaced, never written through, and
// the file never exists with a wider access than its owner's.
bool writeMinidump(EXCEPTION_POINTERS *exception, DWORD threadId) {
  char path[MAX_PATH];
  DWORD length = GetTempPathA(MAX_PATH, path);
  if (length == 0 || length >= MAX_PATH || !PathAppendA(path, gDumpName))
    return false;
  char scratch[MAX_PATH];
  std::strcpy(scratch, path);
  if (std::strlen(scratch) + 1 >= sizeof scratch)
    return false;
  std::strcat(scratch, ".");
  if (!appendNumber(scratch, sizeof scratch, GetCurrentProcessId()))
    return false;
  OwnerOnly security;
  if (!makeOwnerOnly(security))
    return false;
  SECURITY_ATTRIBUTES attributes = {sizeof attributes, &security.descriptor, FALSE};
  // A stale scratch file of a process with the same id, or a link planted there.
  DeleteFileA(scratch);
  HANDLE file =
      CreateFileA(scratch, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                  &attributes, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE)
    return false;
  MINIDUMP_EXCEPTION_INFORMATION information;
  information.ThreadId = threadId;
  information.ExceptionPointers = exception;
  information.ClientPointers = TRUE;
  BOOL written =
      MiniDumpWriteDump(GetCurrentProcess(), GetCurrentProcessId(), file, MiniDumpWithFullMemory,
                        exception ? &information : nullptr, nullptr, nullptr);
  CloseHandle(file);
  if (written && MoveFileExA(scratch, path, MOVEFILE_REPLACE_EXISTING))
    return true;
  DeleteFileA(scratch);
  return false;
}

// The dump is written by a thread started when the dump is armed: the
// faulting thread may have no stack left (a stack overflow), and starting a
// thread from there would need more of it than a wait does.
EXCEPTION_POINTERS *gFaultException = nullptr;
DWORD gFaultThreadId = 0;
HANDLE gFaultRaised = nullptr;
HANDLE gDumpWritten = nullptr;

DWORD WINAPI dumpWriterThread(void *) {
  WaitForSingleObject(gFaultRaised, INFINITE);
  writeMinidump(gFaultException, gFaultThreadId);
  SetEvent(gDumpWritten);
  return 0;
}

bool startDumpWriter() {
  // A dump needs no symbols, but a writer that finds no symbol handler may
  // start one that loads every module's debug information into this process
  // (wine's does), and a full-memory dump then holds all of it: under wine
  // that more than doubles the dump and the time it takes. An empty handler
  // that loads nothing until asked is started here instead.
  SymSetOptions(SymGetOptions() | SYMOPT_DEFERRED_LOADS);
  SymInitialize(GetCurrentProcess(), nullptr, FALSE);
  gFaultRaised = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  gDumpWritten = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  if (!gFaultRaised || !gDumpWritten)
    return false;
  HANDLE writer = CreateThread(nullptr, 0, dumpWriterThread, nullptr, 0, nullptr);
  if (!writer)
    return false;
  CloseHandle(writer);
  return true;
}

// The C runtime's start-up code catches a fault in a frame of its own and
// turns it into SIGSEGV before any unhandled-exception filter would run, so
// the dump is taken first, when the fault is raised. Only the system's error
// exceptions count (access violation, stack overflow, illegal instruction,
// ...): C++ exceptions and the informational ones pass by. The search goes on
// to the runtime's handling afterwards, but for a stack overflow, which the
// runtime does not turn into a signal: its line is printed here, on the
// stack kept free for it.
LONG WINAPI crashDumpHandler(EXCEPTION_POINTERS *exception) {
  DWORD code = exception->ExceptionRecord->ExceptionCode;
  bool systemError = (code & 0xF0000000u) == 0xC0000000u;
  if (systemError && InterlockedExchange(&gDumpTaken, 1) == 0) {
    gFaultException = exception;
    gFaultThreadId = GetCurrentThreadId();
    SetEvent(gFaultRaised);
    WaitForSingleObject(gDumpWritten, INFINITE);
  }
  if (code == EXCEPTION_STACK_OVERFLOW)
    dispatchSignal(SIGSEGV);
  return EXCEPTION_CONTINUE_SEARCH;
}

// Stack kept free below an overflow for the exception dispatch and the
// crash handler, which prints its line there.
constexpr ULONG kOverflowReserve = 64 * 1024;

// An overflow is raised once the stack reaches the guaranteed reserve. Where
// the stack is committed as it grows, the guard page moving down finds it.
// wine commits a thread's stack whole and guards only the page above the
// last one, so the overflow came with less than a page left and the thread
// was ended before any handler ran: a guard page of our own at the reserve
// raises it in time there. On Windows that page is not committed yet and
// guarding it fails, which is harmless.
void keepStackForOverflowReport() {
  ULONG reserve = kOverflowReserve;
  if (!SetThreadStackGuarantee(&reserve))
    return;
  MEMORY_BASIC_INFORMATION stack;
  if (!VirtualQuery(&stack, &stack, sizeof stack))
    return;
  SYSTEM_INFO system;
  GetSystemInfo(&system);
  char *guard = static_cast<char *>(stack.AllocationBase) + system.dwPageSize + kOverflowReserve;
  DWORD previous = 0;
  VirtualProtect(guard, system.dwPageSize, PAGE_READWRITE | PAGE_GUARD, &previous);
}

struct LargeStackCall {
  const std::function<int()> &body;
  int result;
  std::exception_ptr failure;
};

DWORD WINAPI runLargeStackCall(void *parameter) {
  auto *call = static_cast<LargeStackCall *>(parameter);
  keepStackForOverflowReport();
  // Carried over to the caller's thread, which rethrows it: an exception
  // leaving a thread's function would end the process.
  try {
    call->result = call->body();
  } catch (...) {
    call->failure = std::current_exception();
  }
  return 0;
}

// The runtime library's switch for its own text on abort, which would stand
// before the D403A line. Only newer runtimes have it.
void silenceAbortMessage() {
  using SetAbortBehavior = unsigned(__cdecl *)(unsigned, unsigned);
  HMODULE runtime = GetModuleHandleA("msvcrt.dll");
  FARPROC found = runtime ? GetProcAddress(runtime, "_set_abort_behavior") : nullptr;
  if (!found)
    return;
  auto setAbortBehavior = reinterpret_cast<SetAbortBehavior>(reinterpret_cast<void *>(found));
  constexpr unsigned kWriteAbortMessage = 1;
  constexpr unsigned kCallReportFault = 2;
  setAbortBehavior(0, kWriteAbortMessage | kCallReportFault);
}

} // namespace

void installSignalHandlers(SignalHandler handler) {
  gHandler = handler;
  std::signal(SIGABRT, dispatchSignal);
  std::signal(SIGSEGV, dispatchSignal);
  silenceAbortMessage();
}

void armCrashDump(const char *fileName) {
  std::strncpy(gDumpName, fileName, MAX_PATH - 1);
  gDumpName[MAX_PATH - 1] = '\0';
  if (!gDumpHandler && startDumpWriter())
    gDumpHandler = AddVectoredExceptionHandler(0, crashDumpHandler);
}

int runOnLargeStack(size_t stackBytes, const std::function<int()> &body) {
  LargeStackCall call = {body, 1, nullptr};
  HANDLE thread = CreateThread(nullptr, stackBytes, runLargeStackCall, &call,
                               STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  if (!thread)
    return body();
  WaitForSingleObject(thread, INFINITE);
  CloseHandle(thread);
  if (call.failure)
    std::rethrow_exception(call.failure);
  return call.result;
}

bool writeCrashDump(const char *) {
  return gDumpName[0] && writeMinidump(nullptr, GetCurrentThreadId());
}

void exitNow(int code) { _exit(code); }

std::string temporaryDirectory() {
  char path[MAX_PATH];
  DWORD length = GetTempPathA(MAX_PATH, path);
  std::string result = length > 0 && length < MAX_PATH ? std::string(path, length) : ".";
  // Keep the separator of a drive root such as "C:\".
  while (result.size() > 3 && (result.back() == '\\' || result.back() == '/'))
    result.pop_back();
  return result;
}

bool userInterfaceIsJapanese() { return PRIMARYLANGID(GetUserDefaultLangID()) == LANG_JAPANESE; }

void selectRuntimeLocale(bool japanese) {
  std::setlocale(LC_ALL, japanese ? "Japanese" : "English");
  // Numbers are still read and printed in the "C" locale.
  std::setlocale(LC_NUMERIC, "C");
}

} // namespace platform
