/*
 * Formats log entries and hands them to the log stream, the debugger and the registered handlers.
 * reportDebugMessage lets the pre-log callback run first, then formatLogEntry serves the clean
 * handlers, the printer and the entry callback in that order. All printed text passes through
 * printLogText, where an interceptor can drop it. The rest manages where the text goes:
 * redirectConsoleToFile sends stdout and stderr to the path set beforehand, and restoreConsole
 * undoes it. The sinks, callbacks and path are process-wide globals.
 */
#include "runtime/LogAssert.h"

#include "runtime/FileUtilities.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <vector>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace mirel {

namespace {

const char *const kUnit = "Runtime/Utilities/LogAssert";

// The switches that the console test reporter and tests flip while another
// thread may be logging.
// (Wrapped: some targets' va_list carries attributes that a template
// argument would drop.)
struct InterceptorSlot {
  LogInterceptor function;
};
struct CleanHandlerSlot {
  CleanLogHandler function;
  bool operator==(const CleanHandlerSlot &other) const { return function == other.function; }
};
std::atomic<InterceptorSlot> gLogInterceptor{InterceptorSlot{nullptr}};
std::atomic<DebuggerOutputHook> gDebuggerOutputHook{nullptr};

// Created by the first addCleanLogHandler; null means there are no handlers. Apart from the two
// atomics above, these globals have no synchronisation, so they are to be set while no other
// thread logs.
std::vector<CleanHandlerSlot> *gCleanLogEntryHandlers = nullptr;
FILE *gLogStream = nullptr;
FILE *gCleanedLogFile = nullptr;
FILE *gRedirectedOutput = nullptr;
FILE *gRedirectedError = nullptr;
// -1 means that no descriptor is saved, which restoreConsole relies on.
int gSavedOutputDescriptor = -1;
int gSavedErrorDescriptor = -1;
LogEntryCallback gLogEntryCallback = nullptr;
PreLogCallback gPreLogCallback = nullptr;
LogHook gHookA = nullptr;
LogHook gHookB = nullptr;
LogContext *gLogContext = nullptr;
bool gLogContextFlag = false;
std::string gConsolePath;

void sendToDebugger(const char *text) { sendDebuggerOutput(text, std::u16string::npos); }

void callCleanLogHandlers(int type, const char *format, ...) {
  if (!gCleanLogEntryHandlers)
    return;
  va_list arguments;
  va_start(arguments, format);
  // A va_list is used up by reading it, so every handler gets its own copy. A handler must not add
  // or clear handlers, as that would invalidate the vector being walked. The handlers' results are
  // ignored.
  for (CleanHandlerSlot handler : *gCleanLogEntryHandlers) {
    va_list copy;
    va_copy(copy, arguments);
    handler.function(LogType(type), format, copy);
    va_end(copy);
  }
  va_end(arguments);
}

// The engine's hook before an entry is formatted; empty in the plug-in.
void preFormatHook() {}

// Gives its receivers different texts: the clean handlers get the message without stack or file,
// the printer the message with the full stack, and the entry callback the message with the
// stripped stack. An interceptor that drops the printed text does not affect the other two. The
// message must not be null.
void formatLogEntry(const char *message, const std::string &strippedStack, const std::string &stack,
                    int errorNumber, const char *file, int line, int mode, int instanceId,
                    int identifier, LogContext *context) {
  int entryType = entryTypeFromMode(mode);
  preFormatHook();
  std::string full = std::string(message) + "\n" + stack;
  std::string stripped = std::string(message) + "\n" + strippedStack;

  // Message "x" with error 5 becomes "x (Error: 5)" and an empty line.
  if (errorNumber != 0)
    callCleanLogHandlers(entryType, "%s (Error: %d)\n\n", message, errorNumber);
  else
    callCleanLogHandlers(entryType, "%s\n\n", message);

  LogType printerType = LogType(printerTypeFromMode(mode));
  bool multiLine = full.find('\n') != std::string::npos;
  if (errorNumber != 0) {
    if (multiLine)
      printLogTextF(printerType, "%s \n(Error: %i Filename: %s Line: %i)\n\n", full.c_str(),
                    errorNumber, file, line);
    else
      printLogTextF(printerType, "%s (Error: %i Filename: %s Line: %i)\n", full.c_str(),
                    errorNumber, file, line);
  } else {
    if (multiLine)
      printLogTextF(printerType, "%s \n(Filename: %s Line: %i)\n\n", full.c_str(), file, line);
    else
      printLogTextF(printerType, "%s (Filename: %s Line: %i)\n", full.c_str(), file, line);
  }

  if (gLogEntryCallback)
    gLogEntryCallback(stripped.c_str(), errorNumber, file, line, mode, instanceId, identifier,
                      context);
}

// An unset variable and an empty one give the same result.
std::string environmentString(const char *name) {
  const char *value = std::getenv(name);
  return value ? std::string(value) : std::string();
}

} // namespace

void setDebuggerOutputHook(DebuggerOutputHook hook) { gDebuggerOutputHook.store(hook); }

void sendDebuggerOutput(const char *text, size_t maxUnits) {
  std::u16string wide;
  utf8ToWide(text, wide);
  // The limit counts UTF-16 units, not characters or bytes.
  if (wide.size() > maxUnits)
    wide.resize(maxUnits);
#ifdef _WIN32
  OutputDebugStringW(reinterpret_cast<const wchar_t *>(wide.c_str()));
#endif
  // Loaded once, so that the test and the call see the same pointer even if another thread changes
  // the hook in between. The text is valid during the call only.
  if (DebuggerOutputHook hook = gDebuggerOutputHook.load())
    hook(wide.c_str(), wide.size());
}

// The first matching mask wins, so the order of the tests matters: 0x201 matches the error mask by
// 0x1 before the warning mask is tried for 0x200. Without a match the entry is a plain log.
int entryTypeFromMode(int mode) {
  if (mode & 0x20000)
    return LogType_Exception;
  if (mode & 0x102951)
    return LogType_Error;
  if (mode & 0x200002)
    return LogType_Assert;
  if (mode & 0x1280)
    return LogType_Warning;
  return LogType_Log;
}

// Differs from entryTypeFromMode in masks, order and default. Mode 0x201 is a warning here but an
// error there, and 0x1000, a warning there, matches no mask here and prints as an error.
int printerTypeFromMode(int mode) {
  if (mode & 0x404)
    return LogType_Log;
  if (mode & 0x280)
    return LogType_Warning;
  if (mode & 0x200002)
    return LogType_Assert;
  return LogType_Error;
}

void reportDebugMessage(const char *message, int errorNumber, const char *file, int line, int mode,
                        int instanceId, int identifier, LogContext *context) {
  // Stay empty without a pre-log callback; the entry is then the message and a line break.
  std::string stack;
  std::string strippedStack;
  std::string fileName = file ? file : "";
  if (gPreLogCallback)
    gPreLogCallback(message, strippedStack, stack, errorNumber, fileName, line, mode, instanceId);
  formatLogEntry(message, strippedStack, stack, errorNumber, fileName.c_str(), line, mode,
                 instanceId, identifier, context);
}

void reportDebugMessage(const std::string &message, int errorNumber, const char *file, int line,
                        int mode, int instanceId, int identifier, LogContext *context) {
  reportDebugMessage(message.c_str(), errorNumber, file, line, mode, instanceId, identifier,
                     context);
}

// The condition's text serves as the message. The function itself does not end the program.
void assertionFailed(const char *condition, const char *file, int line) {
  reportDebugMessage(condition, 0, file, line, kAssert, 0, 0, nullptr);
}

void printLogText(LogType type, const char *format, va_list arguments) {
  if (LogInterceptor interceptor = gLogInterceptor.load().function) {
    // The interceptor reads a copy, so that the arguments can be formatted again if it returns
    // true. False keeps the text from both the stream and the debugger.
    va_list copy;
    va_copy(copy, arguments);
    bool keep = interceptor(type, format, copy);
    va_end(copy);
    if (!keep)
      return;
  }
  FILE *stream = gLogStream ? gLogStream : stdout;
  va_list copy;
  va_copy(copy, arguments);
  std::vfprintf(stream, format, copy);
  va_end(copy);
  // Flushed after every text, so that entries are in the file even if the process ends abruptly.
  std::fflush(stream);

  // The debugger gets at most 4095 bytes of a text, the stream all of it.
  char buffer[4096];
  va_copy(copy, arguments);
  std::vsnprintf(buffer, sizeof buffer, format, copy);
  va_end(copy);
  sendToDebugger(buffer);
}

void printLogTextF(LogType type, const char *format, ...) {
  va_list arguments;
  va_start(arguments, format);
  printLogText(type, format, arguments);
  va_end(arguments);
}

void logDebugPrintf(const char *format, ...) {
  va_list arguments;
  va_start(arguments, format);
  printLogText(LogType_Debug, format, arguments);
  va_end(arguments);
}

void printLogTextAsLog(const char *format, va_list arguments) {
  printLogText(LogType_Log, format, arguments);
}

// Prints line by line through logDebugPrintf, skipping empty lines: "a\r\n\r\nb" prints "a" and
// "b". A line over the limit is cut, not wrapped, so with a limit of 10 a line of 25 characters
// prints its first 10.
void printLongText(const char *text, int maxLength) {
  if (maxLength == -1)
    maxLength = 1023;
  const char *position = text;
  while (*position == '\r' || *position == '\n')
    ++position;
  while (*position) {
    const char *end = position;
    while (*end && *end != '\r' && *end != '\n')
      ++end;
    int length = int(std::min<ptrdiff_t>(end - position, maxLength));
    std::string piece(position, size_t(length));
    // The text is passed as an argument, so percent signs in it are not read as formats.
    logDebugPrintf("%s\n", piece.c_str());
    position = end;
    while (*position == '\r' || *position == '\n')
      ++position;
  }
}

void setLogInterceptor(LogInterceptor interceptor) {
  gLogInterceptor.store(InterceptorSlot{interceptor});
}

void addCleanLogHandler(CleanLogHandler handler) {
  if (!gCleanLogEntryHandlers)
    gCleanLogEntryHandlers = new std::vector<CleanHandlerSlot>();
  gCleanLogEntryHandlers->push_back(CleanHandlerSlot{handler});
}

// Meant to be called once: a second registration of the handler would write every entry twice. The
// stream is not closed here.
void initCleanedLogFile(FILE *stream) {
  MIREL_ASSERT_TEXT(gCleanedLogFile == nullptr, "gCleanedLogFile == NULL", kUnit);
  if (gCleanLogEntryHandlers)
    MIREL_ASSERT_TEXT(std::count(gCleanLogEntryHandlers->begin(), gCleanLogEntryHandlers->end(),
                                 CleanHandlerSlot{&DefaultCleanLogHandlerv}) == 0,
                      "gCleanLogEntryHandlers == NULL || count(gCleanLogEntryHandlers->begin(), "
                      "gCleanLogEntryHandlers->end(), &DefaultCleanLogHandlerv) == 0",
                      kUnit);
  gCleanedLogFile = stream;
  addCleanLogHandler(&DefaultCleanLogHandlerv);
}

bool DefaultCleanLogHandlerv(LogType, const char *format, va_list arguments) {
  if (gCleanedLogFile) {
    va_list copy;
    va_copy(copy, arguments);
    std::vfprintf(gCleanedLogFile, format, copy);
    va_end(copy);
    std::fflush(gCleanedLogFile);
  }
  return true;
}

void clearCleanLogHandlers() {
  delete gCleanLogEntryHandlers;
  gCleanLogEntryHandlers = nullptr;
  // Forgets the console path too, so a redirectConsoleToFile after this logs to stdout until a new
  // path is set.
  gConsolePath.clear();
}

void openLogFile(const char *path) {
  if (!path)
    return;
  // Kept even if the file cannot be opened; gLogStream then stays as it was.
  gConsolePath = path;
  if (FILE *stream = openFileUtf8(path, "w"))
    gLogStream = stream;
}

std::string logFilePathFromEnvironment() { return environmentString("MIREL_LOG_FILE"); }

std::string cleanedLogFilePathFromEnvironment() {
  return environmentString("MIREL_CLEANED_LOG_FILE");
}

// Expects no path to be set yet; restoreConsole and clearCleanLogHandlers empty it again.
std::string setConsolePath(const std::string &path) {
  MIREL_ASSERT_TEXT(gConsolePath.empty(), "gConsolePath.empty()", kUnit);
  gConsolePath = path;
  return gConsolePath;
}

std::string getConsolePath() { return gConsolePath; }

void redirectConsoleToFile() {
  if (gConsolePath.empty()) {
    gLogStream = stdout;
    return;
  }
  // Text still buffered must go to the old target before the descriptors change.
  std::fflush(stdout);
  std::fflush(stderr);
#ifdef _WIN32
  gSavedOutputDescriptor = _dup(1);
  gSavedErrorDescriptor = _dup(2);
  std::u16string wide;
  utf8ToWide(gConsolePath.c_str(), wide);
  const wchar_t *widePath = reinterpret_cast<const wchar_t *>(wide.c_str());
  gRedirectedOutput = _wfreopen(widePath, L"a", stdout);
  gRedirectedError = gRedirectedOutput ? _wfreopen(widePath, L"a", stderr) : nullptr;
  // Pointing descriptor 2 at the file opened for 1 makes both streams share one position. _dup2
  // reports success as 0, while dup2 below returns the new descriptor, 2.
  bool ok = gSavedOutputDescriptor >= 0 && gSavedErrorDescriptor >= 0 && gRedirectedError &&
            _dup2(1, 2) == 0;
#else
  gSavedOutputDescriptor = dup(1);
  gSavedErrorDescriptor = dup(2);
  gRedirectedOutput = std::freopen(gConsolePath.c_str(), "a", stdout);
  gRedirectedError = gRedirectedOutput ? std::freopen(gConsolePath.c_str(), "a", stderr) : nullptr;
  bool ok = gSavedOutputDescriptor >= 0 && gSavedErrorDescriptor >= 0 && gRedirectedError &&
            dup2(1, 2) == 2;
#endif
  if (!ok) {
    // Undoes whatever part succeeded. It also clears gLogStream, so stdout is set after it.
    restoreConsole();
    gLogStream = stdout;
    return;
  }
  // Without buffers, text from the two streams reaches the file in the order it was written.
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  std::setvbuf(stderr, nullptr, _IONBF, 0);
  gLogStream = stdout;
}

// The flushes come before the descriptors are given back; otherwise text still buffered for the
// file would end up on the console. Can be called without a redirection: the descriptors are then
// left alone, while the log stream and path are still reset.
void restoreConsole() {
  gLogStream = nullptr;
  // The redirected streams are the standard ones reopened: they are flushed
  // and given their descriptors back rather than closed.
  if (gRedirectedOutput)
    std::fflush(gRedirectedOutput);
  if (gRedirectedError)
    std::fflush(gRedirectedError);
  gRedirectedOutput = nullptr;
  gRedirectedError = nullptr;
#ifdef _WIN32
  if (gSavedOutputDescriptor >= 0) {
    _dup2(gSavedOutputDescriptor, 1);
    _close(gSavedOutputDescriptor);
  }
  if (gSavedErrorDescriptor >= 0) {
    _dup2(gSavedErrorDescriptor, 2);
    _close(gSavedErrorDescriptor);
  }
#else
  if (gSavedOutputDescriptor >= 0) {
    dup2(gSavedOutputDescriptor, 1);
    // dup2 has made a second descriptor for the same target, so the saved one is no longer needed.
    close(gSavedOutputDescriptor);
  }
  if (gSavedErrorDescriptor >= 0) {
    dup2(gSavedErrorDescriptor, 2);
    close(gSavedErrorDescriptor);
  }
#endif
  gSavedOutputDescriptor = -1;
  gSavedErrorDescriptor = -1;
  gConsolePath.clear();
}

void setLogEntryCallback(LogEntryCallback callback) { gLogEntryCallback = callback; }

// Clears the callback only if it is still the one given, so that one set later by someone else
// stays.
void clearLogEntryCallback(LogEntryCallback callback) {
  if (gLogEntryCallback == callback)
    gLogEntryCallback = nullptr;
}

void setPreLogCallback(PreLogCallback callback) { gPreLogCallback = callback; }
void setHookA(LogHook hook) { gHookA = hook; }
void setHookB(LogHook hook) { gHookB = hook; }

void callHookA(int value) {
  if (gHookA)
    gHookA(value);
}

void callHookB(int value) {
  if (gHookB)
    gHookB(value);
}

void setLogContext(LogContext *context, bool flag) {
  gLogContext = context;
  gLogContextFlag = flag;
}

void assertReport(const char *message, const char *file, int line) {
  reportDebugMessage(message, 0, file, line, kAssert, 0, 0, nullptr);
}

} // namespace mirel
